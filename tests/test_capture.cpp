// The capture's own writers: indexed PNG frames as libpng reads them, the palette-to-YUV
// conversion, the WAV file under its temporary name, the PNG pool's failures.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/png_pool.h"
#include "capture/wav.h"
#include "capture/yuv.h"
#include "tests/temp_dir.h"

namespace {

struct Decoded {
    uint32_t width = 0, height = 0;
    int colourType = -1, bitDepth = 0;
    std::vector<uint8_t> indices;
    std::vector<png_color> palette;
};

struct Reader {
    const uint8_t* data;
    size_t size, at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->at + length > r->size) png_error(png, "truncated");
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
}

// libpng's own reading, without any transformation: the indices and the palette as stored.
Decoded Decode(const std::vector<uint8_t>& file) {
    Decoded d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{file.data(), file.size(), 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng refused the file";
        return Decoded{};
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.colourType = png_get_color_type(png, info);
    d.bitDepth = png_get_bit_depth(png, info);
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    d.palette.assign(palette, palette + count);
    d.indices.resize(size_t(d.width) * d.height);
    std::vector<png_bytep> rows(d.height);
    for (uint32_t y = 0; y < d.height; ++y) rows[y] = &d.indices[size_t(y) * d.width];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return d;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string TempFolder(const char* name) {
    const std::string dir = testing::TempDir() + "vorn_test_capture_" + name + "_" + std::to_string(getpid());
    std::error_code error;
    std::filesystem::create_directory(dir, error);
    return dir;
}

TEST(CapturePng, FramesAreTheIndicesAndThePaletteAsShown) {
    std::vector<uint8_t> indices(64000);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i * 7 + i / 320 * 3) ^ (i >> 9));
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = (i << 16) | ((255 - i) << 8) | ((i * 37) & 255);
    std::vector<uint8_t> png(PngPool_EncodedBound(320, 200));
    const uint32_t size = PngPool_Encode(indices.data(), 320, 200, palette, png.data(), uint32_t(png.size()));
    ASSERT_GT(size, 0u);
    png.resize(size);
    const Decoded d = Decode(png);
    EXPECT_EQ(d.width, 320u);
    EXPECT_EQ(d.height, 200u);
    EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(d.bitDepth, 8);
    EXPECT_EQ(d.indices, indices);
    ASSERT_EQ(d.palette.size(), 256u);
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(d.palette[i].red, palette[i] >> 16) << i;
        EXPECT_EQ(d.palette[i].green, (palette[i] >> 8) & 255) << i;
        EXPECT_EQ(d.palette[i].blue, palette[i] & 255) << i;
    }
    // The same frame gives the same bytes (captures are compared byte for byte), and too small
    // an output buffer is a refusal, not an overflow.
    std::vector<uint8_t> again(PngPool_EncodedBound(320, 200));
    ASSERT_EQ(PngPool_Encode(indices.data(), 320, 200, palette, again.data(), uint32_t(again.size())), size);
    again.resize(size);
    EXPECT_EQ(again, png);
    EXPECT_EQ(PngPool_Encode(indices.data(), 320, 200, palette, again.data(), size), 0u);
}

TEST(CapturePng, ThePoolNamesTheFileItCouldNotWrite) {
    const std::string dir = TempFolder("pool");
    char error[512] = "";
    ASSERT_TRUE(PngPool_Start(dir.c_str(), error, sizeof error)) << error;
    std::vector<uint8_t> frame(64000, 3);
    uint32_t palette[256] = {};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(PngPool_Submit(frame.data(), palette, i));
    ASSERT_TRUE(PngPool_Finish(error, sizeof error)) << error;
    for (int i = 0; i < 5; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%06d.png", i);
        EXPECT_EQ(Decode(ReadAll(dir + name)).indices, frame) << i;
        EXPECT_NE(access((dir + name + ".part").c_str(), F_OK), 0);
    }
    // A folder that went away: the first failure is kept, with the file and the reason.
    const std::string gone = dir + "/gone";
    ASSERT_TRUE(PngPool_Start(gone.c_str(), error, sizeof error)) << error;
    PngPool_Submit(frame.data(), palette, 7);
    EXPECT_FALSE(PngPool_Finish(error, sizeof error));
    EXPECT_NE(std::string(error).find("'" + gone + "/frame_000007.png.part'"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find(std::strerror(ENOENT)), std::string::npos) << error;
    EXPECT_TRUE(Temp_Remove(dir));
}

TEST(CaptureYuv, PaletteColoursInBt709LimitedRange) {
    struct Case {
        uint32_t rgb;
        uint8_t y, cb, cr;
    } cases[] = {
        {0x000000, 16, 128, 128}, {0xFFFFFF, 235, 128, 128}, {0xFF0000, 63, 102, 240},
        {0x00FF00, 173, 42, 26},  {0x0000FF, 32, 240, 118},  {0x808080, 126, 128, 128},
    };
    for (const Case& c : cases) {
        uint8_t y, cb, cr;
        Yuv_FromPacked(c.rgb, &y, &cb, &cr);
        EXPECT_EQ(int(y), int(c.y)) << std::hex << c.rgb;
        EXPECT_EQ(int(cb), int(c.cb)) << std::hex << c.rgb;
        EXPECT_EQ(int(cr), int(c.cr)) << std::hex << c.rgb;
    }
}

TEST(CaptureYuv, EvenScalesAreExactOddScalesAverageTheBlock) {
    // A checkerboard of two colours, the hardest case for 4:2:0.
    std::vector<uint8_t> frame(64000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) frame[y * 320 + x] = uint8_t((x + y) & 1);
    uint32_t palette[256] = {0xFF0000, 0x0000FF};
    uint8_t y0, cb0, cr0, y1, cb1, cr1;
    Yuv_FromPacked(palette[0], &y0, &cb0, &cr0);
    Yuv_FromPacked(palette[1], &y1, &cb1, &cr1);
    for (int scale : {1, 2, 3, 4}) {
        SCOPED_TRACE(scale);
        const int w = 320 * scale, h = 200 * scale;
        std::vector<uint8_t> yuv(Yuv_FrameBytes(320, 200, scale));
        ASSERT_EQ(yuv.size(), size_t(w) * h * 3 / 2);
        Yuv_FromIndexed(frame.data(), 320, 200, palette, scale, yuv.data());
        const uint8_t* cb = yuv.data() + size_t(w) * h;
        const uint8_t* cr = cb + size_t(w / 2) * (h / 2);
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 5) {
                const bool first = frame[(y / scale) * 320 + x / scale] == 0;
                ASSERT_EQ(yuv[size_t(y) * w + x], first ? y0 : y1) << x << "," << y;
            }
        for (int cy = 0; cy < h / 2; cy += 3)
            for (int cx = 0; cx < w / 2; cx += 3) {
                int sumB = 0, sumR = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const bool first = frame[((2 * cy + dy) / scale) * 320 + (2 * cx + dx) / scale] == 0;
                        sumB += first ? cb0 : cb1;
                        sumR += first ? cr0 : cr1;
                    }
                if (scale % 2 == 0) {  // one pixel under the whole block: its own chroma
                    const bool first = frame[(2 * cy / scale) * 320 + 2 * cx / scale] == 0;
                    ASSERT_EQ(cb[cy * (w / 2) + cx], first ? cb0 : cb1) << cx << "," << cy;
                    ASSERT_EQ(cr[cy * (w / 2) + cx], first ? cr0 : cr1) << cx << "," << cy;
                } else {
                    ASSERT_EQ(cb[cy * (w / 2) + cx], (sumB + 2) / 4) << cx << "," << cy;
                    ASSERT_EQ(cr[cy * (w / 2) + cx], (sumR + 2) / 4) << cx << "," << cy;
                }
            }
    }
}

TEST(CaptureWav, HeaderIsRightOnlyUnderTheFinalName) {
    const std::string dir = TempFolder("wav");
    const std::string path = dir + "/audio.wav";
    char error[512] = "";
    ASSERT_TRUE(Wav_Open(path.c_str(), error, sizeof error)) << error;
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "written under its temporary name";
    std::vector<int16_t> samples(630 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 31);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Wav_Write(samples.data(), 630, error, sizeof error)) << error;
    EXPECT_EQ(Wav_FramesWritten(), 1890u);
    ASSERT_TRUE(Wav_Close(error, sizeof error)) << error;
    const std::vector<uint8_t> wav = ReadAll(path);
    EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
    ASSERT_EQ(wav.size(), 44u + 1890 * 4);
    auto le = [&wav](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | wav[at + i];
        return v;
    };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le(4, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(20, 2), 1u);      // PCM
    EXPECT_EQ(le(22, 2), 2u);      // stereo
    EXPECT_EQ(le(24, 4), 44100u);
    EXPECT_EQ(le(28, 4), 44100u * 4);
    EXPECT_EQ(le(34, 2), 16u);
    EXPECT_EQ(le(40, 4), 1890u * 4);
    EXPECT_EQ(std::memcmp(&wav[44], samples.data(), samples.size() * 2), 0);

    // A capture that failed leaves no WAV at all; a folder that cannot take one says why.
    ASSERT_TRUE(Wav_Open((dir + "/other.wav").c_str(), error, sizeof error)) << error;
    Wav_Discard();
    EXPECT_NE(access((dir + "/other.wav.part").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/other.wav").c_str(), F_OK), 0);
    EXPECT_FALSE(Wav_Open((dir + "/no/such/audio.wav").c_str(), error, sizeof error));
    EXPECT_NE(std::string(error).find("'" + dir + "/no/such/audio.wav.part'"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find(std::strerror(ENOENT)), std::string::npos) << error;
    EXPECT_TRUE(Temp_Remove(dir));
}

TEST(CaptureWav, AFullDiskIsAFailureThatNamesTheFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/full on Windows";
#endif
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // /dev/full as the file: every write fails with ENOSPC once the buffer is flushed.
    const std::string dir = TempFolder("full");
    const std::string part = dir + "/audio.wav.part";
    std::error_code linkError;
    std::filesystem::create_symlink("/dev/full", part, linkError);
    ASSERT_FALSE(linkError) << linkError.message();
    char error[512] = "";
    ASSERT_TRUE(Wav_Open((dir + "/audio.wav").c_str(), error, sizeof error)) << error;
    std::vector<int16_t> samples(630 * 2, 1);
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) failed = !Wav_Write(samples.data(), 630, error, sizeof error);
    if (!failed) failed = !Wav_Close(error, sizeof error);
    else Wav_Discard();
    EXPECT_TRUE(failed);
    EXPECT_NE(std::string(error).find("cannot write '" + part + "'"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_NE(access((dir + "/audio.wav").c_str(), F_OK), 0) << "never under its final name";
    EXPECT_TRUE(Temp_Remove(dir));
}

}  // namespace
