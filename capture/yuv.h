// Palettised frames to YUV 4:2:0 at the output size, the form the video encoder takes as it is.
//
// Each palette entry is turned into Y, Cb, Cr once per frame (BT.709 matrix, limited range, as
// the encoder is told); each pixel becomes a scaleX × scaleY block of its Y, and each 2 × 2
// block of output pixels one Cb and one Cr: the pixel's own values when both scales are even
// (exact), the rounded mean of the four pixels it covers otherwise. The planes follow each
// other: Y (width × scaleX by height × scaleY), then Cb, then Cr (a quarter of that each).
// An archive takes the colours themselves instead: Yuv_RgbFromIndexed.
//
//   std::vector<uint8_t> yuv(Yuv_FrameBytes(320, 200, 2, 2));
//   Yuv_FromIndexed(indices, 320, 200, Video_GetPackedPalette(), 2, 2, yuv.data());
#pragma once
#include <cstdint>

uint64_t Yuv_FrameBytes(int32_t width, int32_t height, int32_t scaleX, int32_t scaleY);  // the three planes at width × scaleX by height × scaleY
// width and height even; scales ≥ 1; out holds Yuv_FrameBytes.
void Yuv_FromIndexed(const uint8_t* indices, int32_t width, int32_t height, const uint32_t* packedPalette,
                     int32_t scaleX, int32_t scaleY, uint8_t* out);
// The packed 0x00RRGGBB colour of each pixel (bytes B, G, R, 0: ffmpeg's "bgr0"), each pixel a
// scaleX × scaleY block; out holds width × scaleX × height × scaleY words.
void Yuv_RgbFromIndexed(const uint8_t* indices, int32_t width, int32_t height, const uint32_t* packedPalette,
                        int32_t scaleX, int32_t scaleY, uint32_t* out);

// For tests: no other module of the program calls these.
void Yuv_FromPacked(uint32_t rgb, uint8_t* y, uint8_t* cb, uint8_t* cr);  // one 0x00RRGGBB colour, rounded
