// The radial blur: a table of source offsets and the four in-place passes over it.
#include "effects/radial_blur.h"

#include "app/maths.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#define VORN_RADIAL_SSE2 1
#endif

namespace {

enum { WIDTH = 320, HEIGHT = 200, PIXELS = WIDTH * HEIGHT, CENTRE_X = 160, CENTRE_Y = 100 };

struct RadialBlurState {
    uint32_t table[PIXELS];  // entry y * 320 + x: offset of the pixel blended into (x, y)
    bool halfway;            // the table is the factor-2 one: source (80 + x / 2, 50 + y / 2)
};
RadialBlurState s_blur;

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

// One pass over one row, in visiting order, straight from the table.
void RowRight(uint8_t* buffer, int32_t y) {
    const uint32_t* table = s_blur.table;
    for (int32_t p = y * WIDTH + CENTRE_X; p < (y + 1) * WIDTH; ++p) {
        buffer[p] = static_cast<uint8_t>((buffer[table[p]] + buffer[p]) >> 1);
    }
}

void RowLeft(uint8_t* buffer, int32_t y) {
    const uint32_t* table = s_blur.table;
    for (int32_t p = y * WIDTH + CENTRE_X - 1; p >= y * WIDTH; --p) {
        buffer[p] = static_cast<uint8_t>((buffer[table[p]] + buffer[p]) >> 1);
    }
}

// The factor-2 blend of 16 pixels from x0 (a multiple of 16): dst[x] = (dst[x] + src[80 + x / 2])
// >> 1, where the sources lie outside the 16 pixels and hold their final values.
inline void Blend16(uint8_t* row, const uint8_t* sourceRow, int32_t x0) {
#if VORN_RADIAL_SSE2
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x0));
    const __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sourceRow + 80 + x0 / 2));
    const __m128i sources = _mm_unpacklo_epi8(half, half);  // each source serves two pixels
    // avg_epu8 rounds up; subtracting the low bit of a ^ b makes it the truncated average.
    const __m128i rounded = _mm_avg_epu8(pixels, sources);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(pixels, sources), _mm_set1_epi8(1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x0), _mm_sub_epi8(rounded, odd));
#else
    for (int32_t x = x0; x < x0 + 16; ++x) {
        row[x] = static_cast<uint8_t>((row[x] + sourceRow[80 + x / 2]) >> 1);
    }
#endif
}

// Rows 99 and 100 are their own source rows. Going outward, a group of 16 pixels may be done at
// once when all its sources lie in groups already done: to the right from x0 = 176, to the left
// from x0 = 128 down. The 16 pixels next to the centre on each side go one by one.
void CentreRowHalfway(uint8_t* buffer, int32_t y) {
    uint8_t* row = buffer + y * WIDTH;
    for (int32_t x = CENTRE_X; x < CENTRE_X + 16; ++x) {
        row[x] = static_cast<uint8_t>((row[x] + row[80 + x / 2]) >> 1);
    }
    for (int32_t x0 = CENTRE_X + 16; x0 < WIDTH; x0 += 16) Blend16(row, row, x0);
    for (int32_t x = CENTRE_X - 1; x >= CENTRE_X - 16; --x) {
        row[x] = static_cast<uint8_t>((row[x] + row[80 + x / 2]) >> 1);
    }
    for (int32_t x0 = CENTRE_X - 32; x0 >= 0; x0 -= 16) Blend16(row, row, x0);
}

// Every other row's source row is one already finished (rows 50 … 99 above, 100 … 149 below,
// nearer the centre), and the right and left halves read only their own halves, so the two
// passes of a row may run together and in any order within it.
void OuterRowHalfway(uint8_t* buffer, int32_t y) {
    uint8_t* row = buffer + y * WIDTH;
    const uint8_t* sourceRow = buffer + (CENTRE_Y + y) / 2 * WIDTH;
#if VORN_RADIAL_SSE2
    // 32 pixels from one 16-byte load of sources, which matches one earlier 16-byte store.
    const __m128i one = _mm_set1_epi8(1);
    for (int32_t x0 = 0; x0 < WIDTH; x0 += 32) {
        const __m128i sources = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceRow + 80 + x0 / 2));
        const __m128i low = _mm_unpacklo_epi8(sources, sources);
        const __m128i high = _mm_unpackhi_epi8(sources, sources);
        __m128i* out = reinterpret_cast<__m128i*>(row + x0);
        const __m128i a = _mm_loadu_si128(out);
        const __m128i b = _mm_loadu_si128(out + 1);
        _mm_storeu_si128(out, _mm_sub_epi8(_mm_avg_epu8(a, low), _mm_and_si128(_mm_xor_si128(a, low), one)));
        _mm_storeu_si128(out + 1, _mm_sub_epi8(_mm_avg_epu8(b, high), _mm_and_si128(_mm_xor_si128(b, high), one)));
    }
#else
    for (int32_t x0 = 0; x0 < WIDTH; x0 += 16) Blend16(row, sourceRow, x0);
#endif
}

}  // namespace

void RadialBlur_BuildTable(float factor) {
    const float k = 1.0f / factor;
    bool halfway = true;
    for (int32_t y = 0; y < HEIGHT; ++y) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            // A factor below 1 overshoots the centre and a factor of 0 gives no number at all;
            // such sources are kept on the screen rather than read outside the buffer.
            const int32_t sourceX = Clamp(Math_Truncate(static_cast<float>(CENTRE_X - x) * k + static_cast<float>(x)), 0, WIDTH - 1);
            const int32_t sourceY = Clamp(Math_Truncate(static_cast<float>(CENTRE_Y - y) * k + static_cast<float>(y)), 0, HEIGHT - 1);
            s_blur.table[y * WIDTH + x] = static_cast<uint32_t>(sourceY * WIDTH + sourceX);
            halfway = halfway && sourceX == (CENTRE_X + x) / 2 && sourceY == (CENTRE_Y + y) / 2;
        }
    }
    s_blur.halfway = halfway;
}

void RadialBlur_Apply(uint8_t* buffer) {
    if (s_blur.halfway) {
        CentreRowHalfway(buffer, CENTRE_Y - 1);
        for (int32_t y = CENTRE_Y - 2; y >= 1; --y) OuterRowHalfway(buffer, y);
        CentreRowHalfway(buffer, CENTRE_Y);
        for (int32_t y = CENTRE_Y + 1; y <= HEIGHT - 2; ++y) OuterRowHalfway(buffer, y);
        return;
    }
    for (int32_t y = CENTRE_Y - 1; y >= 1; --y) RowRight(buffer, y);
    for (int32_t y = CENTRE_Y - 1; y >= 1; --y) RowLeft(buffer, y);
    for (int32_t y = CENTRE_Y; y <= HEIGHT - 2; ++y) RowLeft(buffer, y);
    for (int32_t y = CENTRE_Y; y <= HEIGHT - 2; ++y) RowRight(buffer, y);
}
