// The capture's own writers: indexed PNG frames as libpng reads them, the palette-to-YUV
// conversion, the WAV file under its temporary name, the PNG pool's failures.
#include <gtest/gtest.h>
#include <png.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/stop.h"
#include "capture/capture.h"
#include "capture/encoder.h"
#include "capture/png_pool.h"
#include "capture/wav.h"
#include "capture/yuv.h"
#include "quarn/quarn.h"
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

// A frame that cannot be written while the workers write the ones after it (a full disk): the
// failure names the first missing frame, and no frame after it is left, so the folder never
// holds a film with a hole.
TEST(CapturePng, NoFrameIsLeftAfterTheFirstMissingOne) {
    const std::string dir = TempFolder("hole");
    std::vector<uint8_t> frame(64000, 3);
    uint32_t palette[256] = {};
    for (int missing : {0, 3}) {
        SCOPED_TRACE(missing);
        char part[64];
        std::snprintf(part, sizeof part, "/frame_%06d.png.part", missing);
        ASSERT_TRUE(Platform_MakeDirectory((dir + part).c_str()));  // the frame's file cannot be made
        char error[512] = "";
        ASSERT_TRUE(PngPool_Start(dir.c_str(), error, sizeof error)) << error;
        for (int i = 0; i < 40 && PngPool_Submit(frame.data(), palette, i); ++i) {}
        EXPECT_FALSE(PngPool_Finish(error, sizeof error));
        EXPECT_NE(std::string(error).find("'" + dir + part + "'"), std::string::npos) << error;
        for (int i = 0; i < 40; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame_%06d.png", i);
            EXPECT_EQ(access((dir + name).c_str(), F_OK) == 0, i < missing) << name;
            EXPECT_NE(access((dir + name + ".part").c_str(), F_OK) == 0 && i != missing, true) << name;
        }
        rmdir((dir + part).c_str());
        for (int i = 0; i < missing; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame_%06d.png", i);
            std::remove((dir + name).c_str());
        }
    }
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
    // Both axes alike, and each its own (a 4:3 film scales 4 across and 5 down before its resample).
    const struct {
        int x, y;
    } scales[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {4, 5}, {5, 4}, {2, 6}};
    for (const auto& scale : scales) {
        SCOPED_TRACE(std::to_string(scale.x) + " x " + std::to_string(scale.y));
        const int w = 320 * scale.x, h = 200 * scale.y;
        std::vector<uint8_t> yuv(Yuv_FrameBytes(320, 200, scale.x, scale.y));
        ASSERT_EQ(yuv.size(), size_t(w) * h * 3 / 2);
        Yuv_FromIndexed(frame.data(), 320, 200, palette, scale.x, scale.y, yuv.data());
        const uint8_t* cb = yuv.data() + size_t(w) * h;
        const uint8_t* cr = cb + size_t(w / 2) * (h / 2);
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 5) {
                const bool first = frame[(y / scale.y) * 320 + x / scale.x] == 0;
                ASSERT_EQ(yuv[size_t(y) * w + x], first ? y0 : y1) << x << "," << y;
            }
        for (int cy = 0; cy < h / 2; cy += 3)
            for (int cx = 0; cx < w / 2; cx += 3) {
                int sumB = 0, sumR = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const bool first = frame[((2 * cy + dy) / scale.y) * 320 + (2 * cx + dx) / scale.x] == 0;
                        sumB += first ? cb0 : cb1;
                        sumR += first ? cr0 : cr1;
                    }
                if (scale.x % 2 == 0 && scale.y % 2 == 0) {  // one pixel under the whole block: its own chroma
                    const bool first = frame[(2 * cy / scale.y) * 320 + 2 * cx / scale.x] == 0;
                    ASSERT_EQ(cb[cy * (w / 2) + cx], first ? cb0 : cb1) << cx << "," << cy;
                    ASSERT_EQ(cr[cy * (w / 2) + cx], first ? cr0 : cr1) << cx << "," << cy;
                } else {
                    ASSERT_EQ(cb[cy * (w / 2) + cx], (sumB + 2) / 4) << cx << "," << cy;
                    ASSERT_EQ(cr[cy * (w / 2) + cx], (sumR + 2) / 4) << cx << "," << cy;
                }
            }
    }
}

// An archive's frames are the colours shown, each pixel a block of its own colour.
TEST(CaptureYuv, RgbFramesAreThePaletteColoursInBlocks) {
    std::vector<uint8_t> frame(64000);
    for (int i = 0; i < 64000; ++i) frame[i] = uint8_t(i * 13 + i / 320);
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i << 16) | ((i * 7) & 255) << 8 | (255 - i);
    const int sx = 2, sy = 3, w = 320 * sx, h = 200 * sy;
    std::vector<uint32_t> rgb(size_t(w) * h);
    Yuv_RgbFromIndexed(frame.data(), 320, 200, palette, sx, sy, rgb.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(rgb[size_t(y) * w + x], palette[frame[(y / sy) * 320 + x / sx]] & 0xFFFFFFu) << x << "," << y;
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
    GTEST_SKIP() << "no file-size limit on Windows";
#else
    // A file-size limit stands in for a full disk: the write past it fails with EFBIG (SIGXFSZ
    // ignored). The failure is the write's, said while the capture runs, not at the close.
    const std::string dir = TempFolder("full");
    const std::string part = dir + "/audio.wav.part";
    char error[512] = "";
    ASSERT_TRUE(Wav_Open((dir + "/audio.wav").c_str(), error, sizeof error)) << error;
    std::vector<int16_t> samples(630 * 2, 1);
    rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small = {200000, was.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int failedAt = -1;
    for (int i = 0; i < 200 && failedAt < 0; ++i)
        if (!Wav_Write(samples.data(), 630, error, sizeof error)) failedAt = i;
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_GE(failedAt, 0) << "200 ticks (504 kB) past a 200 kB limit, and no write failed";
    Wav_Discard();
    EXPECT_NE(std::string(error).find("cannot write '" + part + "'"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_NE(access((dir + "/audio.wav").c_str(), F_OK), 0) << "never under its final name";
    EXPECT_NE(access(part.c_str(), F_OK), 0) << "the part file is removed";

    // A part file that stands there already (here a link planted to be written through) is not
    // opened: the link's target is left alone.
    const std::string target = dir + "/target";
    { std::ofstream(target) << "kept"; }
    ASSERT_EQ(symlink(target.c_str(), part.c_str()), 0);
    EXPECT_FALSE(Wav_Open((dir + "/audio.wav").c_str(), error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot create '" + part + "'"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(target), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    EXPECT_TRUE(Temp_Remove(dir));
#endif
}

// The picture in the film: whole factors first, one resample to the largest box of the picture's
// shape that fits, centred, even on every side; or, with no size, blocks whose shape carries
// the aspect.
TEST(CaptureFit, ThePictureFillsTheLargestBoxOfItsShape) {
    struct Case {
        int32_t width, height;
        bool aspect;
        int32_t scale;
        CaptureGeometry want;  // scaleX, scaleY, picture, x, y, film, SAR
    } cases[] = {
        {0, 0, false, 2, {2, 2, 640, 400, 0, 0, 640, 400, 1, 1}},
        {0, 0, true, 2, {2, 2, 640, 400, 0, 0, 640, 400, 5, 6}},       // displayed 640 x 480
        {0, 0, true, 25, {25, 25, 8000, 5000, 0, 0, 8000, 5000, 5, 6}},
        {1440, 1080, true, 2, {4, 5, 1440, 1080, 0, 0, 1440, 1080, 1, 1}},
        {1920, 1080, true, 2, {4, 5, 1440, 1080, 240, 0, 1920, 1080, 1, 1}},
        {1920, 1080, false, 2, {5, 5, 1728, 1080, 96, 0, 1920, 1080, 1, 1}},
        {3840, 2160, true, 2, {9, 10, 2880, 2160, 480, 0, 3840, 2160, 1, 1}},
        {640, 640, false, 2, {2, 2, 640, 400, 0, 120, 640, 640, 1, 1}},  // bands above and below
        {320, 240, true, 2, {1, 1, 320, 240, 0, 0, 320, 240, 1, 1}},
        {322, 202, false, 2, {1, 1, 322, 200, 0, 0, 322, 202, 1, 1}},    // an odd band is made even
        {1922, 1080, false, 2, {5, 5, 1728, 1080, 96, 0, 1922, 1080, 1, 1}},  // the same on the sides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.aspect ? " 4:3" : ""));
        CaptureGeometry g = {};
        char error[256] = "";
        ASSERT_TRUE(Capture_Fit(c.width, c.height, c.aspect, c.scale, &g, error, sizeof error)) << error;
        const CaptureGeometry& w = c.want;
        EXPECT_EQ(g.scaleX, w.scaleX);
        EXPECT_EQ(g.scaleY, w.scaleY);
        EXPECT_EQ(g.pictureWidth, w.pictureWidth);
        EXPECT_EQ(g.pictureHeight, w.pictureHeight);
        EXPECT_EQ(g.x, w.x);
        EXPECT_EQ(g.y, w.y);
        EXPECT_EQ(g.filmWidth, w.filmWidth);
        EXPECT_EQ(g.filmHeight, w.filmHeight);
        EXPECT_EQ(g.sarNum, w.sarNum);
        EXPECT_EQ(g.sarDen, w.sarDen);
        EXPECT_EQ(g.x % 2 + g.y % 2 + g.pictureWidth % 2 + g.pictureHeight % 2, 0);
    }
    // What cannot be made is refused with the reason, before anything is allocated.
    const struct {
        int32_t width, height, scale;
        const char* said;
    } refused[] = {
        {1921, 1080, 2, "each side must be even"},
        {8194, 1080, 2, "each side must be even, 2 to 8192"},
        {200, 100, 2, "smaller than its own 320 x 200"},
        {0, 0, 26, "-scale 26 makes a 8320 x 5200 film"},
        {0, 0, 1000, "-scale 1000 makes a 320000 x 200000 film"},
    };
    for (const auto& r : refused) {
        CaptureGeometry g = {};
        char error[256] = "";
        EXPECT_FALSE(Capture_Fit(r.width, r.height, false, r.scale, &g, error, sizeof error)) << r.said;
        EXPECT_NE(std::string(error).find(r.said), std::string::npos) << error;
    }
}

CaptureSettings Settings(const std::string& path, int32_t scale) {
    CaptureSettings settings = Capture_DefaultSettings();
    settings.path = path.c_str();
    settings.scale = scale;
    return settings;
}

// The lock keeps a second writer out and leaves the folder readable: the check for a capture
// already there lists the folder while holding it (a lock that hid the entries let a second
// capture overwrite the first).
TEST(CaptureFolder, TheLockKeepsOthersOutAndTheFolderReadable) {
    const std::string dir = Temp_MakeDir("vorn-test-lock");
    ASSERT_FALSE(dir.empty());
    const int lock = Platform_LockFolder(dir.c_str());
    ASSERT_GE(lock, 0);
    EXPECT_EQ(Platform_LockFolder(dir.c_str()), -1) << "a second hold on the same folder";
    { std::ofstream(dir + "/frame_000000.png") << "x"; }
    bool seen = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        seen = seen || entry.path().filename() == "frame_000000.png";
    EXPECT_TRUE(seen) << "the held folder still lists its files";
    Platform_UnlockFolder(lock);
    const int again = Platform_LockFolder(dir.c_str());
    EXPECT_GE(again, 0) << "free once let go";
    Platform_UnlockFolder(again);
    EXPECT_TRUE(Temp_Remove(dir));
}

// A second capture into a folder that holds one is refused and leaves the first as it was.
TEST(CaptureFolder, AFolderThatHoldsACaptureIsRefused) {
    const std::string dir = Temp_MakeDir("vorn-test-capture");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(Capture_Begin(Settings(dir, 1)));
    Capture_Finish();
    Display_SetVirtualClock(false);
    const std::vector<uint8_t> frame = ReadAll(dir + "/frame_000000.png");
    ASSERT_FALSE(frame.empty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Capture_Begin(Settings(dir, 1)));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("already holds a capture"), std::string::npos) << said;
    EXPECT_FALSE(Capture_IsActive());
    EXPECT_EQ(ReadAll(dir + "/frame_000000.png"), frame);
    Display_SetVirtualClock(false);
    EXPECT_TRUE(Temp_Remove(dir));
}

// A song of three orders of 64, 32 and 64 rows.
int32_t ThreeOrders(uint16_t order) { return order == 0 ? 64 : order == 1 ? 32 : order == 2 ? 64 : 0; }

// A section must lie in the song: -from on a row its order has, an order the song has, and -to
// on a row its order has (or past the song's end); refused ones end the capture before a frame.
TEST(CaptureSection, PositionsTheSongLacksAreRefused) {
    const struct {
        bool from, to;
        uint16_t fromOrder, fromRow, toOrder, toRow;
        const char* said;  // null: taken
    } cases[] = {
        {true, false, 1, 31, 0, 0, nullptr},
        {true, false, 1, 32, 0, 0, "-from order 1 row 32: that order has rows 0 to 31"},
        {true, false, 2, 63, 0, 0, nullptr},
        {true, false, 3, 0, 0, 0, "-from order 3 is past the song, whose orders are 0 to 2"},
        {true, true, 0, 0, 1, 31, nullptr},
        {true, true, 0, 0, 1, 32, "-to order 1 row 32: that order has rows 0 to 31"},
        {false, true, 0, 0, 3, 0, nullptr},  // the song's end
        {false, false, 0, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromOrder) + " " + std::to_string(c.fromRow) + " / " + std::to_string(c.toOrder) +
                     " " + std::to_string(c.toRow));
        const std::string dir = Temp_MakeDir("vorn-test-section");
        ASSERT_FALSE(dir.empty());
        const std::string frames = dir + "/frames";  // the settings point into it
        CaptureSettings settings = Settings(frames, 1);
        settings.from = c.from;
        settings.fromOrder = c.fromOrder;
        settings.fromRow = c.fromRow;
        settings.to = c.to;
        settings.toOrder = c.toOrder;
        settings.toRow = c.toRow;
        testing::internal::CaptureStderr();
        if (!Capture_Begin(settings)) FAIL() << testing::internal::GetCapturedStderr();
        const bool taken = Capture_CheckSection(ThreeOrders);
        if (taken) Capture_Abort("the test ends it");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(taken, c.said == nullptr) << said;
        if (c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        EXPECT_FALSE(Capture_IsActive());
        EXPECT_NE(access((dir + "/frames").c_str(), F_OK), 0) << "the folder it made is gone";
        Display_SetVirtualClock(false);
        EXPECT_TRUE(Temp_Remove(dir));
    }
}

#if !defined(_WIN32)
// A stand-in ffmpeg on PATH, a shell script: "-version" answers as told, any other run does
// what `body` says (its standard input is the picture, descriptor 3 the sound).
class FakeFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        dir = Temp_MakeDir("vorn-test-ffmpeg");
        ASSERT_FALSE(dir.empty());
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        Test_SetEnv("PATH", (dir + ":" + oldPath).c_str());
    }
    void TearDown() override {
        Test_SetEnv("PATH", oldPath.c_str());
        Display_SetVirtualClock(false);
        Temp_Remove(dir);
    }
    void Write(const std::string& body, int versionStatus = 0) {
        const std::string path = dir + "/ffmpeg";
        std::ofstream(path) << "#!/bin/sh\n[ \"$2\" = -version ] && exit " << versionStatus << "\n" << body << "\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    std::string dir, oldPath;
};

// What a user is told about an ffmpeg that cannot be used, before anything is made.
TEST_F(FakeFfmpeg, AnFfmpegThatFailsIsToldApartFromNone) {
    char error[512];
    Write("exit 0", 3);
    EXPECT_FALSE(Encoder_Check(error, sizeof error));
    EXPECT_NE(std::string(error).find("failed \"ffmpeg -version\" (exit status 3)"), std::string::npos) << error;
    Test_SetEnv("PATH", "/nonexistent-folder");
    EXPECT_FALSE(Encoder_Check(error, sizeof error));
    EXPECT_NE(std::string(error).find("not found"), std::string::npos) << error;
}

// One capture per film: the temporary file is made exclusively, so a second capture of the same
// PATH (or a leftover of one cut off) stops it before ffmpeg starts, and the file is left alone.
TEST_F(FakeFfmpeg, ASecondCaptureOfOneFilmIsRefused) {
    Write("exec cat >/dev/null");
    const std::string film = dir + "/demo.mp4";
    { std::ofstream(film + ".part") << "another capture's film"; }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Capture_Begin(Settings(film, 1)));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("'" + film + ".part' exists"), std::string::npos) << said;
    EXPECT_FALSE(Capture_IsActive());
    std::ifstream in(film + ".part");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another capture's film");
    EXPECT_NE(access(film.c_str(), F_OK), 0);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A film that stood at PATH before a capture: a failed capture, whatever failed and however early,
// leaves it as it was (and no temporary file); only a capture that ends whole replaces it.
TEST_F(FakeFfmpeg, AFilmIsReplacedOnlyByAWholeOne) {
    // Takes both inputs to their end, then writes its film where it was told (the last argument).
    Write("for a; do out=$a; done; cat <&3 >/dev/null & cat >/dev/null; wait; printf 'new film' >\"$out\"");
    const std::string film = dir + "/keep.mp4";
    const struct {
        const char* name;
        bool from;          // a section that never begins
        const char* abort;  // the run failed so (null: it ends as it should)
        const char* want;
    } cases[] = {
        {"start-up failed after the film began", false, "start-up failed, nothing was captured", "old film"},
        {"the section never began", true, nullptr, "old film"},
        {"a whole film", false, nullptr, "new film"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(film) << "old film"; }
        CaptureSettings settings = Settings(film, 1);
        settings.from = c.from;
        settings.fromOrder = 1;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Capture_Begin(settings));
        for (int tick = 0; tick < 70; ++tick) Display_SpendVirtualTime(14285715);
        if (c.abort)
            Capture_Abort(c.abort);
        else
            Capture_Finish();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadText(film), c.want) << said;
        EXPECT_NE(access((film + ".part").c_str(), F_OK), 0) << said;
        EXPECT_EQ(Capture_Failed(), std::string(c.want) == "old film") << said;
        Display_SetVirtualClock(false);
    }
}

// An ffmpeg whose "-version" never answers holds nothing up for good: a stop request ends the
// wait at once, and the run is told why.
TEST_F(FakeFfmpeg, AVersionCheckThatNeverAnswersIsBounded) {
    const std::string path = dir + "/ffmpeg";
    std::ofstream(path) << "#!/bin/sh\nexec sleep 60\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    Stop_Request();
    char error[512];
    EXPECT_FALSE(Encoder_Check(error, sizeof error));
    Stop_Shutdown();
    EXPECT_NE(std::string(error).find("came while \"ffmpeg -version\" ran"), std::string::npos) << error;
}

// ffmpeg failing in the middle of a capture ends it at once: the capture fails with one line
// naming the reason, and no film, whole or temporary, is left. The stuck case is a full disk as
// ffmpeg meets it: it says so and stops reading while it waits for its inputs to end.
TEST_F(FakeFfmpeg, AnFfmpegThatFailsMidCaptureEndsIt) {
    struct Case {
        const char* name;
        const char* body;
        const char* said;  // in the capture's reason
        bool stopRequested;
    } cases[] = {
        {"says why and exits", "head -c 2000000 >/dev/null; echo 'Conversion failed: boom' >&2; exit 1",
         "ffmpeg failed writing '%s': Conversion failed: boom", false},
        {"says why and reads on until its inputs end",
         "head -c 1000000 >/dev/null; echo 'av_interleaved_write_frame(): No space left on device' >&2; exec 2>&-; "
         "cat <&3 >/dev/null & exec cat >/dev/null",
         "ffmpeg failed writing '%s': av_interleaved_write_frame(): No space left on device", false},
        // Stuck without a word: after a signal the wait for it is short, and then it is ended.
        {"takes nothing more after a signal", "head -c 1000000 >/dev/null; exec sleep 60 2>&-",
         "ffmpeg took none of the video for 3 s and was ended writing '%s'", true},
        {"dies without a word", "head -c 1000000 >/dev/null; kill -KILL $$", "ffmpeg ended with exit status 137 writing '%s'", false},
        {"ends early and quietly", "exit 0", "ffmpeg ended before the film was whole writing '%s'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.body);
        const std::string film = dir + "/demo.mp4";
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Capture_Begin(Settings(film, 2)));
        if (c.stopRequested) Stop_Request();
        // Ten seconds of film at most; the failure must stop it long before.
        for (int tick = 0; tick < 700 && !Capture_Failed(); ++tick) Display_SpendVirtualTime(14285715);
        EXPECT_TRUE(Capture_Failed());
        Capture_Finish();
        Stop_Shutdown();
        const std::string said = testing::internal::GetCapturedStderr();
        char reason[512];
        std::snprintf(reason, sizeof reason, c.said, (film + ".part").c_str());
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
        EXPECT_EQ(said.find("written to"), std::string::npos) << said;
        EXPECT_NE(access(film.c_str(), F_OK), 0);
        EXPECT_NE(access((film + ".part").c_str(), F_OK), 0);
        Display_SetVirtualClock(false);
    }
}
#endif

}  // namespace
