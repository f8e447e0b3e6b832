// PNG pictures read through libpng, for the tools (vorn-image build, the tests): the program
// itself never reads a PNG. Writing is the engine's, in video/png_io.h.
//
// Png_ReadIndexed reads a palette PNG as one byte per pixel whatever its bit depth, with its
// PLTE as 8-bit red, green, blue; Png_ReadRgb reads any PNG as red, green, blue. Pictures are
// at most 65535 × 65535 pixels. Failures are false plus a reason naming what was wrong;
// nothing is left allocated then.
//
//   PngIndexed png;
//   if (!Png_ReadIndexed("title.png", &png, error, sizeof error)) fail(error);
//   ... png.pixels[y * png.width + x] ...
//   Png_FreeIndexed(&png);
#pragma once
#include <cstdint>

struct PngIndexed {
    uint32_t width;
    uint32_t height;
    uint8_t* pixels;           // width × height indices, rows from the top (Mem_Alloc; Png_FreeIndexed)
    uint32_t paletteCount;     // PLTE entries, 1 … 256
    uint8_t palette[768];      // 8-bit red, green, blue; entries past paletteCount are 0
};

bool Png_ReadIndexed(const char* path, PngIndexed* out, char* error, uint32_t errorSize);  // the reason names the path
bool Png_ReadIndexedMemory(const uint8_t* data, uint32_t size, PngIndexed* out, char* error, uint32_t errorSize);
void Png_FreeIndexed(PngIndexed* png);     // releases the pixels; the struct may be reused

// Any PNG (indexed, grey, true colour, 1 to 16 bits) as 8-bit red, green, blue: palettes
// expanded, grey widened, 16 bits cut to 8, transparency dropped.
struct PngRgb {
    uint32_t width;
    uint32_t height;
    uint8_t* pixels;           // width × height × 3 bytes, rows from the top (Mem_Alloc; Png_FreeRgb)
};

bool Png_ReadRgb(const char* path, PngRgb* out, char* error, uint32_t errorSize);  // the reason names the path
void Png_FreeRgb(PngRgb* png);             // releases the pixels; the struct may be reused
