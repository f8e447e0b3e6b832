// The version and commit, from the header the build writes (version_info.h).
#include "app/version.h"

#include "app/log.h"
#include "version_info.h"

void Version_Print(const char* program) { Log_Answer("%s %s (commit %s)\n", program, VORN_VERSION, VORN_COMMIT); }
