/*
 * Formats a failure text into the caller's buffer and returns false, so a caller can report and
 * fail in one statement.
 */
#include "base/reason.h"

#include <cstdarg>
#include <cstdio>

bool Reason_Fail(char* error, uint32_t errorSize, const char* format, ...) {
    if (error && errorSize > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, errorSize, format, args);
        va_end(args);
    }
    return false;
}
