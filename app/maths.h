// The floating-point mode, the sine table and the one random generator.
//
// The table holds 8192 (sine, cosine) pairs over one turn; callers index it in table steps,
// truncated and wrapped with AND 8191. The generator is an LCG whose state start-up sets to 0,
// so every run draws the same numbers.
#pragma once
#include <cmath>
#include <cstdint>

void Math_SetStartupMode();        // x87 (where there is one): extended precision, round to nearest
bool Math_Init();                  // steady mode (all exceptions masked, single precision, truncation); builds the
                                   // table; false when there is no memory for it
void Math_Shutdown();              // releases the table
const float* Math_SinCosTable();   // 8192 × (sin, cos); valid from Math_Init to Math_Shutdown
inline float Math_TableSin(int32_t step) { return Math_SinCosTable()[(step & 8191) * 2]; }  // sine at a table step, wrapped
inline float Math_TableCos(int32_t step) { return Math_SinCosTable()[(step & 8191) * 2 + 1]; }  // cosine likewise
// Sine and cosine of a float angle, from the double functions rounded once to float. The float
// functions differ between C libraries (and GCC may fuse a pair into an x87 sincosf whose results
// depend on the precision mode); the double ones agree to far below a float's last bit, so every
// platform builds the same table and turns the particles alike.
inline float Math_SinRounded(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }
inline float Math_CosRounded(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }
// Float to int, truncating toward zero; not a number and values beyond 32 bits give INT32_MIN,
// as the processor's conversion does (a plain cast of those is undefined).
inline int32_t Math_Truncate(float value) {
    return value >= -2147483648.0f && value < 2147483648.0f ? static_cast<int32_t>(value) : INT32_MIN;
}

void Random_Seed(uint32_t seed);   // sets randomSeed
float Random_Unit();               // advances the LCG; 0 … 1, both ends included

// For tests: no other module of the program calls these.
uint32_t Random_GetSeed();         // the current randomSeed
