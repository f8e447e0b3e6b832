// The radial blur: every pixel of a 320 × 200 buffer is averaged, in place, with a pixel a
// fraction of the way toward the centre (160, 100), which drags light outward into streaks
// when applied frame after frame.
//
// Build the table of source pixels once (RadialBlur_BuildTable), then apply it each frame.
// Apply visits rows 99 … 1 to the right of column 160, then to its left; then rows 100 … 198
// to the left, then to the right; always moving outward, so that with the factor 2 a source
// nearer the centre already holds its new value. Rows 0 and 199 are never changed.
#pragma once
#include <cstdint>

void RadialBlur_BuildTable(float factor);  // source of p: trunc((centre - p) × (1 / factor) + p), kept on screen (factors below 1)
void RadialBlur_Apply(uint8_t* buffer);    // first pixel of 320 × 200 bytes, stride 320; needs the table built
