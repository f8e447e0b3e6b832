// Numbers read from text the way the console and the command line read them: the leading
// decimal integer of a text (optional blanks and sign, then digits; whatever follows is
// ignored; 0 when there are no digits), as atoi reads it but never undefined on overflow.
// Callers narrow it with the conversion their contract names: the command line's "-scale"
// saturates; the timeline's order and row keep the low 32 bits of the value.
//
//   int32_t scale = Number_ClampToInt32(Number_LeadingInteger("3x"));   // 3
//   int32_t row = Number_WrapToInt32(Number_LeadingInteger("4294967297"));  // 1
#pragma once
#include <cfenv>
#include <cstddef>
#include <cstdint>

int64_t Number_LeadingInteger(const char* text);  // as strtoll in base 10; saturates at the 64-bit limits
int32_t Number_ClampToInt32(int64_t value);       // INT32_MIN … INT32_MAX, saturating
int32_t Number_WrapToInt32(int64_t value);        // the low 32 bits, two's complement

// For its scope, the floating-point unit rounds to nearest: the program runs with the x87 unit
// rounding toward zero, which the C library's number texts follow, and a saved value's text must
// read back exactly.
struct NumberNearestRounding {
    std::fenv_t saved;
    NumberNearestRounding() {
        std::fegetenv(&saved);
        std::fesetround(FE_TONEAREST);
    }
    ~NumberNearestRounding() { std::fesetenv(&saved); }
};

void Number_FormatFloat(char* out, size_t size, float value);  // the shortest text that reads back as the same float
