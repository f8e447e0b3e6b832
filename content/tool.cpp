// The tools' shared messages, option rules and terminal-safe names.
#include "content/tool.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/file.h"
#include "base/platform.h"
#include "base/reason.h"
#include "app/version.h"

#ifdef _WIN32
#define lstat stat  // no symbolic links to tell apart
// With this fixed at 0, Tool_WriteFile does not choose its "a symbolic link" answer on Windows.
#define S_ISLNK(mode) 0
#endif

namespace {
struct ToolState {
    const char* name;
    const char* usage;
};
// Until Tool_Begin runs, messages start with "tool: " and the usage is empty. Only the pointers
// are stored, so both texts must outlive every later message.
ToolState s_tool = {"tool", ""};

// Uses up args: the caller does va_start before and va_end after, and must not read the list again
// in between.
void PrintMessage(const char* format, va_list args) {
    std::fprintf(stderr, "%s: ", s_tool.name);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}
}  // namespace

void Tool_Begin(const char* name, const char* usage) {
    s_tool.name = name;
    s_tool.usage = usage;
}

int Tool_Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintMessage(format, args);
    va_end(args);
    return 1;
}

int Tool_UsageError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintMessage(format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fputs(s_tool.usage, stderr);
    return 1;
}

int Tool_PrintUsage() {
    std::fputs(s_tool.usage, stdout);
    return 0;
}

// Starts at 1 to pass over the program name. The scan does not know which options take values, so
// in "-C -h" the "-h" still asks for help, while after "--" it is an operand.
bool Tool_WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

bool Tool_WantsVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--version") == 0) return true;
    }
    return false;
}

int Tool_PrintVersion() {
    Version_Print(s_tool.name);
    return 0;
}

// A lone "-" is an operand. "--" does count as an option here, so Tool_ParseArguments has to look
// for it before searching the table. An empty argument fails the first test, and its second byte
// is not read.
bool Tool_IsOption(const char* argument) { return argument[0] == '-' && argument[1] != 0; }

// Unlike the two scans above, this one starts at argv[0], so the caller passes the arguments after
// the program name and command. For "a -C dir -- -x" the operands become "a" and "-x", and "dir"
// goes to the value of "-C". Operands already pushed stay in the vector when a later argument
// fails.
bool Tool_ParseArguments(const char* command, int argc, char** argv, const ToolOption* options, int optionCount,
                         std::vector<char*>* operands) {
    const char* prefix = command ? command : "";
    const char* colon = command ? ": " : "";
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (optionsEnd || !Tool_IsOption(argument)) {
            operands->push_back(argv[i]);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            optionsEnd = true;
            continue;
        }
        const ToolOption* option = nullptr;
        for (int k = 0; k < optionCount && !option; ++k)
            if (std::strcmp(options[k].name, argument) == 0) option = &options[k];
        if (!option) {
            Tool_UsageError("%s%sunknown option '%s'", prefix, colon, argument);
            return false;
        }
        // valueName alone decides which pointer is used, so a flag may leave value null and an
        // option with a value may leave flag null.
        if (!option->valueName) {
            *option->flag = true;
            continue;
        }
        // The next argument is taken whatever it looks like: "-C --force" stores "--force" as the
        // value.
        if (i + 1 >= argc) {
            Tool_UsageError("%s%s%s needs %s", prefix, colon, argument, option->valueName);
            return false;
        }
        // Null means "not given yet", so the caller's variable must start as null; a default
        // placed there would be reported as a first use.
        if (*option->value) {
            Tool_UsageError("%s%s%s given twice ('%s', then '%s')", prefix, colon, argument, *option->value,
                            argv[i + 1]);
            return false;
        }
        *option->value = argv[++i];
    }
    return true;
}

void Tool_EscapeText(const char* text, char* out, size_t outSize) { Ascii_EscapeForTerminal(text, out, outSize); }

size_t Tool_TextWidth(const char* text) {
    size_t width = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of a character adds
    // a column: "é" is C3 A9 and counts 1.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if ((*p & 0xC0) != 0x80) ++width;
    return width;
}

bool Tool_WriteFile(const char* path, const void* data, size_t size, char* error, uint32_t errorSize) {
    struct stat info;
    // When lstat fails, for instance because nothing has that name yet, the check is passed and
    // File_WriteReplacing reports any real trouble.
    if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode))
        return Reason_Fail(error, errorSize, "'%s' is %s, not a plain file: nothing was written", path,
                           S_ISLNK(info.st_mode)  ? "a symbolic link"
                           : S_ISDIR(info.st_mode) ? "a folder"
                                                   : "a device or a pipe");
    return File_WriteReplacing(path, data, size, error, errorSize);
}
