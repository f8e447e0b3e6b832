// The drop-down console: a scrollback of everything the console prints, an input line with a
// cursor and a history, Tab completion of command and cvar names, drawn over the top half of
// the picture in our own font.
//
//   Console_Init();                          // after Cvar_Init: listens to Log_Printf, adds its commands
//   Console_Toggle()                         // the tilde key opens and closes it (app routes the keys)
//   Console_Char('s'); Console_KeyPress(CONSOLE_KEY_ENTER)  // typed text; Enter hands the line to the buffer
//   Console_Draw(pixels, 320, 200);          // into 0x00RRGGBB pixels, when open
//
// Keys are the console's own editing keys, ConsoleKey: app maps the window's keys onto them, so the
// console knows nothing of the window layer. Enter appends the line to the command buffer, so it
// runs at the next CmdBuf_Update and "wait" and "waitframe" hold it as they hold the script. The scrollback keeps the latest CONSOLE_LINES lines, wrapped at
// CONSOLE_COLUMNS; the history the latest CONSOLE_HISTORY lines, for the run. Main thread only.
#pragma once
#include <cstdint>

enum { CONSOLE_LINES = 512, CONSOLE_COLUMNS = 53, CONSOLE_HISTORY = 32, CONSOLE_INPUT = 256 };

enum ConsoleKey {
    CONSOLE_KEY_NONE, CONSOLE_KEY_ENTER, CONSOLE_KEY_BACKSPACE, CONSOLE_KEY_DELETE, CONSOLE_KEY_LEFT,
    CONSOLE_KEY_RIGHT, CONSOLE_KEY_UP, CONSOLE_KEY_DOWN, CONSOLE_KEY_TAB, CONSOLE_KEY_PAGE_UP,
    CONSOLE_KEY_PAGE_DOWN, CONSOLE_KEY_HOME, CONSOLE_KEY_END
};

void Console_Init();                           // empty; registers "echo", "cmdlist", "cvarlist"; listens to the log
void Console_Shutdown();                       // stops listening; everything back to empty
bool Console_IsOpen();
void Console_Toggle();                         // opens or closes
void Console_Close();
void Console_KeyPress(ConsoleKey key);         // open only: Enter, Backspace, Delete, arrows, Home/End (the
                                               // scrollback), Page Up/Down, Tab; CONSOLE_KEY_NONE does nothing
void Console_Char(char c);                     // open only: types c at the cursor (32 … 126)
void Console_Draw(uint32_t* pixels, int32_t width, int32_t height);  // when open: the top half, darkened, with the text

// For tests: no other module of the program calls these.
const char* Console_GetInput();                // the input line as typed so far
const char* Console_GetLine(int32_t back);     // scrollback line, 0 the newest (the one being written, if any); null past the oldest
void Console_Print(const char* text);          // into the scrollback only; a line feed ends a line
