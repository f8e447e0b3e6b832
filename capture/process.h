// Child processes for the video encoder (ffmpeg), started without a shell so that no part of a
// path is ever read as a command. Linux: process_posix.cpp. Windows: process_win32.cpp, which
// starts none yet, so a Windows capture goes to a folder only.
//
//   pid_t pid; int input;
//   if (Process_Spawn({"ffmpeg", ...}, &pid, &input, false)) { write(input, ...); close(input); Process_Wait(pid); }
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

bool Process_IsSupported();   // false where no child process can be started (then Spawn always fails)
// Starts args[0] (found on PATH) with args. With input, its standard input is a pipe whose write
// end is returned there (a write to a process that has ended fails; it does not stop vorn); quiet
// sends its output to the null device.
bool Process_Spawn(const std::vector<std::string>& args, pid_t* pid, int* input, bool quiet);
bool Process_Wait(pid_t pid);  // waits for it to end; true when it exited with status 0
