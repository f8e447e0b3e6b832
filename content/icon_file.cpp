/*
 * Packs several square palette images into one icon file in memory. Each image is first encoded
 * into its own byte vector, as a PNG at 256 pixels and as a bitmap below that. Only then are the
 * sizes known, so the total is summed, one buffer is allocated, and the directory, its entries and
 * the image data are written in the same order. The caller owns the returned buffer.
 */
#include "content/icon_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/mem.h"
#include "video/png_io.h"

namespace {

const uint32_t kDirectoryBytes = 6, kEntryBytes = 16, kBitmapHeaderBytes = 40;

void Fail(char* error, uint32_t errorSize, const char* text) {
    if (error && errorSize) std::snprintf(error, errorSize, "%s", text);
}

// A 32-bit bitmap as an icon keeps it: the header with twice the height (the colour rows, then
// the transparency mask), rows from the bottom, blue-green-red-alpha, then the mask of 1 bit per
// pixel (all 0: opaque), each row padded to 4 bytes.
std::vector<uint8_t> Bitmap(const IconFileImage& image, const uint8_t* palette8) {
    // A mask row takes one bit per pixel, rounded up to whole 32-bit words: side 48 needs 6 bytes,
    // and (48 + 31) / 32 = 2 words gives 8.
    const uint32_t side = uint32_t(image.side), maskRow = ((side + 31) / 32) * 4;
    // The zero fill supplies the whole opaque mask and the header fields not set below, so neither
    // is written again.
    std::vector<uint8_t> out(kBitmapHeaderBytes + side * side * 4 + maskRow * side, 0);
    uint8_t* h = out.data();
    Bytes_WriteU32(h, kBitmapHeaderBytes);
    Bytes_WriteU32(h + 4, side);
    Bytes_WriteU32(h + 8, side * 2);
    Bytes_WriteU16(h + 12, 1);   // planes
    Bytes_WriteU16(h + 14, 32);  // bits per pixel
    Bytes_WriteU32(h + 20, side * side * 4 + maskRow * side);
    uint8_t* pixel = h + kBitmapHeaderBytes;
    for (uint32_t row = 0; row < side; ++row) {
        // Rows are flipped here: for side 16, output row 0 reads source row 15.
        const uint8_t* source = image.pixels + size_t(side - 1 - row) * side;
        for (uint32_t x = 0; x < side; ++x, pixel += 4) {
            const uint8_t* rgb = palette8 + 3 * source[x];
            pixel[0] = rgb[2];
            pixel[1] = rgb[1];
            pixel[2] = rgb[0];
            pixel[3] = 255;
        }
    }
    return out;
}

}  // namespace

uint8_t* IconFile_Build(const IconFileImage* images, int32_t count, const uint8_t* palette8, uint32_t* size,
                        char* error, uint32_t errorSize) {
    if (count < 1 || count > 16) {
        Fail(error, errorSize, "an icon file holds 1 to 16 images");
        return nullptr;
    }
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const IconFileImage& image = images[i];
        if (image.side < 1 || image.side > 256 || !image.pixels) {
            Fail(error, errorSize, "an icon's side is 1 to 256 pixels");
            return nullptr;
        }
        if (image.side == 256) {
            uint32_t pngSize = 0;
            uint8_t* png = Png_EncodeIndexed(256, 256, image.pixels, palette8, &pngSize, error, errorSize);
            if (!png) return nullptr;
            // Copying into the vector lets the encoder's buffer go at once, so a failure on a
            // later image leaves nothing to release.
            data[size_t(i)].assign(png, png + pngSize);
            Mem_Free(png);
        } else {
            data[size_t(i)] = Bitmap(image, palette8);
        }
    }
    uint32_t total = kDirectoryBytes + kEntryBytes * uint32_t(count);
    for (const std::vector<uint8_t>& d : data) total += uint32_t(d.size());
    uint8_t* file = static_cast<uint8_t*>(Mem_Alloc(total));
    if (!file) {
        Fail(error, errorSize, "out of memory for the icon file");
        return nullptr;
    }
    // Only the directory and entries need clearing, which leaves their unset bytes 0; the copies
    // below fill the rest exactly.
    std::memset(file, 0, kDirectoryBytes + kEntryBytes * uint32_t(count));
    Bytes_WriteU16(file + 2, 1);  // an icon, not a cursor
    Bytes_WriteU16(file + 4, uint32_t(count));
    // Offsets count from the start of the file: with two images the first lies at 6 + 2 * 16 = 38.
    uint32_t offset = kDirectoryBytes + kEntryBytes * uint32_t(count);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* entry = file + kDirectoryBytes + kEntryBytes * uint32_t(i);
        entry[0] = uint8_t(images[i].side & 0xFF);  // 256 is written as 0
        entry[1] = uint8_t(images[i].side & 0xFF);
        Bytes_WriteU16(entry + 4, 1);
        Bytes_WriteU16(entry + 6, 32);
        Bytes_WriteU32(entry + 8, uint32_t(data[size_t(i)].size()));
        Bytes_WriteU32(entry + 12, offset);
        std::memcpy(file + offset, data[size_t(i)].data(), data[size_t(i)].size());
        offset += uint32_t(data[size_t(i)].size());
    }
    *size = total;
    return file;
}
