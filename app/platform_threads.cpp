// Threads where the system has them (Linux, Windows).
#include "app/platform.h"

bool Platform_HasThreads() { return true; }

bool Platform_ViewerReady() { return true; }
