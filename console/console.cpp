// The drop-down console: scrollback, input line, history, completion, its drawing and its
// three commands.
#include "console/console.h"

#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "app/log.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "console/font.h"

namespace {
// The panel: the top half of the picture. Scrollback lines from the top, the input line at its
// foot, a line of colour under it.
const int32_t kTextTop = 2;
const int32_t kMaxNames = 256;  // names a listing or a completion looks at; vorn has about 30

const uint32_t kTextColour = 0xC8D0D8;
const uint32_t kInputColour = 0xFFE090;
const uint32_t kMarkColour = 0x80A0C0;
const uint32_t kEdgeColour = 0x5878A8;

struct ConsoleState {
    char lines[CONSOLE_LINES][CONSOLE_COLUMNS + 1];
    int32_t newest;        // index of the line being written
    int32_t count;         // lines in use, 1 … CONSOLE_LINES once anything printed
    bool lineOpen;         // the newest line has no line feed yet
    int32_t scroll;        // lines above the newest that the view is moved up

    char input[CONSOLE_INPUT];
    int32_t length, cursor;

    char history[CONSOLE_HISTORY][CONSOLE_INPUT];
    int32_t historyCount;  // up to CONSOLE_HISTORY
    int32_t historyNewest;
    int32_t historyAt;     // -1: the line being typed; else how far back

    bool open;
    uint32_t frames;       // drawn so far: the cursor blinks by it
};
ConsoleState s_con;

char* NewLine() {
    s_con.newest = (s_con.newest + 1) % CONSOLE_LINES;
    if (s_con.count < CONSOLE_LINES) ++s_con.count;
    s_con.lines[s_con.newest][0] = 0;
    return s_con.lines[s_con.newest];
}

void PutChar(char c) {
    if (c == '\n') {
        if (!s_con.lineOpen) NewLine();  // an empty line
        s_con.lineOpen = false;
        return;
    }
    char* line = s_con.lineOpen ? s_con.lines[s_con.newest] : NewLine();
    size_t length = std::strlen(line);
    if (length == CONSOLE_COLUMNS) {  // wrap
        line = NewLine();
        length = 0;
    }
    if (c == '\t') c = ' ';
    line[length] = (c >= 32 && c <= 126) ? c : '?';
    line[length + 1] = 0;
    s_con.lineOpen = true;
}

void Listener(const char* text) { Console_Print(text); }

// ---- names: commands in registry order, cvars sorted, both by folded name

int32_t CollectCvars(Cvar** out) {
    const int32_t n = Cvar_List(out, kMaxNames);
    // Sorted by folded name, an insertion at a time.
    for (int32_t i = 1; i < n; ++i) {
        Cvar* c = out[i];
        int32_t at = i;
        while (at > 0 && Ascii_CompareFolded(out[at - 1]->name, c->name) > 0) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = c;
    }
    return n;
}

void EchoCommand() {
    char text[CONSOLE_INPUT * 2];
    size_t used = 0;
    text[0] = 0;
    for (int32_t i = 1; i < Cmd_ArgCount(); ++i) {
        const int n = std::snprintf(text + used, sizeof text - used, "%s%s", i > 1 ? " " : "", Cmd_Arg(i));
        if (n < 0 || size_t(n) >= sizeof text - used) break;
        used += size_t(n);
    }
    Log_Printf("%s\n", text);
}

void CmdListCommand() {
    const char* prefix = Cmd_Arg(1);
    const size_t length = std::strlen(prefix);
    int32_t shown = 0;
    for (const char* name = Cmd_FirstName(); name; name = Cmd_NextName(name)) {
        if (!Ascii_StartsFolded(name, prefix, length)) continue;
        const char* usage = Cmd_Usage(name);
        const char* help = Cmd_Help(name);
        Log_Printf("  %s%s%s%s%s\n", name, usage ? " " : "", usage ? usage : "", help ? " - " : "", help ? help : "");
        ++shown;
    }
    Log_Printf("%d command%s\n", shown, shown == 1 ? "" : "s");
}

void CvarListCommand() {
    const char* prefix = Cmd_Arg(1);
    const size_t length = std::strlen(prefix);
    Cvar* cvars[kMaxNames];
    const int32_t n = CollectCvars(cvars);
    int32_t shown = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!Ascii_StartsFolded(cvars[i]->name, prefix, length)) continue;
        Log_Printf("  %s \"%s\" %g\n", cvars[i]->name, cvars[i]->text, double(cvars[i]->value));
        ++shown;
    }
    Log_Printf("%d cvar%s\n", shown, shown == 1 ? "" : "s");
}

// ---- the input line

void SetInput(const char* text) {
    std::snprintf(s_con.input, sizeof s_con.input, "%s", text);
    s_con.length = int32_t(std::strlen(s_con.input));
    s_con.cursor = s_con.length;
}

void Insert(const char* text, size_t n) {
    if (s_con.length + int32_t(n) >= CONSOLE_INPUT) n = size_t(CONSOLE_INPUT - 1 - s_con.length);
    std::memmove(s_con.input + s_con.cursor + n, s_con.input + s_con.cursor, size_t(s_con.length - s_con.cursor) + 1);
    std::memcpy(s_con.input + s_con.cursor, text, n);
    s_con.cursor += int32_t(n);
    s_con.length += int32_t(n);
}

void Erase(int32_t at) {
    if (at < 0 || at >= s_con.length) return;
    std::memmove(s_con.input + at, s_con.input + at + 1, size_t(s_con.length - at));
    --s_con.length;
    if (s_con.cursor > at) --s_con.cursor;
}

void Remember(const char* line) {
    if (s_con.historyCount > 0 && std::strcmp(s_con.history[s_con.historyNewest], line) == 0) return;
    s_con.historyNewest = s_con.historyCount == 0 ? 0 : (s_con.historyNewest + 1) % CONSOLE_HISTORY;
    if (s_con.historyCount < CONSOLE_HISTORY) ++s_con.historyCount;
    std::snprintf(s_con.history[s_con.historyNewest], CONSOLE_INPUT, "%s", line);
}

void Recall(int32_t step) {
    const int32_t at = s_con.historyAt + step;
    if (at < -1 || at >= s_con.historyCount) return;
    s_con.historyAt = at;
    if (at == -1) {
        SetInput("");
        return;
    }
    SetInput(s_con.history[(s_con.historyNewest - at + CONSOLE_HISTORY) % CONSOLE_HISTORY]);
}

void Submit() {
    if (s_con.length == 0) return;
    Log_Printf("]%s\n", s_con.input);
    Remember(s_con.input);
    if (!CmdBuf_AppendLine(s_con.input)) Log_Printf("console: the command buffer is full, the line was dropped\n");
    SetInput("");
    s_con.historyAt = -1;
    s_con.scroll = 0;
}

// Completes the word that ends at the cursor: the first word by command and cvar names, a later
// one by cvar names. One match is written out with a space after it; several are listed and
// the word grows to what they all share.
void Complete() {
    int32_t start = s_con.cursor;
    while (start > 0 && s_con.input[start - 1] != ' ') --start;
    bool first = true;
    for (int32_t i = 0; i < start; ++i) first = first && s_con.input[i] == ' ';
    char word[CONSOLE_INPUT];
    const size_t length = size_t(s_con.cursor - start);
    std::memcpy(word, s_con.input + start, length);
    word[length] = 0;

    const char* matches[kMaxNames];
    int32_t n = 0;
    if (first) {
        for (const char* name = Cmd_FirstName(); name && n < kMaxNames; name = Cmd_NextName(name))
            if (Ascii_StartsFolded(name, word, length)) matches[n++] = name;
    }
    Cvar* cvars[kMaxNames];
    const int32_t cvarCount = CollectCvars(cvars);
    for (int32_t i = 0; i < cvarCount && n < kMaxNames; ++i)
        if (Ascii_StartsFolded(cvars[i]->name, word, length)) matches[n++] = cvars[i]->name;
    if (n == 0) return;

    size_t shared = std::strlen(matches[0]);
    for (int32_t i = 1; i < n; ++i) {
        size_t k = 0;
        while (k < shared && matches[i][k] && Ascii_StartsFolded(matches[i] + k, matches[0] + k, 1)) ++k;
        shared = k;
    }
    if (n > 1) {
        if (s_con.lineOpen) Console_Print("\n");
        for (int32_t i = 0; i < n; ++i) {
            Console_Print("  ");
            Console_Print(matches[i]);
            Console_Print("\n");
        }
    }
    if (shared < length) return;
    // The typed word gives way to the name as registered (its case too).
    s_con.cursor = start;
    for (size_t i = 0; i < length; ++i) Erase(start);
    Insert(matches[0], shared);
    if (n == 1 && (s_con.cursor == s_con.length || s_con.input[s_con.cursor] != ' ')) Insert(" ", 1);
}

// ---- drawing

void DrawText(uint32_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y, const char* text,
              uint32_t colour) {
    for (; *text && x + FONT_WIDTH <= width; ++text, x += FONT_WIDTH) {
        const uint8_t* rows = Font_Glyph(*text);
        for (int32_t r = 0; r < FONT_HEIGHT; ++r) {
            if (y + r < 0 || y + r >= height || rows[r] == 0) continue;
            uint32_t* p = pixels + (y + r) * width + x;
            for (int32_t c = 0; c < 5; ++c)
                if (rows[r] & (0x10 >> c)) p[c] = colour;
        }
    }
}

void DrawCursor(uint32_t* pixels, int32_t width, int32_t x, int32_t y) {
    if (x + FONT_WIDTH > width) return;
    for (int32_t r = FONT_HEIGHT - 2; r < FONT_HEIGHT; ++r)
        for (int32_t c = 0; c < 5; ++c) pixels[(y + r) * width + x + c] = kInputColour;
}
}  // namespace

void Console_Init() {
    s_con = ConsoleState{};
    s_con.newest = -1;
    s_con.historyAt = -1;
    Log_SetListener(Listener);
    Cmd_Register("echo", "<text>", "print the text", EchoCommand);
    Cmd_Register("cmdlist", "[prefix]", "list the commands", CmdListCommand);
    Cmd_Register("cvarlist", "[prefix]", "list the cvars: name, text, value", CvarListCommand);
}

void Console_Shutdown() {
    Log_SetListener(nullptr);
    s_con = ConsoleState{};
    s_con.newest = -1;
    s_con.historyAt = -1;
}

void Console_Print(const char* text) {
    for (; *text; ++text) PutChar(*text);
}

bool Console_IsOpen() { return s_con.open; }

void Console_Toggle() { s_con.open = !s_con.open; }

void Console_Close() { s_con.open = false; }

void Console_KeyPress(ConsoleKey key) {
    if (!s_con.open) return;
    const int32_t page = 5;
    switch (key) {
    case CONSOLE_KEY_ENTER: Submit(); break;
    case CONSOLE_KEY_BACKSPACE: if (s_con.cursor > 0) Erase(s_con.cursor - 1); break;
    case CONSOLE_KEY_DELETE: Erase(s_con.cursor); break;
    case CONSOLE_KEY_LEFT: if (s_con.cursor > 0) --s_con.cursor; break;
    case CONSOLE_KEY_RIGHT: if (s_con.cursor < s_con.length) ++s_con.cursor; break;
    case CONSOLE_KEY_UP: Recall(1); break;
    case CONSOLE_KEY_DOWN: Recall(-1); break;
    case CONSOLE_KEY_TAB: Complete(); break;
    case CONSOLE_KEY_PAGE_UP: s_con.scroll += page; break;
    case CONSOLE_KEY_PAGE_DOWN: s_con.scroll -= page; break;
    case CONSOLE_KEY_HOME: s_con.scroll = s_con.count; break;  // the oldest line
    case CONSOLE_KEY_END: s_con.scroll = 0; break;             // the newest
    case CONSOLE_KEY_NONE: break;
    }
    if (s_con.scroll > s_con.count - 1) s_con.scroll = s_con.count > 0 ? s_con.count - 1 : 0;
    if (s_con.scroll < 0) s_con.scroll = 0;
}

void Console_Char(char c) {
    if (!s_con.open || c < 32 || c > 126) return;
    Insert(&c, 1);
}

void Console_Draw(uint32_t* pixels, int32_t width, int32_t height) {
    if (!s_con.open) return;
    ++s_con.frames;
    const int32_t panel = height / 2;
    // The picture shows through at a quarter of its brightness, a little towards blue.
    for (int32_t i = 0; i < panel * width; ++i) pixels[i] = ((pixels[i] >> 2) & 0x3F3F3F) + 0x04060C;
    if (panel > 0)
        for (int32_t x = 0; x < width; ++x) pixels[(panel - 1) * width + x] = kEdgeColour;

    const int32_t inputY = panel - 2 - FONT_HEIGHT;
    const int32_t columns = width / FONT_WIDTH;
    const int32_t rows = (inputY - kTextTop) / FONT_HEIGHT;
    // The newest lines at the foot; when scrolled up, the last row says so.
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t back = s_con.scroll + (rows - 1 - r);
        const int32_t y = kTextTop + r * FONT_HEIGHT;
        if (r == rows - 1 && s_con.scroll > 0) {
            char mark[CONSOLE_COLUMNS + 1];
            for (int32_t i = 0; i < columns && i < CONSOLE_COLUMNS; ++i) mark[i] = i % 4 == 0 ? '^' : ' ';
            mark[columns < CONSOLE_COLUMNS ? columns : CONSOLE_COLUMNS] = 0;
            DrawText(pixels, width, height, 1, y, mark, kMarkColour);
            continue;
        }
        if (const char* line = Console_GetLine(back)) DrawText(pixels, width, height, 1, y, line, kTextColour);
    }

    // The prompt and as much of the line as fits, moved along so the cursor stays in view.
    const int32_t room = columns - 2;
    const int32_t first = s_con.cursor > room ? s_con.cursor - room : 0;
    char shown[CONSOLE_INPUT + 1];
    std::snprintf(shown, sizeof shown, "]%s", s_con.input + first);
    if (int32_t(std::strlen(shown)) > columns) shown[columns] = 0;
    DrawText(pixels, width, height, 1, inputY, shown, kInputColour);
    if ((s_con.frames / 24) % 2 == 0) DrawCursor(pixels, width, 1 + (1 + s_con.cursor - first) * FONT_WIDTH, inputY);
}

const char* Console_GetInput() { return s_con.input; }

const char* Console_GetLine(int32_t back) {
    if (back < 0 || back >= s_con.count) return nullptr;
    return s_con.lines[(s_con.newest - back + CONSOLE_LINES) % CONSOLE_LINES];
}
