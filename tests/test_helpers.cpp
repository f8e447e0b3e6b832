// The small shared helpers, each as a table: the leading-integer reader and its two narrowing
// conversions, little-endian bytes, the 6-to-8-bit palette expansion, whole files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/file.h"
#include "base/mem.h"
#include "base/number.h"
#include "video/palette.h"

namespace {

// Clamping holds an out-of-range value at the nearer int32 limit, while wrapping keeps its low 32
// bits. So 4294967297, which is 2^32 + 1, clamps to INT32_MAX but wraps to 1. INT64_MAX has all
// its low bits set and wraps to -1; INT64_MIN has none set and wraps to 0.
TEST(Number, LeadingIntegerAndItsConversions) {
    struct Case {
        const char* text;
        int64_t leading;
        int32_t clamped;
        int32_t wrapped;
    };
    const Case cases[] = {
        {"42", 42, 42, 42},
        {"  -7 rows", -7, -7, -7},
        {"+3x", 3, 3, 3},
        {"x3", 0, 0, 0},
        {"", 0, 0, 0},
        {"2147483648", 2147483648ll, INT32_MAX, INT32_MIN},
        {"4294967297", 4294967297ll, INT32_MAX, 1},
        {"-2147483649", -2147483649ll, INT32_MIN, INT32_MAX},
        {"99999999999999999999", INT64_MAX, INT32_MAX, -1},   // strtoll saturates first
        {"-99999999999999999999", INT64_MIN, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Number_LeadingInteger(c.text), c.leading);
        EXPECT_EQ(Number_ClampToInt32(Number_LeadingInteger(c.text)), c.clamped);
        EXPECT_EQ(Number_WrapToInt32(Number_LeadingInteger(c.text)), c.wrapped);
    }
}

// Only A-Z fold: a byte past 'Z' (the '[' after it, a Latin-1 capital) stays itself, and a text
// shorter than the prefix never matches by reading past its end.
TEST(Ascii, PrefixesFoldOnlyTheLettersAToZ) {
    struct Case {
        const char* text;
        const char* prefix;
        size_t length;
        bool starts;
    };
    // The '[' and Latin-1 rows hold pairs exactly 0x20 apart, as 'A' and 'a' are: 0x5B and 0x7B,
    // 0xC9 and 0xE9. A fold that set that bit on every byte would match them wrongly. A length of
    // 0 compares nothing, so any text starts with it.
    const Case cases[] = {
        {"Muck_MaxRadius", "muck_", 5, true},
        {"muck_maxRadius", "MUCK_MAXR", 9, true},
        {"demo_start", "demo_seek", 6, true},  // only length bytes of the prefix count
        {"demo_start", "demo_seek", 7, false},
        {"mu", "muck", 4, false},
        {"[x", "{x", 2, false},
        {"\xC9t\xE9", "\xE9t\xE9", 3, false},
        {"anything", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
        EXPECT_EQ(Ascii_StartsFolded(c.text, c.prefix, c.length), c.starts);
    }
    EXPECT_TRUE(Ascii_EqualFolded("Muck.DIL", "muck.dil"));
    EXPECT_GT(Ascii_CompareFolded("Z", "["), 0);  // folded to 'z', which sorts after '[' (unfolded, before)
}

TEST(Bytes, LittleEndianWhateverTheProcessor) {
    // Offset 1 makes the 32-bit access unaligned, and byte 0 stays zero to show that nothing is
    // written before the target.
    uint8_t bytes[6] = {};
    Bytes_WriteU32(bytes + 1, 0x11223344u);
    Bytes_WriteU16(bytes + 4, 0xABCDEF);  // the low 16 bits only, over the top byte just written
    const uint8_t expected[6] = {0, 0x44, 0x33, 0x22, 0xEF, 0xCD};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
    // The first write leaves 44 33 22 11 at offsets 1 to 4, then the second puts EF over the 11,
    // so EF comes back as the top byte.
    EXPECT_EQ(Bytes_ReadU32(bytes + 1), 0xEF223344u);
    EXPECT_EQ(Bytes_ReadU16(bytes + 4), 0xCDEFu);
    const uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes_ReadU32(high), 0xFFFFFFFFu);
}

TEST(Palette, SixBitComponentsExpandToEight) {
    // The expected values fit v * 4 + v / 16 in whole numbers: 32 gives 128 + 2 = 130, and 63
    // gives 252 + 3 = 255. Inputs above 63 stay at 255 rather than wrapping.
    const struct {
        uint8_t six, eight;
    } cases[] = {{0, 0}, {1, 4}, {16, 65}, {32, 130}, {62, 251}, {63, 255}, {64, 255}, {255, 255}};
    uint8_t palette6[768] = {}, palette8[768];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(Palette_Expand6To8(cases[i].six), cases[i].eight) << int(cases[i].six);
        // Each case goes into the middle component of its own entry, so a wrong stride or
        // component order in the whole-palette call shows up.
        palette6[3 * i + 1] = cases[i].six;
    }
    Palette_ExpandTo8(palette6, palette8);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(palette8[3 * i + 1], cases[i].eight);
}

TEST(File, WholeFilesInAndOut) {
    const std::string dir = testing::TempDir();
    const std::string path = dir + "vorn-test-file.bin";
    char error[256];
    // The zero in the middle would cut the data short if it were handled as a C string; the
    // comparison below therefore passes explicit lengths.
    const uint8_t data[5] = {1, 2, 0, 4, 5};
    ASSERT_TRUE(File_WriteWhole(path.c_str(), data, sizeof data, error, sizeof error)) << error;
    uint32_t size = 0;
    uint8_t* back = File_ReadWhole(path.c_str(), &size, error, sizeof error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), size), std::string(reinterpret_cast<const char*>(data), 5));
    // The caller owns the buffer that was read and releases it with Mem_Free.
    Mem_Free(back);
    // Writing zero bytes over the five-byte file must truncate it. Null is the failure result, so
    // reading an empty file has to give a non-null pointer and set size to 0.
    ASSERT_TRUE(File_WriteWhole(path.c_str(), data, 0, error, sizeof error)) << error;
    back = File_ReadWhole(path.c_str(), &size, error, sizeof error);
    ASSERT_NE(back, nullptr) << "an empty file is a file";
    EXPECT_EQ(size, 0u);
    Mem_Free(back);
    std::remove(path.c_str());

    struct Case {
        std::string path;
        const char* reason;
    };
    // The two reasons differ, so a message left in the shared error buffer by the first refusal
    // cannot satisfy the second.
    const Case refusals[] = {
        {dir + "vorn-test-no-such-file", "cannot open: "},
        {dir, "not a regular file"},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(File_ReadWhole(c.path.c_str(), &size, error, sizeof error), nullptr) << c.path;
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
    }
    // Missing parent directories are not created: the write fails and its message quotes the path.
    EXPECT_FALSE(File_WriteWhole((dir + "no/such/dir/x").c_str(), data, 1, error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot create '"), std::string::npos) << error;
}

}  // namespace
