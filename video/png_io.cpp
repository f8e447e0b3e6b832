// PNG reading and writing with libpng. Everything is encoded to or decoded from memory; the
// file functions only move bytes. libpng reports errors by longjmp, so every buffer that lives
// across a libpng call is reached through the context record, never through a local that
// setjmp could leave stale.
#include "video/png_io.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/mem.h"
#include "app/reason.h"

namespace {

struct PngContext {
    char message[200];
    // Decoding: the input and what has been allocated so far.
    const uint8_t* input;
    size_t inputSize;
    size_t inputPosition;
    uint8_t* pixels;
    png_bytep* rows;
    // Encoding: the growing output and the RGB row being converted.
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

void ReadFromMemory(png_structp png, png_bytep destination, png_size_t count) {
    PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (count > context->inputSize - context->inputPosition) png_error(png, "the file is cut short");
    std::memcpy(destination, context->input + context->inputPosition, count);
    context->inputPosition += count;
}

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

bool WriteWhole(const char* path, const uint8_t* data, uint32_t size, char* error, uint32_t errorSize) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return Reason_Fail(error, errorSize, "cannot create '%s': %s", path, std::strerror(errno));
    const bool written = std::fwrite(data, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) return Reason_Fail(error, errorSize, "cannot write '%s': %s", path, std::strerror(errno));
    return true;
}

}  // namespace

bool Png_ReadIndexedMemory(const uint8_t* data, uint32_t size, PngIndexed* out, char* error, uint32_t errorSize) {
    std::memset(out, 0, sizeof *out);
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return Reason_Fail(error, errorSize, "not a PNG file");
    PngContext context{};
    context.input = data;
    context.inputSize = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Reason_Fail(error, errorSize, "libpng could not start");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        Mem_Free(context.rows);
        Mem_Free(context.pixels);
        return Reason_Fail(error, errorSize, "%s", context.message);
    }
    png_set_read_fn(png, &context, ReadFromMemory);
    png_set_user_limits(png, 65535, 65535);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (colourType != PNG_COLOR_TYPE_PALETTE)
        png_error(png, "not an indexed PNG (it has no palette of its own; save it with 256 colours, indexed)");
    png_colorp colours = nullptr;
    int colourCount = 0;
    if (!png_get_PLTE(png, info, &colours, &colourCount) || colourCount < 1) png_error(png, "the PNG has no PLTE");
    if (bitDepth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width) png_error(png, "unexpected row layout");
    context.pixels = static_cast<uint8_t*>(Mem_Alloc(size_t(width) * height));
    context.rows = static_cast<png_bytep*>(Mem_Alloc(sizeof(png_bytep) * height));
    for (png_uint_32 y = 0; y < height; ++y) context.rows[y] = context.pixels + size_t(y) * width;
    png_read_image(png, context.rows);
    png_read_end(png, nullptr);

    out->width = width;
    out->height = height;
    out->pixels = context.pixels;
    out->paletteCount = uint32_t(colourCount > 256 ? 256 : colourCount);
    for (uint32_t i = 0; i < out->paletteCount; ++i) {
        out->palette[3 * i] = colours[i].red;
        out->palette[3 * i + 1] = colours[i].green;
        out->palette[3 * i + 2] = colours[i].blue;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    Mem_Free(context.rows);
    return true;
}

bool Png_ReadIndexed(const char* path, PngIndexed* out, char* error, uint32_t errorSize) {
    std::memset(out, 0, sizeof *out);
    FILE* file = std::fopen(path, "rb");
    if (!file) return Reason_Fail(error, errorSize, "cannot open '%s': %s", path, std::strerror(errno));
    uint8_t* data = nullptr;
    size_t size = 0, capacity = 0;
    for (;;) {
        if (size == capacity) {
            capacity = capacity ? capacity * 2 : 65536;
            if (capacity > 0xFFFFFFFFu) {
                std::fclose(file);
                Mem_Free(data);
                return Reason_Fail(error, errorSize, "'%s' is over 4 GiB", path);
            }
            data = static_cast<uint8_t*>(std::realloc(data, capacity));
        }
        const size_t got = std::fread(data + size, 1, capacity - size, file);
        size += got;
        if (got == 0) break;
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        Mem_Free(data);
        return Reason_Fail(error, errorSize, "cannot read '%s'", path);
    }
    char reason[200];
    const bool ok = Png_ReadIndexedMemory(data, uint32_t(size), out, reason, sizeof reason);
    Mem_Free(data);
    if (!ok) return Reason_Fail(error, errorSize, "'%s': %s", path, reason);
    return true;
}

void Png_FreeIndexed(PngIndexed* png) {
    Mem_Free(png->pixels);
    png->pixels = nullptr;
}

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
    const bool ok = WriteWhole(path, png, size, error, errorSize);
    Mem_Free(png);
    return ok;
}

bool Png_WriteRgb(const char* path, uint32_t width, uint32_t height, const uint32_t* pixels,
                  char* error, uint32_t errorSize) {
    uint32_t size = 0;
    uint8_t* png = Png_EncodeRgb(width, height, pixels, &size, error, errorSize);
    if (!png) return false;
    const bool ok = WriteWhole(path, png, size, error, errorSize);
    Mem_Free(png);
    return ok;
}
