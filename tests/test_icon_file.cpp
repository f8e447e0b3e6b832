// The Windows icon file of vorn.exe: its directory, the bitmaps' layout (rows from the bottom,
// blue first, opaque) and the 256 px image as a PNG, as Windows reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/mem.h"
#include "content/icon_file.h"

namespace {

struct Built {
    std::vector<uint8_t> bytes;
};

Built Build(const std::vector<int32_t>& sides, const uint8_t* palette8, std::vector<std::vector<uint8_t>>* pixels) {
    std::vector<IconFileImage> images;
    for (const int32_t side : sides) {
        pixels->emplace_back(size_t(side) * side);
        std::vector<uint8_t>& p = pixels->back();
        // Index 1 everywhere but the top-left pixel (2) and the bottom-right one (3).
        for (uint8_t& v : p) v = 1;
        p.front() = 2;
        p.back() = 3;
    }
    for (size_t i = 0; i < sides.size(); ++i) images.push_back(IconFileImage{sides[i], (*pixels)[i].data()});
    uint32_t size = 0;
    char reason[128] = "";
    uint8_t* file = IconFile_Build(images.data(), int32_t(images.size()), palette8, &size, reason, sizeof reason);
    EXPECT_NE(file, nullptr) << reason;
    Built built;
    if (file) built.bytes.assign(file, file + size);
    Mem_Free(file);
    return built;
}

TEST(IconFile, DirectoryBitmapsAndThePngAsWindowsReadsThem) {
    uint8_t palette8[768] = {};
    const uint8_t colours[4][3] = {{0, 0, 0}, {10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
    std::memcpy(palette8, colours, sizeof colours);
    std::vector<std::vector<uint8_t>> pixels;
    const std::vector<int32_t> sides = {16, 48, 256};
    const Built built = Build(sides, palette8, &pixels);
    ASSERT_GT(built.bytes.size(), 6u + 16u * 3u);
    const uint8_t* f = built.bytes.data();
    EXPECT_EQ(Bytes_ReadU16(f), 0u);
    EXPECT_EQ(Bytes_ReadU16(f + 2), 1u) << "an icon, not a cursor";
    ASSERT_EQ(Bytes_ReadU16(f + 4), 3u);
    uint32_t expectedOffset = 6 + 16 * 3;
    for (size_t i = 0; i < sides.size(); ++i) {
        const uint8_t* e = f + 6 + 16 * i;
        const int32_t side = sides[i];
        EXPECT_EQ(e[0], side == 256 ? 0 : side) << "width of " << side << " (256 is written as 0)";
        EXPECT_EQ(e[1], side == 256 ? 0 : side);
        EXPECT_EQ(Bytes_ReadU16(e + 4), 1u);
        EXPECT_EQ(Bytes_ReadU16(e + 6), 32u);
        const uint32_t bytes = Bytes_ReadU32(e + 8), offset = Bytes_ReadU32(e + 12);
        EXPECT_EQ(offset, expectedOffset) << "images follow each other";
        ASSERT_LE(uint64_t(offset) + bytes, built.bytes.size()) << side;
        expectedOffset = offset + bytes;
        const uint8_t* image = f + offset;
        if (side == 256) {
            const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            EXPECT_EQ(std::memcmp(image, signature, 8), 0) << "the 256 px image is a PNG";
            continue;
        }
        const uint32_t maskRow = ((uint32_t(side) + 31) / 32) * 4;
        EXPECT_EQ(bytes, 40 + uint32_t(side * side) * 4 + maskRow * uint32_t(side));
        EXPECT_EQ(Bytes_ReadU32(image), 40u);
        EXPECT_EQ(int32_t(Bytes_ReadU32(image + 4)), side);
        EXPECT_EQ(int32_t(Bytes_ReadU32(image + 8)), 2 * side) << "colour rows and the mask";
        EXPECT_EQ(Bytes_ReadU16(image + 14), 32u);
        const uint8_t* rows = image + 40;
        // Rows from the bottom: the picture's top-left pixel opens the last row, its
        // bottom-right one ends the first; blue, green, red, alpha.
        const uint8_t* topLeft = rows + size_t(side - 1) * side * 4;
        const uint8_t* bottomRight = rows + size_t(side - 1) * 4;
        const uint8_t wantTopLeft[4] = {50, 100, 200, 255}, wantBottomRight[4] = {3, 2, 1, 255};
        EXPECT_EQ(std::memcmp(topLeft, wantTopLeft, 4), 0) << side;
        EXPECT_EQ(std::memcmp(bottomRight, wantBottomRight, 4), 0) << side;
        const uint8_t wantOther[4] = {30, 20, 10, 255};
        EXPECT_EQ(std::memcmp(rows + 4, wantOther, 4), 0) << side;
        const uint8_t* mask = rows + size_t(side) * side * 4;
        for (uint32_t m = 0; m < maskRow * uint32_t(side); ++m) ASSERT_EQ(mask[m], 0) << "opaque: " << side;
    }
    EXPECT_EQ(expectedOffset, built.bytes.size()) << "nothing after the last image";
}

TEST(IconFile, RefusesWhatWindowsCannotHold) {
    uint8_t palette8[768] = {};
    std::vector<uint8_t> big(300 * 300), small(16 * 16);
    struct Case {
        IconFileImage image;
        int32_t count;
    } cases[] = {{{300, big.data()}, 1}, {{0, small.data()}, 1}, {{16, nullptr}, 1}, {{16, small.data()}, 0}};
    for (const Case& c : cases) {
        uint32_t size = 0;
        char reason[128] = "";
        uint8_t* file = IconFile_Build(&c.image, c.count, palette8, &size, reason, sizeof reason);
        EXPECT_EQ(file, nullptr) << c.image.side << " x " << c.count;
        EXPECT_NE(reason[0], 0) << "a reason is given";
        Mem_Free(file);
    }
}

}  // namespace
