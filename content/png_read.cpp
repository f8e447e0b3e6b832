// PNG reading with libpng (indexed, or any PNG as red, green, blue), from memory; the file form only reads the bytes first.
// libpng reports errors by longjmp, so every buffer that lives across a libpng call is reached
// through the context record, never through a local that setjmp could leave stale.
#include "content/png_read.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "base/file.h"
#include "base/mem.h"
#include "base/reason.h"
#include "video/png_io.h"

namespace {

struct ReadContext {
    PngErrorText failure;  // libpng's error pointer
    const uint8_t* input;
    size_t inputSize;
    size_t inputPosition;
    uint8_t* pixels;   // what has been allocated so far
    png_bytep* rows;
};

void ReadFromMemory(png_structp png, png_bytep destination, png_size_t count) {
    ReadContext* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    if (count > context->inputSize - context->inputPosition) png_error(png, "the file is cut short");
    std::memcpy(destination, context->input + context->inputPosition, count);
    context->inputPosition += count;
}

}  // namespace

namespace {
// Reads the picture as one index a pixel (an indexed PNG only, its PLTE into palette/count) or,
// with rgb, as 8-bit red, green, blue a pixel from any PNG. Returns the pixels (Mem_Alloc) or
// null plus a reason.
uint8_t* ReadMemory(const uint8_t* data, uint32_t size, bool rgb, uint32_t* outWidth, uint32_t* outHeight,
                    uint8_t* palette, uint32_t* paletteCount, char* error, uint32_t errorSize) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        Reason_Fail(error, errorSize, "not a PNG file");
        return nullptr;
    }
    ReadContext context{};
    context.input = data;
    context.inputSize = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context.failure, Png_OnError, Png_OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        Reason_Fail(error, errorSize, "libpng could not start");
        return nullptr;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        Mem_Free(context.rows);
        Mem_Free(context.pixels);
        Reason_Fail(error, errorSize, "%s", context.failure.message);
        return nullptr;
    }
    png_set_read_fn(png, &context, ReadFromMemory);
    png_set_user_limits(png, 65535, 65535);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    const size_t channels = rgb ? 3 : 1;
    if (rgb) {
        // Palettes expanded, grey widened, 16 bits cut to 8, transparency dropped.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
    } else {
        if (colourType != PNG_COLOR_TYPE_PALETTE)
            png_error(png, "not an indexed PNG (it has no palette of its own; save it with 256 colours, indexed)");
        png_colorp colours = nullptr;
        int colourCount = 0;
        if (!png_get_PLTE(png, info, &colours, &colourCount) || colourCount < 1) png_error(png, "the PNG has no PLTE");
        *paletteCount = uint32_t(colourCount > 256 ? 256 : colourCount);
        for (uint32_t i = 0; i < *paletteCount; ++i) {
            palette[3 * i] = colours[i].red;
            palette[3 * i + 1] = colours[i].green;
            palette[3 * i + 2] = colours[i].blue;
        }
        if (bitDepth < 8) png_set_packing(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width * channels) png_error(png, "unexpected row layout");
    context.pixels = static_cast<uint8_t*>(Mem_Alloc(size_t(width) * height * channels));
    context.rows = static_cast<png_bytep*>(Mem_Alloc(sizeof(png_bytep) * height));
    if (!context.pixels || !context.rows) png_error(png, "out of memory for the picture");
    for (png_uint_32 y = 0; y < height; ++y) context.rows[y] = context.pixels + size_t(y) * width * channels;
    png_read_image(png, context.rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    Mem_Free(context.rows);
    *outWidth = width;
    *outHeight = height;
    return context.pixels;
}

// The file's bytes through ReadMemory; the reason names the path.
uint8_t* ReadFile(const char* path, bool rgb, uint32_t* width, uint32_t* height, uint8_t* palette,
                  uint32_t* paletteCount, char* error, uint32_t errorSize) {
    char reason[200];
    uint32_t size = 0;
    uint8_t* data = File_ReadWhole(path, &size, reason, sizeof reason);
    if (!data) {
        Reason_Fail(error, errorSize, "cannot read '%s': %s", path, reason);
        return nullptr;
    }
    uint8_t* pixels = ReadMemory(data, size, rgb, width, height, palette, paletteCount, reason, sizeof reason);
    Mem_Free(data);
    if (!pixels) Reason_Fail(error, errorSize, "'%s': %s", path, reason);
    return pixels;
}
}  // namespace

bool Png_ReadIndexedMemory(const uint8_t* data, uint32_t size, PngIndexed* out, char* error, uint32_t errorSize) {
    std::memset(out, 0, sizeof *out);
    out->pixels = ReadMemory(data, size, false, &out->width, &out->height, out->palette, &out->paletteCount, error,
                             errorSize);
    if (!out->pixels) std::memset(out, 0, sizeof *out);
    return out->pixels != nullptr;
}

bool Png_ReadIndexed(const char* path, PngIndexed* out, char* error, uint32_t errorSize) {
    std::memset(out, 0, sizeof *out);
    out->pixels = ReadFile(path, false, &out->width, &out->height, out->palette, &out->paletteCount, error, errorSize);
    if (!out->pixels) std::memset(out, 0, sizeof *out);
    return out->pixels != nullptr;
}

void Png_FreeIndexed(PngIndexed* png) {
    Mem_Free(png->pixels);
    png->pixels = nullptr;
}

bool Png_ReadRgb(const char* path, PngRgb* out, char* error, uint32_t errorSize) {
    std::memset(out, 0, sizeof *out);
    uint8_t palette[768];
    uint32_t count = 0;
    out->pixels = ReadFile(path, true, &out->width, &out->height, palette, &count, error, errorSize);
    return out->pixels != nullptr;
}

void Png_FreeRgb(PngRgb* png) {
    Mem_Free(png->pixels);
    png->pixels = nullptr;
}
