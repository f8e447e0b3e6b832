// vorn-image and vorn-gen-pictures as demo makers run them: build, info and export round
// trips through the built programs, and their refusals.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/mem.h"
#include "video/image.h"
#include "content/pictures.h"
#include "content/png_read.h"
#include "video/png_io.h"
#include "tests/temp_dir.h"

namespace {

struct ToolRun {
    int status;
    std::string output;   // standard output and standard error
};

std::string Tool(const char* name) { return std::string(VORN_BINARY_DIR) + "/" + name; }

ToolRun Execute(const std::string& command) {
    ToolRun run{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ImageToolsTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(Tool("vorn-image")).good()) GTEST_SKIP() << "vorn-image is not built";
        // A fresh folder of its own: two test runs at once must not share one.
        dir_ = Temp_MakeDir("vorn-image-tools");
        ASSERT_FALSE(dir_.empty());
        // A palette PNG of 256 colours, distinct even as 6-bit (red and green 16 steps each,
        // blue one value), a 20 × 10 picture drawn with it and a 256 × 64 raw table.
        for (int i = 0; i < 256; ++i) {
            palette8_[3 * i] = uint8_t((i & 15) * 17);
            palette8_[3 * i + 1] = uint8_t((i >> 4) * 17);
            palette8_[3 * i + 2] = 128;
        }
        std::vector<uint8_t> indices(16 * 16);
        for (int i = 0; i < 256; ++i) indices[i] = uint8_t(i);
        ASSERT_TRUE(Png_WriteIndexed(Path("palette.png").c_str(), 16, 16, indices.data(), palette8_));
        picture_.resize(20 * 10);
        for (size_t i = 0; i < picture_.size(); ++i) picture_[i] = uint8_t(i * 13 + 7);
        ASSERT_TRUE(Png_WriteIndexed(Path("picture.png").c_str(), 20, 10, picture_.data(), palette8_));
        table_.resize(256 * 64);
        for (size_t i = 0; i < table_.size(); ++i) table_[i] = uint8_t(i / 256 + i % 7);
        std::ofstream(Path("lut.raw"), std::ios::binary).write(reinterpret_cast<const char*>(table_.data()), table_.size());
    }
    void TearDown() override {
        if (!dir_.empty()) Execute("rm -rf '" + dir_ + "'");
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    ToolRun VornImage(const std::string& arguments) const { return Execute("cd '" + dir_ + "' && '" + Tool("vorn-image") + "' " + arguments); }

    std::string dir_;
    uint8_t palette8_[768];
    std::vector<uint8_t> picture_, table_;
};

}  // namespace

TEST_F(ImageToolsTest, BuildInfoExportRoundTrip) {
    const ToolRun build = VornImage("build out.dil --palette palette.png pic=picture.png lighting_lut=lut.raw:256x64 again=picture.png");
    ASSERT_EQ(build.status, 0) << build.output;
    const std::vector<uint8_t> file = ReadAll(Path("out.dil"));
    char error[256] = "";
    Image* image = Image_LoadFromMemory(file.data(), uint32_t(file.size()), error, sizeof error);
    ASSERT_NE(image, nullptr) << error;
    for (int i = 0; i < 768; ++i) ASSERT_EQ(image->palette[i], palette8_[i] >> 2) << i;
    ASSERT_EQ(image->entryCount, 3);
    const char* names[3] = {"pic", "lighting_lut", "again"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(image->entries[i].name, names[i]);
    EXPECT_EQ(image->entries[0].width, 20);
    EXPECT_EQ(image->entries[0].height, 10);
    EXPECT_EQ(image->entries[0].flags, 1);
    EXPECT_EQ(std::vector<uint8_t>(image->entries[0].data, image->entries[0].data + 200), picture_);
    EXPECT_EQ(image->entries[1].width, 256);
    EXPECT_EQ(image->entries[1].height, 64);
    EXPECT_EQ(image->entries[1].flags, 0);
    EXPECT_EQ(std::vector<uint8_t>(image->entries[1].data, image->entries[1].data + 16384), table_);
    Image_Free(image);

    const ToolRun info = VornImage("info out.dil");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("3 entries"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("lighting_lut"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("256      64"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("palette: 256 colours"), std::string::npos) << info.output;

    for (const char* which : {"pic", "2"}) {
        SCOPED_TRACE(which);
        const ToolRun exported = VornImage(std::string("export out.dil ") + which + " back.png");
        ASSERT_EQ(exported.status, 0) << exported.output;
        PngIndexed back;
        ASSERT_TRUE(Png_ReadIndexed(Path("back.png").c_str(), &back, error, sizeof error)) << error;
        EXPECT_EQ(back.width, 20u);
        EXPECT_EQ(back.height, 10u);
        EXPECT_EQ(std::vector<uint8_t>(back.pixels, back.pixels + 200), picture_);
        for (int i = 0; i < 768; ++i) {
            const unsigned e = palette8_[i] >> 2;
            ASSERT_EQ(back.palette[i], (e << 2) | (e >> 4)) << i;
        }
        Png_FreeIndexed(&back);
    }
}

TEST_F(ImageToolsTest, ErrorsNameTheFileAndTheReason) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    std::ofstream(Path("short.raw"), std::ios::binary) << "abc";
    std::ofstream(Path("junk.dil"), std::ios::binary) << "not an image file";
    const Case cases[] = {
        {"", "usage"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"build out.dil pic=picture.png", "no --palette"},
        {"build out.dil --palette missing.png pic=picture.png", "missing.png"},
        {"build out.dil --palette picture.png pic=nothing.png", "nothing.png"},
        {"build out.dil --palette palette.png t=short.raw:2x2", "'short.raw' has 3 bytes, but 2x2 needs exactly 4"},
        {"build out.dil --palette palette.png noequals", "not NAME=FILE"},
        {"build out.dil --palette palette.png =picture.png", "no entry name"},
        {"info junk.dil", "'junk.dil' is damaged: cut short"},
        {"info nowhere.dil", "cannot read 'nowhere.dil'"},
        {"export junk.dil pic out.png", "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = VornImage(c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    ASSERT_EQ(VornImage("build out.dil --palette palette.png pic=picture.png").status, 0);
    const ToolRun missing = VornImage("export out.dil nothing out.png");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no entry named 'nothing'"), std::string::npos) << missing.output;
    const ToolRun help = VornImage("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("vorn-image export"), std::string::npos);
}

namespace {
// A true-colour (3 bytes a pixel) or grey (1 byte) PNG through libpng's simple writer.
bool WritePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels, bool grey) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}
}  // namespace

// A picture comes in by its colours, not its indices: whatever its palette's order, or with
// none, each pixel becomes the palette entry of its colour (as 6-bit), or the nearest one.
TEST_F(ImageToolsTest, PicturesAreMappedToThePaletteByColour) {
    // Four pixels: entries 0, 17, 200 and 255 of the palette.
    const std::vector<uint8_t> wanted = {0, 17, 200, 255};
    auto colour = [&](int entry, int k) { return palette8_[3 * entry + k]; };
    // The same colours in another order: the PNG's entry j holds the palette's entry 255 - j.
    uint8_t reversed[768];
    for (int j = 0; j < 256; ++j)
        for (int k = 0; k < 3; ++k) reversed[3 * j + k] = colour(255 - j, k);
    std::vector<uint8_t> reversedIndices;
    for (uint8_t w : wanted) reversedIndices.push_back(uint8_t(255 - w));
    ASSERT_TRUE(Png_WriteIndexed(Path("reversed.png").c_str(), 4, 1, reversedIndices.data(), reversed));
    // True colour: the palette's colours exactly, then with the two low bits changed (the same
    // 6-bit colour), then off the palette (blue 0 where every entry has 128: the nearest entry is
    // the one with the same red and green).
    std::vector<uint8_t> exact, lowBits, off;
    for (uint8_t w : wanted)
        for (int k = 0; k < 3; ++k) {
            exact.push_back(colour(w, k));
            lowBits.push_back(uint8_t(colour(w, k) ^ 3));
            off.push_back(k == 2 ? 0 : colour(w, k));
        }
    ASSERT_TRUE(WritePng(Path("exact.png"), 4, 1, exact, false));
    ASSERT_TRUE(WritePng(Path("lowbits.png"), 4, 1, lowBits, false));
    ASSERT_TRUE(WritePng(Path("off.png"), 4, 1, off, false));
    // Grey 0 and 255: the palette's darkest (entry 0, blue 128) and its brightest (entry 255).
    ASSERT_TRUE(WritePng(Path("grey.png"), 2, 1, {0, 255}, true));
    struct Case {
        const char* file;
        std::vector<uint8_t> pixels;
        const char* note;  // null: none
    } cases[] = {
        {"reversed.png", wanted, nullptr},
        {"exact.png", wanted, nullptr},
        {"lowbits.png", wanted, nullptr},
        {"off.png", wanted, "note: entry 'pic': 4 colours of 'off.png' are not in the palette; each took the nearest"},
        {"grey.png", {0, 255}, "note: entry 'pic': 2 colours of 'grey.png' are not in the palette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun build = VornImage(std::string("build out.dil --palette palette.png pic=") + c.file);
        ASSERT_EQ(build.status, 0) << build.output;
        EXPECT_EQ(build.output.find("note:") != std::string::npos, c.note != nullptr) << build.output;
        if (c.note) {
            EXPECT_NE(build.output.find(c.note), std::string::npos) << build.output;
        }
        const std::vector<uint8_t> file = ReadAll(Path("out.dil"));
        char error[256] = "";
        Image* image = Image_LoadFromMemory(file.data(), uint32_t(file.size()), error, sizeof error);
        ASSERT_NE(image, nullptr) << error;
        ASSERT_EQ(image->entries[0].size, c.pixels.size());
        EXPECT_EQ(std::vector<uint8_t>(image->entries[0].data, image->entries[0].data + image->entries[0].size),
                  c.pixels);
        Image_Free(image);
    }
    const ToolRun help = VornImage("--help");
    EXPECT_NE(help.output.find("mapped to the palette\n        by colour"), std::string::npos) << help.output;
}

TEST_F(ImageToolsTest, GeneratorWritesThePictures) {
    if (!std::ifstream(Tool("vorn-gen-pictures")).good()) GTEST_SKIP() << "vorn-gen-pictures is not built";
    const ToolRun run = Execute("'" + Tool("vorn-gen-pictures") + "' '" + Path("muck.dil") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    Pictures* pictures = static_cast<Pictures*>(Mem_Alloc(sizeof(Pictures)));
    Pictures_Build(pictures);
    uint32_t size = 0;
    uint8_t* expected = Pictures_BuildFile(pictures, &size);
    EXPECT_EQ(ReadAll(Path("muck.dil")), std::vector<uint8_t>(expected, expected + size));
    Mem_Free(expected);
    Mem_Free(pictures);
    EXPECT_NE(Execute("'" + Tool("vorn-gen-pictures") + "'").status, 0);
}
