// Vector maths of the effects: three floats in a row are a vector. The normalise goes through
// the bit-trick inverse square root, so its result is about, not exactly, unit length; the
// particle spawn depends on those exact bits.
//
//   float direction[3] = {x, y, z};
//   Vec3_Normalize(direction);
#pragma once

void Vec3_Normalize(float* v);                 // v × FastInvSqrt(|v|²), about unit length
float FastInvSqrt(float x);                    // bit-trick estimate and one Newton step
