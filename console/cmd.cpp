// Commands, the tokenizer and the command buffer.
#include "console/cmd.h"

#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "app/log.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"

namespace {
constexpr int32_t kBufferSize = 8192;
// A line of 383 characters or more is refused, so 384 bytes always hold its arguments: every
// argument costs at least one character of the line for its terminating zero.
constexpr int32_t kArgBufferSize = 384;
constexpr size_t kMaxLineLength = kArgBufferSize - 1;

struct Command {
    const char* name;
    const char* usage;
    const char* help;
    CommandHandler handler;
    Command* next;
};

// Pending lines with their own wait: "wait" and "waitframe" hold the queue that ran them.
struct LineQueue {
    char* buffer;          // kBufferSize bytes
    int32_t used;          // 0 when empty, else text length + 1
    float waitTime;
    bool waitFrame;
};

struct CmdState {
    Command* commands;     // in name order, ASCII case folded
    // The script and the "-" lines share one queue; typed lines have their own, so that a
    // script waiting for its next section never holds a line typed now.
    LineQueue script;
    LineQueue typed;
    LineQueue* running;    // the queue whose line runs now; the script's outside any run
    LineQueue* executing;  // the queue whose lines run now; null outside any run
    int32_t scriptLines;   // depth of CmdBuf_BeginScriptLines
    char args[kArgBufferSize];
    int32_t argCount;
};
CmdState s_cmd;

Command* FindCommand(const char* name) {
    for (Command* c = s_cmd.commands; c; c = c->next) {
        if (std::strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

void WaitFrameHandler() { s_cmd.running->waitFrame = true; }

void WaitHandler() {
    if (Cmd_ArgCount() != 2) return;
    float seconds = Cmd_ArgNumber(1);
    if (!(seconds < 0)) s_cmd.running->waitTime = seconds;  // only a negative value is ignored
}
}  // namespace

void Cmd_Init() {
    s_cmd = CmdState{};
    s_cmd.script.buffer = static_cast<char*>(Mem_Alloc(kBufferSize));
    s_cmd.typed.buffer = static_cast<char*>(Mem_Alloc(kBufferSize));
    s_cmd.running = &s_cmd.script;
    Cmd_Register("waitframe", nullptr, "wait a frame", WaitFrameHandler);
    Cmd_Register("wait", "<seconds>", "wait for specified seconds", WaitHandler);
}

void Cmd_Shutdown() {
    for (Command* c = s_cmd.commands; c;) {
        Command* next = c->next;
        Mem_Free(c);
        c = next;
    }
    Mem_Free(s_cmd.script.buffer);
    Mem_Free(s_cmd.typed.buffer);
    s_cmd = CmdState{};
}

void Cmd_Register(const char* name, const char* usage, const char* help, CommandHandler handler) {
    if (FindCommand(name)) {
        Log_Printf("cmd: command %s already exists\n", name);
        return;
    }
    Command* record = static_cast<Command*>(Mem_Alloc(sizeof(Command)));
    *record = Command{name, usage, help, handler, nullptr};
    // After every record that compares equal: before the first that compares greater.
    Command** link = &s_cmd.commands;
    while (*link && Ascii_CompareFolded((*link)->name, name) <= 0) link = &(*link)->next;
    record->next = *link;
    *link = record;
}

bool Cmd_Exists(const char* name) { return FindCommand(name) != nullptr; }

void Cmd_Execute(const char* line) {
    s_cmd.argCount = 0;
    std::memset(s_cmd.args, 0, sizeof s_cmd.args);
    if (std::strlen(line) >= kMaxLineLength) {
        Log_Printf("cmd: command string is too long\n");
        return;
    }

    const char* p = line;
    int32_t out = 0;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == 0) break;
        bool quoted = *p == '"';
        if (quoted) ++p;
        int32_t start = out;
        while (*p && *p != '#' && (quoted ? *p != '"' : *p != ' ')) s_cmd.args[out++] = *p++;
        char stop = *p;
        if (quoted && stop == '"') ++p;
        s_cmd.args[out++] = 0;
        if (stop == '#') {
            // The rest is a comment. Characters directly before the '#' still form an argument
            // ("wait 2#x" waits 2 s); a '#' that begins an argument leaves nothing to count.
            if (out - 1 > start) s_cmd.argCount++;
            break;
        }
        s_cmd.argCount++;
    }

    if (out == 0 || s_cmd.args[0] == 0) return;
    if (Command* command = FindCommand(s_cmd.args)) {
        command->handler();
    } else {
        Log_Printf("cmd: unknown command '%s'\n", s_cmd.args);
    }
}

int32_t Cmd_ArgCount() { return s_cmd.argCount; }

const char* Cmd_Arg(int32_t index) {
    if (index < 0 || index >= s_cmd.argCount) return "";
    const char* arg = s_cmd.args;
    for (int32_t i = 0; i < index; ++i) arg += std::strlen(arg) + 1;
    return arg;
}

float Cmd_ArgNumber(int32_t index) { return Cmd_TextToNumber(Cmd_Arg(index)); }

float Cmd_TextToNumber(const char* text) { return float(std::strtod(text, nullptr)); }

const char* Cmd_FirstName() { return s_cmd.commands ? s_cmd.commands->name : nullptr; }

const char* Cmd_NextName(const char* name) {
    Command* c = FindCommand(name);
    return c && c->next ? c->next->name : nullptr;
}

const char* Cmd_Usage(const char* name) {
    const Command* c = FindCommand(name);
    return c ? c->usage : nullptr;
}

const char* Cmd_Help(const char* name) {
    const Command* c = FindCommand(name);
    return c ? c->help : nullptr;
}

namespace {
// The longest text that an append takes now (a full buffer has used = kBufferSize - 1).
size_t FreeSpace(const LineQueue& q) {
    const size_t used = size_t(q.used);
    return used + 2 < size_t(kBufferSize) ? size_t(kBufferSize) - 2 - used : 0;
}
size_t FreeSpace() { return FreeSpace(s_cmd.script); }

// Appends a text known to fit (n ≤ FreeSpace(q)).
void AppendUnchecked(LineQueue& q, const char* text, size_t n) {
    const int32_t at = q.used ? q.used - 1 : 0;  // over the terminating zero
    std::memcpy(q.buffer + at, text, n);
    q.buffer[at + int32_t(n)] = 0;
    q.used = at + int32_t(n) + 1;
}
void AppendUnchecked(const char* text, size_t n) { AppendUnchecked(s_cmd.script, text, n); }

void Execute(LineQueue& q) {
    q.waitFrame = false;
    q.waitTime = 0;
    s_cmd.running = &q;
    LineQueue* const outer = s_cmd.executing;
    s_cmd.executing = &q;
    char* buffer = q.buffer;
    int32_t start = 0;
    while (start < q.used) {
        int32_t end = start;
        while (end < q.used - 1 && !IsLineBreak(buffer[end])) ++end;
        buffer[end] = 0;
        int32_t next = end + 1;
        while (next < q.used && IsLineBreak(buffer[next])) ++next;
        if (buffer[start]) Cmd_Execute(buffer + start);
        if (q.waitFrame || q.waitTime > 0) {
            std::memmove(buffer, buffer + next, size_t(q.used - next));
            q.used -= next;
            s_cmd.running = &s_cmd.script;
            s_cmd.executing = outer;
            return;
        }
        start = next;
    }
    q.used = 0;
    s_cmd.running = &s_cmd.script;
    s_cmd.executing = outer;
}

void Update(LineQueue& q, float dt) {
    if (q.waitTime > 0) {
        q.waitTime -= dt;
        return;
    }
    Execute(q);
}
}  // namespace

bool CmdBuf_Append(const char* text) {
    if (!s_cmd.script.buffer) return false;
    // Measured in size_t: a text of any length is dropped, never wrapped into a fitting size.
    const size_t n = std::strlen(text);
    if (n > FreeSpace()) return false;
    AppendUnchecked(text, n);
    return true;
}

bool CmdBuf_AppendLine(const char* line) {
    LineQueue& q = s_cmd.typed;
    if (!q.buffer) return false;
    const size_t n = std::strlen(line);
    if (n + 1 > FreeSpace(q)) return false;
    AppendUnchecked(q, line, n);
    AppendUnchecked(q, "\n", 1);
    return true;
}

void CmdBuf_Execute() { Execute(s_cmd.script); }

size_t CmdBuf_ScriptCapacity() { return size_t(kBufferSize) - 2; }

size_t CmdBuf_Capacity() { return size_t(kBufferSize) - 3; }  // a line break goes before the file's text

bool CmdBuf_InScript() { return s_cmd.scriptLines > 0 || (s_cmd.executing && s_cmd.executing == &s_cmd.script); }

void CmdBuf_BeginScriptLines() { ++s_cmd.scriptLines; }

void CmdBuf_EndScriptLines() {
    if (s_cmd.scriptLines > 0) --s_cmd.scriptLines;
}

bool CmdBuf_HasPending() { return s_cmd.script.used > 1 || s_cmd.typed.used > 1; }

void CmdBuf_Update(float dt) {
    Update(s_cmd.script, dt);
    Update(s_cmd.typed, dt);
}

void CmdBuf_AddCommandLine(int argc, char** argv) {
    if (s_cmd.script.used != 0) CmdBuf_Append("\n");
    for (int i = 0; i < argc; ++i) {
        const char* entry = argv[i];
        // "-" entries share their prefix with the program's options, so only commands count;
        // nothing else begins with "+", so an unknown "+" name is reported as any unknown command.
        // The text after the prefix is a name as it stands, never a line to split.
        if (entry[0] != '+' && (entry[0] != '-' || !FindCommand(entry + 1))) continue;
        const char* name = entry + 1;
        if (entry[0] == '+' && !FindCommand(name)) {
            if (name[0]) Log_Printf("cmd: unknown command '%s'\n", name);
            continue;
        }
        auto isValue = [](const char* e) { return e[0] != '-' && e[0] != '+'; };
        if (entry[0] == '-') {
            // The group goes in whole or not at all: a part of it would run its values as
            // commands of their own.
            size_t length = std::strlen(name) + 1;
            for (int j = i + 1; j < argc && isValue(argv[j]); ++j) length += 1 + std::strlen(argv[j]);
            if (!s_cmd.script.buffer || length > FreeSpace()) {
                Log_Printf("cmd: no room in the command buffer for '-%s' and its arguments; dropped\n", name);
                continue;
            }
            AppendUnchecked(name, std::strlen(name));
            for (int j = i + 1; j < argc && isValue(argv[j]); ++j) {
                AppendUnchecked(" ", 1);
                AppendUnchecked(argv[j], std::strlen(argv[j]));
            }
            AppendUnchecked("\n", 1);
        } else {
            // A group that does not fit the line buffer is refused like any too-long line.
            char line[kArgBufferSize];
            size_t length = std::strlen(name);
            bool fits = length < sizeof line;
            if (fits) std::memcpy(line, name, length + 1);
            for (int j = i + 1; fits && j < argc && isValue(argv[j]); ++j) {
                size_t more = std::strlen(argv[j]);
                if (length + 1 + more >= sizeof line) {
                    fits = false;
                    break;
                }
                line[length] = ' ';
                std::memcpy(line + length + 1, argv[j], more + 1);
                length += 1 + more;
            }
            if (fits) {
                Cmd_Execute(line);
            } else {
                Log_Printf("cmd: command string is too long\n");
            }
        }
    }
}

namespace {
// exec FILE: the file's lines join the end of the queue whose line ran it.
void ExecHandler() {
    if (Cmd_ArgCount() != 2) return;
    const char* name = Cmd_Arg(1);
    char error[160];
    if (!Archive_CheckName(name, error, sizeof error)) {
        Log_Printf("cmd: couldn't exec: %s\n", error);
        return;
    }
    LineQueue& q = *s_cmd.running;
    const uint32_t size = Datafile_GetSize(name);
    if (size == 0xFFFFFFFFu) {
        Log_Printf("cmd: couldn't exec '%s': neither the data folder nor the archive has it\n", name);
        return;
    }
    if (size_t(size) + 1 > FreeSpace(q)) {
        Log_Printf("cmd: couldn't exec '%s': %u bytes, more than the %zu the command buffer has free\n", name, size,
                   FreeSpace(q));
        return;
    }
    uint32_t loaded = 0;
    char* text = Datafile_LoadText(name, &loaded);
    if (!text) {
        Log_Printf("cmd: couldn't exec '%s': it cannot be read\n", name);
        return;
    }
    const size_t length = std::strlen(text);
    if (length != loaded)
        Log_Printf("cmd: '%s' has a zero byte at offset %zu; only the text before it runs\n", name, length);
    // A line break first: the running line may be the queue's last, and the rest must start a
    // line of its own.
    if (length + 1 <= FreeSpace(q)) {
        AppendUnchecked(q, "\n", 1);
        AppendUnchecked(q, text, length);
    }
    Mem_Free(text);
}
}  // namespace

void Cmd_RegisterExec() { Cmd_Register("exec", "<file>", "run a script from the data folder or the archive", ExecHandler); }

void CmdBuf_RunStartupScript() {
    const char name[] = CMDBUF_STARTUP_SCRIPT;
    // The size first: a script too long for the buffer is refused before anything is read.
    const uint32_t entrySize = Datafile_GetSize(name);
    if (entrySize == 0xFFFFFFFFu) {
        Log_Printf("cmd: couldn't read '%s' from the archive\n", name);
        return;
    }
    if (entrySize > FreeSpace()) {
        // Dropped whole, as any text that does not fit is; but without a word the demo would
        // just stay black.
        Log_Printf("cmd: '%s' is %u bytes, more than the %zu the command buffer holds; none of it runs\n", name,
                   entrySize, FreeSpace());
        return;
    }
    uint32_t size = 0;
    char* text = Datafile_LoadText(name, &size);
    if (!text) {
        Log_Printf("cmd: couldn't read '%s' from %s\n", name, Datafile_Source(name));
        return;
    }
    // Read as zero-terminated text, the script ends at a zero byte; say so, since what follows
    // it is lost.
    const size_t length = std::strlen(text);
    if (length != size)
        Log_Printf("cmd: '%s' (%u bytes) has a zero byte at offset %zu; only the text before it runs\n", name, size,
                   length);
    CmdBuf_Append(text);
    CmdBuf_Execute();
    Mem_Free(text);
}
