// Palette to YUV 4:2:0 with nearest-neighbour scaling, straight into the encoder's planes.
#include "capture/yuv.h"

#include <cstring>

namespace {
// One source row through a table, each value repeated n times: constant small n unrolls into
// plain stores, where a memset call per pixel would cost a hundred times a copy.
template <int N>
void ExpandFixed(const uint8_t* src, int32_t width, const uint8_t* table, uint8_t* out) {
    for (int32_t x = 0; x < width; ++x, out += N) {
        const uint8_t v = table[src[x]];
        for (int k = 0; k < N; ++k) out[k] = v;
    }
}

// Serves both plane kinds: n is scaleX for luma and scaleX / 2 for chroma, so a scale of 2 reaches
// case 1 for its chroma rows. Writes width × n bytes at out; a factor of 5 or more takes the
// memset path, where each run is longer.
void Expand(const uint8_t* src, int32_t width, const uint8_t* table, int32_t n, uint8_t* out) {
    switch (n) {
    case 1: ExpandFixed<1>(src, width, table, out); break;
    case 2: ExpandFixed<2>(src, width, table, out); break;
    case 3: ExpandFixed<3>(src, width, table, out); break;
    case 4: ExpandFixed<4>(src, width, table, out); break;
    default:
        for (int32_t x = 0; x < width; ++x, out += n) std::memset(out, table[src[x]], size_t(n));
    }
}
}  // namespace

uint64_t Yuv_FrameBytes(int32_t width, int32_t height, int32_t scaleX, int32_t scaleY) {
    // 64 bits: a large scale must not wrap into a small buffer.
    const uint64_t luma = uint64_t(width) * uint64_t(scaleX) * uint64_t(height) * uint64_t(scaleY);
    // The two chroma planes are a quarter of the luma each, so half together: 320 × 200 at 2 × 2
    // gives 256000 + 128000 = 384000 bytes.
    return luma + luma / 2;
}

void Yuv_FromPacked(uint32_t rgb, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const double r = double((rgb >> 16) & 255), g = double((rgb >> 8) & 255), b = double(rgb & 255);
    // The chroma divisors below follow from these weights: 1.8556 is 2 × (1 - 0.0722) and 1.5748
    // is 2 × (1 - 0.2126), which keeps Cb and Cr within 16 to 240. Pure red 0xFF0000 has luma 54.2
    // and comes out as Y 63, Cb 102, Cr 240. No value is negative, so adding 0.5 and truncating
    // rounds to nearest.
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double yv = 16.0 + 219.0 * luma / 255.0;
    const double cbv = 128.0 + 224.0 * (b - luma) / (1.8556 * 255.0);
    const double crv = 128.0 + 224.0 * (r - luma) / (1.5748 * 255.0);
    *y = uint8_t(int(yv + 0.5));
    *cb = uint8_t(int(cbv + 0.5));
    *cr = uint8_t(int(crv + 0.5));
}

void Yuv_FromIndexed(const uint8_t* indices, int32_t width, int32_t height, const uint32_t* packedPalette,
                     int32_t scaleX, int32_t scaleY, uint8_t* out) {
    uint8_t ly[256], lcb[256], lcr[256];
    // All 256 entries are read, whether or not a pixel uses them, so the palette must be full
    // length.
    for (int i = 0; i < 256; ++i) Yuv_FromPacked(packedPalette[i], &ly[i], &lcb[i], &lcr[i]);
    const int32_t outWidth = width * scaleX, outHeight = height * scaleY;
    uint8_t* yPlane = out;
    uint8_t* cbPlane = out + size_t(outWidth) * outHeight;
    uint8_t* crPlane = cbPlane + size_t(outWidth / 2) * (outHeight / 2);

    // Luma: one scaled row per source row, repeated scaleY times.
    for (int32_t sy = 0; sy < height; ++sy) {
        const uint8_t* src = indices + size_t(sy) * width;
        uint8_t* row = yPlane + size_t(sy) * scaleY * outWidth;
        Expand(src, width, ly, scaleX, row);
        for (int32_t r = 1; r < scaleY; ++r) std::memcpy(row + size_t(r) * outWidth, row, size_t(outWidth));
    }

    const int32_t cw = outWidth / 2, ch = outHeight / 2;
    // At 2 × 2 both halves are 1 and each chroma plane has the source's own size, one sample per
    // pixel. One odd scale is enough to need the averaging below.
    if (scaleX % 2 == 0 && scaleY % 2 == 0) {
        // Every 2 × 2 block lies inside one pixel: its own chroma, exactly.
        const int32_t halfX = scaleX / 2, halfY = scaleY / 2;
        for (int32_t sy = 0; sy < height; ++sy) {
            const uint8_t* src = indices + size_t(sy) * width;
            uint8_t* cbRow = cbPlane + size_t(sy) * halfY * cw;
            uint8_t* crRow = crPlane + size_t(sy) * halfY * cw;
            Expand(src, width, lcb, halfX, cbRow);
            Expand(src, width, lcr, halfX, crRow);
            for (int32_t r = 1; r < halfY; ++r) {
                std::memcpy(cbRow + size_t(r) * cw, cbRow, size_t(cw));
                std::memcpy(crRow + size_t(r) * cw, crRow, size_t(cw));
            }
        }
        return;
    }
    for (int32_t cy = 0; cy < ch; ++cy) {
        // Output rows 2cy and 2cy + 1 divided by the scale give their source rows; columns work
        // alike. With scaleX 3, cx = 1 covers output columns 2 and 3, which are source pixels 0
        // and 1. Even width and height keep the second index inside the source.
        const uint8_t* row0 = indices + size_t(2 * cy / scaleY) * width;
        const uint8_t* row1 = indices + size_t((2 * cy + 1) / scaleY) * width;
        for (int32_t cx = 0; cx < cw; ++cx) {
            const int32_t x0 = 2 * cx / scaleX, x1 = (2 * cx + 1) / scaleX;
            const uint8_t a = row0[x0], b = row0[x1], c = row1[x0], d = row1[x1];
            // The sum is taken in int, so four bytes cannot overflow; the 2 rounds to nearest:
            // 100, 100, 101, 101 give 404 / 4 = 101.
            cbPlane[size_t(cy) * cw + cx] = uint8_t((lcb[a] + lcb[b] + lcb[c] + lcb[d] + 2) / 4);
            crPlane[size_t(cy) * cw + cx] = uint8_t((lcr[a] + lcr[b] + lcr[c] + lcr[d] + 2) / 4);
        }
    }
}

void Yuv_RgbFromIndexed(const uint8_t* indices, int32_t width, int32_t height, const uint32_t* packedPalette,
                        int32_t scaleX, int32_t scaleY, uint32_t* out) {
    const int32_t outWidth = width * scaleX;
    for (int32_t sy = 0; sy < height; ++sy) {
        const uint8_t* src = indices + size_t(sy) * width;
        uint32_t* row = out + size_t(sy) * scaleY * outWidth;
        for (int32_t x = 0; x < width; ++x)
            for (int32_t k = 0; k < scaleX; ++k) row[x * scaleX + k] = packedPalette[src[x]] & 0xFFFFFFu;
        // Row offsets count 32-bit words, but memcpy takes bytes, hence the × 4.
        for (int32_t r = 1; r < scaleY; ++r) std::memcpy(row + size_t(r) * outWidth, row, size_t(outWidth) * 4);
    }
}
