// PNG input and output: indexed round trips, refusals.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/mem.h"
#include "content/png_read.h"
#include "video/png_io.h"

namespace {

// A picture with one palette index per pixel, stored row by row without padding, and a palette of
// 256 RGB triples, 768 bytes.
struct Indexed {
    uint32_t width, height;
    std::vector<uint8_t> pixels, palette;
};

Indexed MakeIndexed(uint32_t width, uint32_t height) {
    Indexed p{width, height, std::vector<uint8_t>(size_t(width) * height), std::vector<uint8_t>(768)};
    // Values rise by 7 along a row and by 8 across a row break, modulo 256, so shifted pixels or
    // rows show up. At width 37, pixel 36 holds 252 and pixel 37, the first of row 1, holds 260 -
    // 256 = 4.
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i * 7 + i / width);
    // The bytes count down and wrap: entry 0 is 255, 254, 253 and entry 85 is 0, 255, 254. As 3
    // and 256 share no factor, no two entries are equal.
    for (int i = 0; i < 768; ++i) p.palette[i] = uint8_t(255 - i);
    return p;
}

std::vector<uint8_t> Encode(const Indexed& p) {
    uint32_t size = 0;
    char error[200] = "";
    uint8_t* png = Png_EncodeIndexed(p.width, p.height, p.pixels.data(), p.palette.data(), &size, error, sizeof error);
    // EXPECT rather than ASSERT, which needs a void function; on failure the caller gets an empty
    // vector.
    EXPECT_NE(png, nullptr) << error;
    if (!png) return {};
    std::vector<uint8_t> bytes(png, png + size);
    // The encoder's buffer belongs to the caller and goes back through Mem_Free, once its bytes
    // are copied.
    Mem_Free(png);
    return bytes;
}

// Names of this process's own: two test runs at once must not write the same file.
std::string TempPath(const char* name) {
    // Drawn once per process, so the same name gives the same path on every call.
    static const std::string tag = std::to_string(std::random_device()());
    return testing::TempDir() + "vorn_test_png_" + tag + "_" + name;
}

}  // namespace

TEST(Png, IndexedRoundTripKeepsIndicesAndPalette) {
    for (const Indexed& source : {MakeIndexed(320, 200), MakeIndexed(1, 1), MakeIndexed(37, 5)}) {
        SCOPED_TRACE(source.width);
        const std::vector<uint8_t> bytes = Encode(source);
        PngIndexed read;
        char error[200] = "";
        ASSERT_TRUE(Png_ReadIndexedMemory(bytes.data(), uint32_t(bytes.size()), &read, error, sizeof error)) << error;
        EXPECT_EQ(read.width, source.width);
        EXPECT_EQ(read.height, source.height);
        // The whole palette is kept even when few entries are used: the 1x1 picture has only index
        // 0.
        EXPECT_EQ(read.paletteCount, 256u);
        EXPECT_EQ(0, std::memcmp(read.palette, source.palette.data(), 768));
        EXPECT_EQ(std::vector<uint8_t>(read.pixels, read.pixels + source.pixels.size()), source.pixels);
        Png_FreeIndexed(&read);
        EXPECT_EQ(read.pixels, nullptr);
    }
}

TEST(Png, IndexedFileRoundTrip) {
    const Indexed source = MakeIndexed(64, 48);
    const std::string path = TempPath("indexed.png");
    char error[200] = "";
    ASSERT_TRUE(Png_WriteIndexed(path.c_str(), source.width, source.height, source.pixels.data(),
                                 source.palette.data(), error, sizeof error)) << error;
    PngIndexed read;
    // ASSERT, because the next line reads through read.pixels.
    ASSERT_TRUE(Png_ReadIndexed(path.c_str(), &read, error, sizeof error)) << error;
    EXPECT_EQ(std::vector<uint8_t>(read.pixels, read.pixels + source.pixels.size()), source.pixels);
    Png_FreeIndexed(&read);
    std::remove(path.c_str());
}

TEST(Png, LowBitDepthIsReadAsOneBytePerPixel) {
    // libpng's own writer picks 4 bits per pixel for a 16-colour map.
    const uint32_t width = 13, height = 3;
    std::vector<uint8_t> pixels(width * height), colormap(16 * 3);
    // 39 pixels run through all 16 indices. At 4 bits each, a row of 13 fills six and a half
    // bytes, so the reader must also skip the padding at each row's end.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 16);
    for (size_t i = 0; i < colormap.size(); ++i) colormap[i] = uint8_t(i * 5);
    png_image image;
    // libpng's simplified API wants the structure zeroed before the version and format are set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call writes the bytes. A
    // row stride of 0 means tightly packed rows.
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, colormap.data()));
    std::vector<uint8_t> bytes(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, colormap.data()));
    // 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 of width and 4 of height put the
    // bit depth at offset 24.
    ASSERT_EQ(bytes[24], 4) << "bit depth in IHDR";

    PngIndexed read;
    char error[200] = "";
    ASSERT_TRUE(Png_ReadIndexedMemory(bytes.data(), uint32_t(size), &read, error, sizeof error)) << error;
    EXPECT_EQ(read.paletteCount, 16u);
    EXPECT_EQ(0, std::memcmp(read.palette, colormap.data(), colormap.size()));
    // Byte 48 is the first one past the 16 entries read.
    EXPECT_EQ(read.palette[16 * 3], 0);
    EXPECT_EQ(std::vector<uint8_t>(read.pixels, read.pixels + pixels.size()), pixels);
    Png_FreeIndexed(&read);
}

TEST(Png, RgbPictureIsRefusedForItsMissingPalette) {
    // An RGB picture has no indices to take.
    const uint32_t width = 5, height = 3;
    std::vector<uint8_t> rgb(width * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 17);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
    std::vector<uint8_t> bytes(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr));

    PngIndexed read;
    char error[200] = "";
    // The file itself is well formed, so only its colour type can cause the refusal.
    EXPECT_FALSE(Png_ReadIndexedMemory(bytes.data(), uint32_t(size), &read, error, sizeof error));
    EXPECT_NE(std::string(error).find("not an indexed PNG"), std::string::npos) << error;
    EXPECT_EQ(read.pixels, nullptr);
}

TEST(Png, DamagedAndMissingFilesAreRefusedWithAReason) {
    const std::vector<uint8_t> good = Encode(MakeIndexed(40, 30));
    // The reason is text that the error must contain; an empty one accepts any message.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> badCrc = good;
    // IHDR's 13 data bytes end at offset 28 and its checksum fills 29 to 32. Flipping bits in byte
    // 30 leaves the header fields intact, so only the checksum comparison can fail.
    badCrc[30] ^= 0x55;  // inside IHDR
    const Case cases[] = {
        {"empty", {}, "not a PNG"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a PNG"},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "cut short"},
        {"half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), ""},
        {"bad IHDR checksum", badCrc, "CRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the bytes, so ASan sees any read past the end.
        uint8_t* exact = static_cast<uint8_t*>(Mem_Alloc(c.bytes.size() + 1));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!c.bytes.empty()) std::memcpy(exact, c.bytes.data(), c.bytes.size());
        PngIndexed read;
        char error[200] = "";
        EXPECT_FALSE(Png_ReadIndexedMemory(exact, uint32_t(c.bytes.size()), &read, error, sizeof error));
        Mem_Free(exact);
        // The "half" case has no expected text, so this is what makes it give a message at all.
        EXPECT_STRNE(error, "");
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        // A refused read leaves no pixels behind to free.
        EXPECT_EQ(read.pixels, nullptr);
    }

    PngIndexed read;
    char error[200] = "";
    EXPECT_FALSE(Png_ReadIndexed("no/such/picture.png", &read, error, sizeof error));
    EXPECT_NE(std::string(error).find("no/such/picture.png"), std::string::npos) << error;
    const Indexed p = MakeIndexed(2, 2);
    EXPECT_FALSE(Png_WriteIndexed("no/such/dir/out.png", 2, 2, p.pixels.data(), p.palette.data(), error, sizeof error));
    // The buffer still held the previous message, but that names another path and cannot satisfy
    // this search.
    EXPECT_NE(std::string(error).find("no/such/dir/out.png"), std::string::npos) << error;
    uint32_t size = 0;
    // The pointers are valid, so the zero width alone must make the encoder return null.
    EXPECT_EQ(Png_EncodeIndexed(0, 5, p.pixels.data(), p.palette.data(), &size, error, sizeof error), nullptr);
}
