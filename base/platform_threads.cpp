// Threads where the system has them (Linux, Windows).
#include "base/platform.h"

bool Platform_HasThreads() { return true; }

bool Platform_ViewerReady() { return true; }

bool Platform_OfferDownload(const char*) { return false; }

bool Platform_PageAddress(char*, unsigned) { return false; }
