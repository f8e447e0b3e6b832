// Floating-point mode, sine table, random generator.
#include "app/maths.h"

#include <cmath>
#include <cstring>

#include "base/mem.h"

#if defined(__i386__) || defined(__x86_64__)
#define VORN_HAVE_X87 1
#endif

namespace {
struct MathState {
    float* sinCosTable;
};
MathState s_math;
uint32_t s_randomSeed;

#if VORN_HAVE_X87
// The x87 control word, the same on every x86 system: exception masks in bits 0-5, precision
// in bits 8-9, rounding in bits 10-11. Set with fnstcw/fldcw, which every x86 compiler of ours
// takes, rather than through one C library's header.
const uint16_t kX87AllMasks = 0x003F;
const uint16_t kX87PrecisionSingle = 0x0000, kX87PrecisionExtended = 0x0300, kX87PrecisionBits = 0x0300;
const uint16_t kX87RoundNearest = 0x0000, kX87RoundZero = 0x0C00, kX87RoundBits = 0x0C00;

void SetX87(uint16_t precision, uint16_t rounding, uint16_t masks) {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<uint16_t>((cw & ~(kX87PrecisionBits | kX87RoundBits)) | precision | rounding | masks);
    asm volatile("fldcw %0" : : "m"(cw));
}
#endif
}  // namespace

void Math_SetStartupMode() {
#if VORN_HAVE_X87
    SetX87(kX87PrecisionExtended, kX87RoundNearest, 0);
#endif
}

bool Math_Init() {
    // Only the x87 unit has a control word for precision; float arithmetic on SSE is 32-bit
    // already and C++ casts truncate, which is all the effects rely on.
#if VORN_HAVE_X87
    asm volatile("fninit");
    SetX87(kX87PrecisionSingle, kX87RoundZero, kX87AllMasks);
#endif
    s_math.sinCosTable = static_cast<float*>(Mem_Alloc(8192 * 2 * sizeof(float)));
    if (!s_math.sinCosTable) return false;
    for (int i = 0; i < 8192; ++i) {
        const float theta = static_cast<float>(i) * 6.2831855f * 0.00012207031f;
        s_math.sinCosTable[i * 2] = Math_SinRounded(theta);
        s_math.sinCosTable[i * 2 + 1] = Math_CosRounded(theta);
    }
    return true;
}

void Math_Shutdown() {
    Mem_Free(s_math.sinCosTable);
    s_math = MathState{};
}

const float* Math_SinCosTable() { return s_math.sinCosTable; }

void Random_Seed(uint32_t seed) { s_randomSeed = seed; }

uint32_t Random_GetSeed() { return s_randomSeed; }

float Random_Unit() {
    s_randomSeed = s_randomSeed * 214013u + 2531011u;
    uint32_t bits = 0x38000100u;  // 1/32767 in single precision
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return static_cast<float>((s_randomSeed >> 16) & 32767u) * scale;
}
