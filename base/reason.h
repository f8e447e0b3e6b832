// Failure reasons. Parsers and writers fail softly: false (or null) plus a short text saying
// what was wrong, which the caller prints. The reason buffer is the caller's and may be null.
#pragma once
#include "base/platform.h"
#include <cstdint>

bool Reason_Fail(char* error, uint32_t errorSize, const char* format, ...)  // writes the reason if
    VORN_PRINTF_FORMAT(3, 4);               // there is a buffer (cut to fit); always false
