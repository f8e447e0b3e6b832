// Indexed PNG writing with libpng, and the error hooks the reader shares. Everything is encoded
// into memory; the file function only moves bytes. libpng reports errors by longjmp, so every
// buffer that lives across a libpng call is reached through the context record, never through a
// local that setjmp could leave stale.
#include "video/png_io.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/mem.h"
#include "base/reason.h"

// Encodes 8-bit palette indices as a PNG in a growing heap block, which goes to the caller or is
// written to a file and freed. Encode drives libpng, whose output arrives through WriteToMemory.
// On an error this handler copies the message into the context and jumps back to the setjmp in
// Encode, which cleans up and reports it. The handler must not return, because libpng cannot go on
// after an error.
void Png_OnError(png_structp png, png_const_charp message) {
    PngErrorText* text = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(text->message, sizeof text->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped; without a handler of ours libpng would print them to stderr.
void Png_OnWarning(png_structp, png_const_charp) {}

namespace {

struct PngContext {
    PngErrorText failure;  // libpng's error pointer
    // The growing output.
    uint8_t* output;
    // Never above outputCapacity, so the subtraction in WriteToMemory cannot wrap.
    size_t outputSize;
    size_t outputCapacity;
};

void WriteToMemory(png_structp png, png_bytep source, png_size_t count) {
    PngContext* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (count > context->outputCapacity - context->outputSize) {
        // Doubles until the piece fits: with 65000 of 65536 bytes used, 1000 more do not fit, so
        // the capacity becomes 131072.
        size_t capacity = context->outputCapacity ? context->outputCapacity * 2 : 65536;
        while (capacity - context->outputSize < count) capacity *= 2;
        // Same heap as Mem_Alloc, so the caller releases the result with Mem_Free.
        void* grown = std::realloc(context->output, capacity);
        // A failed realloc leaves the old block alive and still in the context, where the error
        // branch of Encode frees it. png_error does not return.
        if (!grown) png_error(png, "out of memory");
        context->output = static_cast<uint8_t*>(grown);
        context->outputCapacity = capacity;
    }
    std::memcpy(context->output + context->outputSize, source, count);
    context->outputSize += count;
}

// Needed although it does nothing: given a null flush function, libpng may use its default, which
// treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

uint8_t* Encode(uint32_t width, uint32_t height, const uint8_t* indices, const uint8_t* palette, uint32_t* size,
                char* error, uint32_t errorSize) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        Reason_Fail(error, errorSize, "a PNG cannot be %u x %u pixels", width, height);
        return nullptr;
    }
    // Zeroed so that the first write sees no capacity and realloc starts from null.
    PngContext context{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context.failure, Png_OnError, Png_OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures, since it is also null when png could not be created.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        Reason_Fail(error, errorSize, "libpng could not start");
        return nullptr;
    }
    // Must be set before the calls below, as an error in one of them resumes here with a nonzero
    // value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        Mem_Free(context.output);
        Reason_Fail(error, errorSize, "%s", context.failure.message);
        return nullptr;
    }
    png_set_write_fn(png, &context, WriteToMemory, FlushNothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    // Components are taken as 8-bit; an image file's 6-bit palette has to go through
    // Palette_ExpandTo8 first.
    for (int i = 0; i < 256; ++i) colours[i] = png_color{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    // Rows are tightly packed, top row first. The offset is computed in size_t, since 70000 ×
    // 70000 already exceeds 32 bits.
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(indices + size_t(y) * width));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The size is returned in 32 bits, so a larger result is freed and refused rather than
    // reported with a truncated size.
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
    return Encode(width, height, pixels, palette, size, error, errorSize);
}

bool Png_WriteIndexed(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                      const uint8_t* palette, char* error, uint32_t errorSize) {
    uint32_t size = 0;
    uint8_t* png = Png_EncodeIndexed(width, height, pixels, palette, &size, error, errorSize);
    if (!png) return false;
    // The encoded block is freed whether or not the write succeeds; on failure the reason comes
    // from File_WriteWhole.
    const bool ok = File_WriteWhole(path, png, size, error, errorSize);
    Mem_Free(png);
    return ok;
}
