// The vector maths of the particle spawn: a bit-trick inverse square root and its normalise.
#include "effects/vector.h"

#include <cstdint>
#include <cstring>

void Vec3_Normalize(float* v) {
    const float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float r = FastInvSqrt(s);
    const float length = 1.0f / r;
    const float scale = 1.0f / length;
    v[0] *= scale;
    v[1] *= scale;
    v[2] *= scale;
}

float FastInvSqrt(float x) {
    int32_t i;
    std::memcpy(&i, &x, sizeof i);
    // In unsigned arithmetic: with a negative x the subtraction would overflow a signed int.
    const uint32_t bits = 0x5F3759DFu - static_cast<uint32_t>(i >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    return y * (1.5f - (0.5f * x) * y * y);
}
