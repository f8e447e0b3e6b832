// Child processes on Windows: none yet. The encoder would need CreateProcess with an inherited
// pipe handle; until then a capture on Windows writes a folder of frames and audio.wav.
#include "capture/process.h"

bool Process_IsSupported() { return false; }

bool Process_Spawn(const std::vector<std::string>&, pid_t*, int*, bool) { return false; }

bool Process_Wait(pid_t) { return false; }
