// Console print. Every console message goes through Log_Printf: standard output, and the
// file "log.txt" too when the log was opened with its switch on (vorn never does).
// Start-up failure messages do not use it; they are plain prints to standard output.
#pragma once
#include "app/platform.h"

void Log_Open(bool toFile);                 // switch off: nothing happens; on: creates log.txt, prints "log: log opened"
void Log_Close();                           // with a file open: prints "log: log closed", closes it; else nothing
void Log_Printf(const char* format, ...)    // formats into a 1024-byte buffer (a longer message is cut, its
    VORN_PRINTF_FORMAT(1, 2);               // line feed kept), then writes the text unchanged to the file
                                            // (flushed) and standard output
typedef void (*LogListener)(const char* text);
void Log_SetListener(LogListener listener); // also hands every message to listener (the console's scrollback); null to stop
