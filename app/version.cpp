// The version and commit, from the header the build writes (version_info.h).
#include "app/version.h"

#include "app/log.h"
#include "version_info.h"

const char* Version_Number() { return VORN_VERSION; }

const char* Version_Commit() { return VORN_COMMIT; }

void Version_Print(const char* program) { Log_Answer("%s %s (commit %s)\n", program, VORN_VERSION, VORN_COMMIT); }
