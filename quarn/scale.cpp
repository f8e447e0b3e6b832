// Our own nearest-neighbour stretch for the window-surface presentation.
#include <algorithm>
#include <cstring>

#include "quarn/quarn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
enum { kMaxMappedColumns = 16384 };

// The source column under the centre of column x is (2x + 1) × width / (2 × pictureWidth),
// stepped without a division per column.
void FirstColumn(int32_t width, int32_t pictureWidth, int32_t* sx, int64_t* remainder) {
    *sx = 0;
    *remainder = width;
    while (*remainder >= 2 * static_cast<int64_t>(pictureWidth)) *remainder -= 2 * static_cast<int64_t>(pictureWidth), ++*sx;
}
void NextColumn(int32_t width, int32_t pictureWidth, int32_t* sx, int64_t* remainder) {
    *remainder += 2 * static_cast<int64_t>(width);
    while (*remainder >= 2 * static_cast<int64_t>(pictureWidth)) *remainder -= 2 * static_cast<int64_t>(pictureWidth), ++*sx;
}

// One picture row from one source row: out[x] = in[x's centre], for the first `columns` of a
// row `pictureWidth` wide.
void ExpandRow(const uint32_t* in, int32_t width, uint32_t* out, int32_t columns, int32_t pictureWidth,
               const uint16_t* map) {
    if (pictureWidth == width) {
        std::memcpy(out, in, static_cast<size_t>(columns) * 4);
        return;
    }
    if (pictureWidth % width == 0) {
        // An integer factor: whole runs of one pixel, the common case (every windowed scale).
        const int32_t factor = pictureWidth / width;
        int32_t x = 0;
#if defined(__SSE2__)
        if (factor == 2) {
            // Four source pixels make eight: each one twice, side by side.
            for (; x + 8 <= columns; x += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (x >> 1)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi32(v, v));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi32(v, v));
            }
        } else if (factor == 3) {
            // A run of three is one store of four; the next run overwrites the fourth.
            for (int32_t sx = 0; x + 4 <= columns; ++sx, x += 3)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_set1_epi32(static_cast<int>(in[sx])));
        } else if (factor >= 4 && factor <= 8) {
            // One run of 4 to 8 alike pixels is two stores, the second overlapping the first.
            for (int32_t sx = 0; x + factor <= columns; ++sx, x += factor) {
                const __m128i v = _mm_set1_epi32(static_cast<int>(in[sx]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + factor - 4), v);
            }
        }
#endif
        if (factor == 2) {
            for (; x + 2 <= columns; x += 2) out[x] = out[x + 1] = in[x >> 1];
        } else {
            for (int32_t sx = x / factor; x + factor <= columns; ++sx)
                for (int32_t i = 0; i < factor; ++i) out[x++] = in[sx];
        }
        for (; x < columns; ++x) out[x] = in[x / factor];
        return;
    }
    if (map) {
        for (int32_t x = 0; x < columns; ++x) out[x] = in[map[x]];
        return;
    }
    // No room for a map (a picture wider than any screen): the same columns, stepped.
    int32_t sx = 0;
    int64_t remainder = 0;
    FirstColumn(width, pictureWidth, &sx, &remainder);
    for (int32_t x = 0; x < columns; ++x) {
        out[x] = in[sx];
        NextColumn(width, pictureWidth, &sx, &remainder);
    }
}
}  // namespace

namespace Quarn {

void ScaleNearest(const uint32_t* source, int32_t width, int32_t height, uint32_t* target, int32_t pitch,
                  int32_t targetWidth, int32_t targetHeight, int32_t pictureWidth, int32_t pictureHeight,
                  int32_t offsetY) {
    if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return;
    const int32_t columns = std::min(pictureWidth, targetWidth);
    const int32_t firstRow = std::max<int32_t>(0, offsetY);
    const int64_t endRow = std::min<int64_t>(targetHeight, static_cast<int64_t>(offsetY) + pictureHeight);
    if (columns <= 0) return;
    // A fraction of a scale (a screen that is no multiple of the frame): the source column of
    // each picture column, worked out once for all rows.
    uint16_t mapStorage[kMaxMappedColumns];
    const uint16_t* map = nullptr;
    if (pictureWidth % width != 0 && columns <= kMaxMappedColumns && width <= 65536) {
        int32_t sx = 0;
        int64_t remainder = 0;
        FirstColumn(width, pictureWidth, &sx, &remainder);
        for (int32_t x = 0; x < columns; ++x) {
            mapStorage[x] = static_cast<uint16_t>(sx);
            NextColumn(width, pictureWidth, &sx, &remainder);
        }
        map = mapStorage;
    }
    int32_t previousSource = -1;
    const uint32_t* previousRow = nullptr;
    for (int32_t y = firstRow; y < endRow; ++y) {
        const int64_t py = y - static_cast<int64_t>(offsetY);
        const int32_t sy = static_cast<int32_t>((2 * py + 1) * height / (2 * static_cast<int64_t>(pictureHeight)));
        uint32_t* out = target + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        if (sy == previousSource) {
            // The rows a source row spans are all alike: copy the one just made.
            std::memcpy(out, previousRow, static_cast<size_t>(columns) * 4);
            continue;
        }
        ExpandRow(source + static_cast<size_t>(sy) * static_cast<size_t>(width), width, out, columns, pictureWidth,
                  map);
        previousSource = sy;
        previousRow = out;
    }
}

void FillOutsidePicture(uint32_t* target, int32_t pitch, int32_t targetWidth, int32_t targetHeight,
                        int32_t pictureWidth, int32_t pictureHeight, int32_t offsetY, uint32_t colour) {
    const int64_t top = offsetY, bottom = static_cast<int64_t>(offsetY) + pictureHeight;
    const int32_t right = std::max(0, std::min(pictureWidth, targetWidth));
    for (int32_t y = 0; y < targetHeight; ++y) {
        uint32_t* row = target + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        const bool inside = y >= top && y < bottom;
        std::fill(row + (inside ? right : 0), row + targetWidth, colour);
    }
}

void SwapRedBlue(uint32_t* target, int32_t pitch, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = target + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = row[x];
            row[x] = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        }
    }
}

bool CopyToCanvas(const uint32_t* source, uint32_t* target, int32_t count) {
    uint32_t changed = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = source[i];
        const uint32_t c = 0xFF000000u | (v & 0x0000FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        changed |= c ^ target[i];
        target[i] = c;
    }
    return changed != 0;
}

}  // namespace Quarn
