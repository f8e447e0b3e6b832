// Ending a run from outside: SIGINT, SIGTERM and SIGHUP (the terminal closed) end it as Escape
// does, and the run then exits with 128 + the signal's number, as a shell expects of a program
// a signal cut short.
//
// Stop_Init installs handlers that only set a flag; the frame loop's key check, the loading
// display and capture ask Stop_IsRequested and wind down in their own time, so every output is
// closed properly. Installed before SDL starts, so SDL keeps its hands off these signals (it
// only takes signals that still have their default handling). A second signal of the same kind
// ends the process at once, for a run that no longer answers.
#pragma once

void Stop_Init();                  // clears the request; handlers for SIGINT, SIGTERM, SIGHUP (an ignored one stays ignored)
void Stop_Shutdown();              // default handling back (ignored stays ignored); clears the request
bool Stop_IsRequested();           // a signal came since Stop_Init (or Stop_Request); any thread may ask
void Stop_Request();               // the same from the program itself (no signal: Stop_Signal stays 0)
int Stop_Signal();                 // the first signal that asked, or 0
const char* Stop_SignalName(int signal);  // "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other
