// PNG files through libpng: indexed pictures in and out (vorn-image, the picture previews) and
// 24-bit RGB out (frame capture).
//
// Indexed pictures are read as one byte per pixel whatever their bit depth, with their PLTE
// as 8-bit red, green, blue; only palette PNGs are accepted. Failures are false plus a reason
// naming what was wrong; nothing is left allocated then.
#pragma once
#include <cstdint>

struct PngIndexed {
    uint32_t width;
    uint32_t height;
    uint8_t* pixels;           // width × height indices, rows from the top (Mem_Alloc; Png_FreeIndexed)
    uint32_t paletteCount;     // PLTE entries, 1 … 256
    uint8_t palette[768];      // 8-bit red, green, blue; entries past paletteCount are 0
};

bool Png_ReadIndexed(const char* path, PngIndexed* out, char* error, uint32_t errorSize);
bool Png_ReadIndexedMemory(const uint8_t* data, uint32_t size, PngIndexed* out, char* error, uint32_t errorSize);
void Png_FreeIndexed(PngIndexed* png);     // releases the pixels; the struct may be reused

// An 8-bit indexed PNG of width × height indices with a 256-entry PLTE of 8-bit components.
bool Png_WriteIndexed(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                      const uint8_t* palette, char* error = nullptr, uint32_t errorSize = 0);
// A 24-bit RGB PNG of width × height 0x00RRGGBB pixels, rows from the top.
bool Png_WriteRgb(const char* path, uint32_t width, uint32_t height, const uint32_t* pixels,
                  char* error = nullptr, uint32_t errorSize = 0);
// The same PNG into a new buffer (Mem_Free) of *size bytes; null plus a reason on failure.
uint8_t* Png_EncodeRgb(uint32_t width, uint32_t height, const uint32_t* pixels, uint32_t* size,
                       char* error = nullptr, uint32_t errorSize = 0);
uint8_t* Png_EncodeIndexed(uint32_t width, uint32_t height, const uint8_t* pixels, const uint8_t* palette,
                           uint32_t* size, char* error = nullptr, uint32_t errorSize = 0);
