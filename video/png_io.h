// Indexed PNG files written through libpng: the screenshots, the tools' exports and previews.
// A capture's frames have their own encoder (capture/png_pool.h); reading PNGs is only for the
// tools (content/png_read.h). Failures are false (or null) plus a reason naming what was wrong.
#pragma once
#include <cstdint>

// An 8-bit indexed PNG of width × height indices with a 256-entry PLTE of 8-bit components.
bool Png_WriteIndexed(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                      const uint8_t* palette, char* error = nullptr, uint32_t errorSize = 0);
// The same PNG into a new buffer (Mem_Free) of *size bytes; null plus a reason on failure.
uint8_t* Png_EncodeIndexed(uint32_t width, uint32_t height, const uint8_t* pixels, const uint8_t* palette,
                           uint32_t* size, char* error = nullptr, uint32_t errorSize = 0);

// libpng's error hooks, for this writer and the reader: give libpng a PngErrorText as its error
// pointer, and after its longjmp the text holds libpng's reason.
struct png_struct_def;
struct PngErrorText {
    char message[200];
};
void Png_OnError(png_struct_def* png, const char* message);  // keeps the reason, then longjmps
void Png_OnWarning(png_struct_def* png, const char* message);  // warnings are ignored
