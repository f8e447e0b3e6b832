// Our own nearest-neighbour stretch for the window-surface presentation.
#include <algorithm>
#include <cstring>

#include "quarn/quarn.h"

namespace {
// One picture row from one source row: out[x] = in[x's centre], for the first `columns` of a
// row `pictureWidth` wide.
void ExpandRow(const uint32_t* in, int32_t width, uint32_t* out, int32_t columns, int32_t pictureWidth) {
    if (pictureWidth == width) {
        std::memcpy(out, in, static_cast<size_t>(columns) * 4);
        return;
    }
    if (pictureWidth % width == 0) {
        // An integer factor: whole runs of one pixel, the common case (every windowed scale).
        const int32_t factor = pictureWidth / width;
        int32_t x = 0;
        if (factor == 2) {
            for (; x + 2 <= columns; x += 2) out[x] = out[x + 1] = in[x >> 1];
        } else {
            for (int32_t sx = 0; x + factor <= columns; ++sx)
                for (int32_t i = 0; i < factor; ++i) out[x++] = in[sx];
        }
        for (; x < columns; ++x) out[x] = in[x / factor];
        return;
    }
    // The source column under the centre of column x is (2x + 1) × width / (2 × pictureWidth),
    // stepped without a division per pixel.
    const int64_t denominator = 2 * static_cast<int64_t>(pictureWidth);
    const int64_t step = 2 * static_cast<int64_t>(width);
    int64_t remainder = width;
    int32_t sx = 0;
    while (remainder >= denominator) remainder -= denominator, ++sx;
    for (int32_t x = 0; x < columns; ++x) {
        out[x] = in[sx];
        remainder += step;
        while (remainder >= denominator) remainder -= denominator, ++sx;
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
        ExpandRow(source + static_cast<size_t>(sy) * static_cast<size_t>(width), width, out, columns, pictureWidth);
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

}  // namespace Quarn
