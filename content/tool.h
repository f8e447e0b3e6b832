// What the tools for demo makers share (vorn-pack, vorn-image, the generators): messages named
// after the tool, the usage on a usage error, and one reading of options. Every tool takes
// "--help" or "-h" anywhere to print its usage on standard output with status 0, and refuses an
// argument it does not know that starts with '-' with its usage on standard error and status
// 1; "--" ends the options, so a file named "-x" can still be given.
//
//   int main(int argc, char** argv) {
//       Tool_Begin("vorn-pack", kUsage);
//       if (Tool_WantsHelp(argc, argv)) return Tool_PrintUsage();
//       ...
//       if (!input) return Tool_UsageError("no input FILE given");
//       if (!ok) return Tool_Fail("%s: %s", path, reason);
#pragma once
#include <cstddef>
#include <cstdint>

void Tool_Begin(const char* name, const char* usage);  // both kept (static texts), for every message below
int Tool_Fail(const char* format, ...)                 // "name: message" on standard error; returns 1
    __attribute__((format(printf, 1, 2)));
int Tool_UsageError(const char* format, ...)           // Tool_Fail, then the usage on standard error; returns 1
    __attribute__((format(printf, 1, 2)));
int Tool_PrintUsage();                                 // the usage on standard output; returns 0
bool Tool_WantsHelp(int argc, char** argv);            // "--help" or "-h" among argv[1 …], before any "--"
bool Tool_IsOption(const char* argument);              // starts with '-' and is more than "-"

// A text for a terminal: control characters and DEL become \n, \t, \\ or \xHH, so a name cannot
// move the cursor or hide itself; other bytes (UTF-8 included) stay. Cut to fit outSize.
void Tool_EscapeText(const char* text, char* out, size_t outSize);
// Columns the text takes on a terminal: one per character, counting UTF-8 continuation bytes
// as part of their character.
size_t Tool_TextWidth(const char* text);
