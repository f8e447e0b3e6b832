// The platform's few differences, Linux (and any POSIX system).
#include "app/platform.h"

#include <sys/stat.h>

void Platform_OpenConsole() {}

int Platform_CloseConsole(int status) { return status; }

bool Platform_MakeDirectory(const char* path) { return mkdir(path, 0777) == 0; }
