// Windows icon files (".ico"): the program's icon at several sizes, for the resource of
// vorn.exe. An image of 256 px is stored as a PNG, the smaller ones as 32-bit bitmaps (every
// Windows reads those), all opaque.
//
//   const IconFileImage images[2] = {{16, pixels16}, {256, pixels256}};
//   uint8_t* file = IconFile_Build(images, 2, palette8, &size, reason, sizeof reason);
//   ... File_WriteWhole(path, file, size, ...); Mem_Free(file);
#pragma once
#include <cstdint>

struct IconFileImage {
    int32_t side;           // 1 … 256
    const uint8_t* pixels;  // side × side palette indices, rows from the top
};

// The icon file of count images (1 … 16) over one palette of 256 8-bit red, green, blue
// entries, in a new buffer (Mem_Free) of *size bytes; null plus a reason on failure.
uint8_t* IconFile_Build(const IconFileImage* images, int32_t count, const uint8_t* palette8, uint32_t* size,
                        char* error, uint32_t errorSize);
