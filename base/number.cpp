// The leading-integer reader and its two narrowing conversions.
#include "base/number.h"

#include <cstdio>
#include <cstdlib>

int64_t Number_LeadingInteger(const char* text) { return std::strtoll(text, nullptr, 10); }

int32_t Number_ClampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t Number_WrapToInt32(int64_t value) {
    // Going through unsigned drops the high half: 2147483648 becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

void Number_FormatFloat(char* out, size_t size, float value) {
    const NumberNearestRounding nearest;
    // Nine significant digits identify any finite float, so the last pass suffices; 0.1f already
    // stops at six, as "0.1". A NaN equals nothing, so it runs all four passes and keeps the last
    // text.
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(out, size, "%.*g", precision, double(value));
        if (std::strtof(out, nullptr) == value) return;
    }
}
