// PNG writing with libpng. Everything is encoded into memory; the file functions only move
// bytes. libpng reports errors by longjmp, so every buffer that lives
// across a libpng call is reached through the context record, never through a local that
// setjmp could leave stale.
#include "video/png_io.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/file.h"
#include "app/mem.h"
#include "app/reason.h"

namespace {

struct PngContext {
    char message[200];
    // The growing output and the RGB row being converted.
    uint8_t* output;
    size_t outputSize;
    size_t outputCapacity;
    uint8_t* rgbRow;
};

void OnError(png_structp png, png_const_charp message) {
    PngContext* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void WriteToMemory(png_structp png, png_bytep source, png_size_t count) {
    PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (count > context->outputCapacity - context->outputSize) {
        size_t capacity = context->outputCapacity ? context->outputCapacity * 2 : 65536;
        while (capacity - context->outputSize < count) capacity *= 2;
        // Same heap as Mem_Alloc, so the caller releases the result with Mem_Free.
        void* grown = std::realloc(context->output, capacity);
        if (!grown) png_error(png, "out of memory");
        context->output = static_cast<uint8_t*>(grown);
        context->outputCapacity = capacity;
    }
    std::memcpy(context->output + context->outputSize, source, count);
    context->outputSize += count;
}

void FlushNothing(png_structp) {}

// One encoder for both kinds: indexed when palette is given (8-bit indices), else RGB.
uint8_t* Encode(uint32_t width, uint32_t height, const uint8_t* indices, const uint8_t* palette,
                const uint32_t* rgb, uint32_t* size, char* error, uint32_t errorSize) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        Reason_Fail(error, errorSize, "a PNG cannot be %u x %u pixels", width, height);
        return nullptr;
    }
    PngContext context{};
    if (rgb) context.rgbRow = static_cast<uint8_t*>(Mem_Alloc(size_t(width) * 3));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        Mem_Free(context.rgbRow);
        Reason_Fail(error, errorSize, "libpng could not start");
        return nullptr;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        Mem_Free(context.rgbRow);
        Mem_Free(context.output);
        Reason_Fail(error, errorSize, "%s", context.message);
        return nullptr;
    }
    png_set_write_fn(png, &context, WriteToMemory, FlushNothing);
    png_set_IHDR(png, info, width, height, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_color colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = png_color{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
        png_set_PLTE(png, info, colours, 256);
    } else {
        // Capture writes a frame at a time; speed matters more than the last few per cent.
        png_set_compression_level(png, 3);
    }
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        if (palette) {
            png_write_row(png, const_cast<png_bytep>(indices + size_t(y) * width));
        } else {
            const uint32_t* source = rgb + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x) {
                context.rgbRow[3 * x] = uint8_t(source[x] >> 16);
                context.rgbRow[3 * x + 1] = uint8_t(source[x] >> 8);
                context.rgbRow[3 * x + 2] = uint8_t(source[x]);
            }
            png_write_row(png, context.rgbRow);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    Mem_Free(context.rgbRow);
    if (context.outputSize > 0xFFFFFFFFu) {
        Mem_Free(context.output);
        Reason_Fail(error, errorSize, "the PNG would be over 4 GiB");
        return nullptr;
    }
    *size = uint32_t(context.outputSize);
    return context.output;
}

}  // namespace

uint8_t* Png_EncodeIndexed(uint32_t width, uint32_t height, const uint8_t* pixels, const uint8_t* palette,
                           uint32_t* size, char* error, uint32_t errorSize) {
    if (!pixels || !palette) {
        Reason_Fail(error, errorSize, "no pixels or no palette to write");
        return nullptr;
    }
    return Encode(width, height, pixels, palette, nullptr, size, error, errorSize);
}

uint8_t* Png_EncodeRgb(uint32_t width, uint32_t height, const uint32_t* pixels, uint32_t* size,
                       char* error, uint32_t errorSize) {
    if (!pixels) {
        Reason_Fail(error, errorSize, "no pixels to write");
        return nullptr;
    }
    return Encode(width, height, nullptr, nullptr, pixels, size, error, errorSize);
}

bool Png_WriteIndexed(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                      const uint8_t* palette, char* error, uint32_t errorSize) {
    uint32_t size = 0;
    uint8_t* png = Png_EncodeIndexed(width, height, pixels, palette, &size, error, errorSize);
    if (!png) return false;
    const bool ok = File_WriteWhole(path, png, size, error, errorSize);
    Mem_Free(png);
    return ok;
}

bool Png_WriteRgb(const char* path, uint32_t width, uint32_t height, const uint32_t* pixels,
                  char* error, uint32_t errorSize) {
    uint32_t size = 0;
    uint8_t* png = Png_EncodeRgb(width, height, pixels, &size, error, errorSize);
    if (!png) return false;
    const bool ok = File_WriteWhole(path, png, size, error, errorSize);
    Mem_Free(png);
    return ok;
}
