// What the tools for demo makers share (vorn-pack, vorn-image, the generators): messages named
// after the tool, the usage on a usage error, and one reading of options. Every tool takes
// "--help" or "-h" anywhere to print its usage on standard output with status 0, and refuses an
// argument it does not know that starts with '-' with its usage on standard error and status
// 1; "--" ends the options, so a file named "-x" can still be given.
//
//   int main(int argc, char** argv) {
//       Tool_Begin("vorn-pack", kUsage);
//       if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
//       if (Tool_WantsVersion(argc, argv)) return Tool_PrintVersion();
//       const char* dir = nullptr;
//       const ToolOption options[] = {{"-C", "a DIR", &dir, nullptr}};
//       std::vector<char*> operands;
//       if (!Tool_ParseArguments("extract", argc - 2, argv + 2, options, 1, &operands)) return 1;
//       if (operands.empty()) return Tool_UsageError("extract: missing ARCHIVE");
//       if (!ok) return Tool_Fail("%s: %s", path, reason);
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/platform.h"

void Tool_Begin(const char* name, const char* usage);  // both kept (static texts), for every message below
int Tool_Fail(const char* format, ...)                 // "name: message" on standard error; returns 1
    VORN_PRINTF_FORMAT(1, 2);
int Tool_UsageError(const char* format, ...)           // Tool_Fail, then the usage on standard error; returns 1
    VORN_PRINTF_FORMAT(1, 2);
int Tool_PrintUsage();                                 // the usage on standard output; returns 0
bool Tool_WantsHelp(int argc, char** argv);            // "--help" or "-h" among argv[1 …], before any "--"
bool Tool_WantsVersion(int argc, char** argv);         // "--version" among argv[1 …], before any "--"
int Tool_PrintVersion();                               // "name 0.1.0 (commit …)" on standard output; returns 0
bool Tool_IsOption(const char* argument);              // starts with '-' and is more than "-"

// One option a command knows. A flag is set when seen; an option with a value takes the next
// argument and may be given once.
struct ToolOption {
    const char* name;          // "-C", "--force"
    const char* valueName;     // "a DIR", for "-C needs a DIR"; null for a flag
    const char** value;        // where the value goes (options with a value)
    bool* flag;                // set when seen (flags)
};
// Splits argv[0 … argc) into the known options and the operands, in order; "--" ends the
// options. An unknown option, a value missing or an option with a value given twice is a usage
// error (printed, with command as the message's prefix when not null): false.
bool Tool_ParseArguments(const char* command, int argc, char** argv, const ToolOption* options, int optionCount,
                         std::vector<char*>* operands);

// A text for a terminal, as Ascii_EscapeForTerminal makes it: control characters, DEL and bytes
// that are not printable UTF-8 become \n, \t, \\ or \xHH, so a name cannot move the cursor or
// hide itself. Cut to fit outSize.
void Tool_EscapeText(const char* text, char* out, size_t outSize);
// The tools' one way of writing a file: File_WriteReplacing (a part file of its own, made new,
// never through a link, renamed to PATH once whole; on failure PATH as it was and no part file
// left), after PATH is found to be nothing yet or a plain file: a device, a pipe, a folder or a
// link is refused before anything is opened. False plus a reason that names the file.
bool Tool_WriteFile(const char* path, const void* data, size_t size, char* error, uint32_t errorSize);
// Columns the text takes on a terminal: one per character, counting UTF-8 continuation bytes
// as part of their character.
size_t Tool_TextWidth(const char* text);
