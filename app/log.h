// The program's messages, in three tiers; a call site names its tier by the function it calls,
// and nothing else in the engine prints.
//
//   Log_Printf          console messages (commands, cvars, the sequencer, the effects): standard
//                       output, the console's scrollback, and "log.txt" when the log was opened
//                       with its switch on.
//   Log_StartupFailure  why start-up stopped ("Failed to initialise video system"): the plain
//                       print to standard output, nothing else, so it reaches the terminal even
//                       when the console never came up.
//   Log_Capture         a capture's progress and failures: standard error, so that standard
//                       output stays the console's even when a capture is piped.
//
// Beside them, Log_Answer prints what the command line asked for instead of a run ("--help",
// "--version") to standard output.
//
// Every tier writes its text unchanged and flushes at once, so piped output keeps the order of
// the messages across tiers.
#pragma once
#include "base/platform.h"

// The switch is kept so that a run can keep a file log of the console; vorn opens the log with
// it off, so only the tests ever create log.txt.
void Log_Open(bool toFile);                 // switch off: nothing happens; on: creates log.txt, prints "log: log opened"
void Log_Close();                           // with a file open: prints "log: log closed", closes it; else nothing
void Log_Printf(const char* format, ...)    // formats into a 1024-byte buffer (a longer message is cut, its
    VORN_PRINTF_FORMAT(1, 2);               // line feed kept), then writes the text unchanged to the file
                                            // (flushed) and standard output
typedef void (*LogListener)(const char* text);
void Log_SetListener(LogListener listener); // also hands every message to listener (the console's scrollback); null to stop
void Log_StartupFailure(const char* format, ...)  // printf to standard output, flushed; never to the log file
    VORN_PRINTF_FORMAT(1, 2);                     // or the listener
const char* Log_Recent();                   // the last 3000 bytes of the console print and the start-up failures
void Log_Capture(const char* format, ...)   // printf to standard error, flushed (a '\r' redraws a terminal's line)
    VORN_PRINTF_FORMAT(1, 2);
void Log_Answer(const char* format, ...)    // printf to standard output, flushed: the --help and --version texts
    VORN_PRINTF_FORMAT(1, 2);
[[noreturn]] void Log_AssertFailed(const char* file, int line, const char* function, const char* expression);
                                            // a broken invariant: the assertion line to standard error, then abort
