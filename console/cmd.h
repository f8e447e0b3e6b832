// Commands and the command buffer.
//
// Commands are registered once, during start-up, by name; the registry keeps them in name
// order (ASCII case folded) but finds them by exact name. A registered name, usage and help
// are kept as pointers, so they must outlive the registry (string literals). Cmd_Execute
// splits one line into arguments in a fixed 384-byte buffer and runs its command at once; the
// handler reads its arguments with Cmd_ArgCount and Cmd_Arg, which stay valid until the next
// Cmd_Execute. Handlers never execute lines or run the buffer themselves.
//
// Tokenizing: only spaces separate arguments (a tab belongs to one); a double quote opens a
// quoted argument that ends at the next quote; '#' ends the line as a comment, and characters
// directly before it still form an argument ("wait 2#x" waits 2 s). A line of 383 characters
// or more is refused with "cmd: command string is too long".
//
// The command buffer (8192 bytes) holds pending lines: the start-up script, the command line's
// "-" commands. CmdBuf_Update runs it once per frame; "wait <seconds>" and "waitframe" hold
// the rest of the buffer back. Any run of CR and LF is one line break. Lines typed live (the
// console, standard input) queue in a second buffer of the same size with a wait of its own,
// run by the same CmdBuf_Update after the script's lines: a script waiting for its next
// section never holds a typed line, and a typed "wait" holds only the typed lines after it.
#pragma once
#include <cstddef>
#include <cstdint>

typedef void (*CommandHandler)();

#define CMDBUF_STARTUP_SCRIPT "data/demo.cfg"  // the start-up script's name in the archive

void Cmd_Init();                               // empty buffer; registers "waitframe" and "wait"
void Cmd_RegisterExec();                       // "exec <file>": the file's lines (data folder, else archive; a
                                               // name by the archive's rule) join the end of the running queue
void Cmd_Shutdown();                           // releases the records and the buffer
void Cmd_Register(const char* name, const char* usage, const char* help, CommandHandler handler);  // "already exists" if taken
bool Cmd_Exists(const char* name);             // a command with exactly this name
void Cmd_Execute(const char* line);            // tokenizes and runs one line (no line breaks) at once
int32_t Cmd_ArgCount();                        // arguments of the current line, its name included
const char* Cmd_Arg(int32_t index);            // argument index (0 = name); "" when out of range, never null
float Cmd_ArgNumber(int32_t index);            // the leading number of the argument (strtod), 0 when none
float Cmd_TextToNumber(const char* text);      // the leading number of a text (strtod), 0 when none
const char* Cmd_FirstName();                   // name of the first command in registry order, or null (tests)
const char* Cmd_NextName(const char* name);    // name after this one in registry order, or null (tests)
const char* Cmd_Usage(const char* name);       // the command's usage text, or null (none, or no such command)
const char* Cmd_Help(const char* name);        // the command's help text, or null (none, or no such command)

bool CmdBuf_AppendLine(const char* line);      // a typed line and a line feed onto the typed lines' buffer
                                               // (the live console); false and nothing when it does not fit
size_t CmdBuf_ScriptCapacity();                // the longest start-up script (the empty buffer's room)
size_t CmdBuf_Capacity();                      // the longest file "exec" runs (into an empty queue)
bool CmdBuf_InScript();                        // a script's line runs now: from the script's queue (the start-up
                                               // script, "-" lines, files exec'd from them) or between
                                               // CmdBuf_BeginScriptLines and CmdBuf_EndScriptLines
void CmdBuf_BeginScriptLines();                // lines of a script run one by one by their reader (a reload)
void CmdBuf_EndScriptLines();
bool CmdBuf_HasPending();                      // a line waits in the script's buffer or the typed one
void CmdBuf_Update(float dt);                  // the per-frame tick, for the script's lines, then the typed ones:
                                               // count a wait down (no line runs in that frame, even
                                               // when it reaches 0), or run the lines
void CmdBuf_AddCommandLine(int argc, char** argv);  // "+name args" run now (an unknown name is reported),
                                               // "-name args" are buffered whole (or dropped whole,
                                               // with a message); args are the following
                                               // entries up to one starting '-' or '+'
void CmdBuf_RunStartupScript();                // "data/demo.cfg" through the buffer, until it ends or waits;
                                               // a message and nothing else when the archive lacks it;
                                               // one too long for the buffer is dropped whole, unread,
                                               // with a message naming its size; at a zero byte the
                                               // text ends there, with a message

// For tests: no other module of the program calls these.
bool CmdBuf_Append(const char* text);          // appends; false, and the whole text dropped, when it does not fit
void CmdBuf_Execute();                         // runs the script's lines until none is left or a wait holds them
