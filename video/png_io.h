// PNG files written through libpng: 8-bit indexed pictures (frame capture, screenshots, the
// tools' exports and previews) and 24-bit RGB. Reading PNGs is only for the tools: it lives in
// content/png_read.h. Failures are false (or null) plus a reason naming what was wrong.
#pragma once
#include <cstdint>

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
