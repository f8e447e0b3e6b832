// Floating-point mode, sine table, random generator.
#include "app/maths.h"

#include <cmath>
#include <cstring>

#include "app/mem.h"

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#define VORN_HAVE_X87 1
#endif

namespace {
struct MathState {
    float* sinCosTable;
};
MathState s_math;
uint32_t s_randomSeed;

#if VORN_HAVE_X87
void SetX87(fpu_control_t precision, fpu_control_t rounding, fpu_control_t masks) {
    fpu_control_t cw;
    _FPU_GETCW(cw);
    cw &= ~(_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE | _FPU_RC_NEAREST | _FPU_RC_DOWN | _FPU_RC_UP |
            _FPU_RC_ZERO);
    cw |= precision | rounding | masks;
    _FPU_SETCW(cw);
}
#endif
}  // namespace

void Math_SetStartupMode() {
#if VORN_HAVE_X87
    SetX87(_FPU_EXTENDED, _FPU_RC_NEAREST, 0);
#endif
}

void Math_Init() {
    // Only the x87 unit has a control word for precision; float arithmetic on SSE is 32-bit
    // already and C++ casts truncate, which is all the effects rely on.
#if VORN_HAVE_X87
    asm volatile("fninit");
    SetX87(_FPU_SINGLE, _FPU_RC_ZERO,
           _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM);
#endif
    s_math.sinCosTable = static_cast<float*>(Mem_Alloc(8192 * 2 * sizeof(float)));
    for (int i = 0; i < 8192; ++i) {
        const float theta = static_cast<float>(i) * 6.2831855f * 0.00012207031f;
        s_math.sinCosTable[i * 2] = std::sin(theta);
        s_math.sinCosTable[i * 2 + 1] = std::cos(theta);
    }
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
