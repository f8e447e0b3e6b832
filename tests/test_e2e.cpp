// The whole demo, captured headless, checked for what a viewer sees and hears.
// Slow (three full captures), so it runs only with VORN_E2E=1 (scripts/test does so).
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/datafile.h"
#include "video/image.h"
#include <png.h>

namespace {

const std::string kBin = VORN_BINARY_DIR;

// Runs the program from the build folder; what it printed is shown only when it failed.
int RunVorn(const std::vector<std::string>& args, const std::string& log, int expected = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(kBin.c_str()) != 0) _exit(127);
        std::vector<char*> argv = {const_cast<char*>("./vorn")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!std::freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(127);
        execv("./vorn", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != expected) {
        std::ifstream in(log);
        std::cerr << "vorn exited with " << code << ":\n" << in.rdbuf() << "\n";
    }
    return code;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string FramePath(const std::string& dir, int index) {
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%06d.png", index);
    return dir + name;
}

int CountFrames(const std::string& dir) {
    int n = 0;
    while (access(FramePath(dir, n).c_str(), F_OK) == 0) ++n;
    return n;
}

// A frame as 0x00RRGGBB pixels, as the window showed it.
std::vector<uint32_t> ReadFrame(const std::string& dir, int index) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> pixels;
    if (!png_image_begin_read_from_file(&png, FramePath(dir, index).c_str())) {
        ADD_FAILURE() << "frame " << index << ": " << png.message;
        return pixels;
    }
    EXPECT_EQ(png.width, 320u);
    EXPECT_EQ(png.height, 200u);
    png.format = PNG_FORMAT_BGRA;
    pixels.resize(static_cast<size_t>(png.width) * png.height);
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) << index;
    for (uint32_t& p : pixels) p &= 0xFFFFFFu;
    return pixels;
}

uint32_t Expand(uint8_t e) { return static_cast<uint32_t>((e << 2) | (e >> 4)); }

// Times of (order, row) in the module, from the module itself.
double TimeAt(openmpt_module* module, int order, int row) {
    return openmpt_module_set_position_order_row(module, order, row);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("VORN_E2E")) {
            GTEST_SKIP() << "set VORN_E2E=1 to capture the whole demo";
        }
        char pattern[] = "/tmp/vorn-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (!dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }
    std::string dir;
};

TEST_F(EndToEnd, CaptureShowsTheDemoAndIsDeterministic) {
    const std::string a = dir + "/a", b = dir + "/b", quiet = dir + "/quiet";
    ASSERT_EQ(RunVorn({"-capture", a}, dir + "/a.log"), 0);
    ASSERT_EQ(RunVorn({"-capture", b}, dir + "/b.log"), 0);
    ASSERT_EQ(RunVorn({"-capture", quiet, "-nosound"}, dir + "/quiet.log"), 0);

    // What the archive holds: the still picture and the module's timeline.
    char error[256];
    ASSERT_TRUE(Datafile_TryMount((kBin + "/ek-vorn.dat").c_str(), error, sizeof error)) << error;
    uint32_t imageSize = 0, moduleSize = 0;
    uint8_t* imageFile = static_cast<uint8_t*>(Datafile_LoadFile("data/muck.dil", &imageSize));
    uint8_t* moduleFile = static_cast<uint8_t*>(Datafile_LoadFile("data/drones.xm", &moduleSize));
    ASSERT_NE(imageFile, nullptr);
    ASSERT_NE(moduleFile, nullptr);
    Image* image = Image_LoadFromMemory(imageFile, imageSize, error, sizeof error);
    ASSERT_NE(image, nullptr) << error;
    std::vector<uint32_t> still(64000);
    for (int i = 0; i < 64000; ++i) {
        const uint8_t* c = image->palette + 3 * image->entries[1].data[i];
        still[i] = (Expand(c[0]) << 16) | (Expand(c[1]) << 8) | Expand(c[2]);
    }
    openmpt_module* module =
        openmpt_module_create_from_memory2(moduleFile, moduleSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    const double tSync1 = TimeAt(module, 2, 0), tSync2 = TimeAt(module, 2, 2), tEnd = TimeAt(module, 3, 0);
    openmpt_module_destroy(module);
    free(moduleFile);
    free(imageFile);
    Image_Free(image);
    Datafile_Unmount();

    // Two captures are identical, frames and sound; -nosound changes only the sound.
    const int frames = CountFrames(a);
    ASSERT_GT(frames, 100);
    ASSERT_EQ(CountFrames(b), frames);
    ASSERT_EQ(CountFrames(quiet), frames);
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> fa = ReadAll(FramePath(a, i));
        ASSERT_EQ(fa, ReadAll(FramePath(b, i))) << "frame " << i;
        ASSERT_EQ(fa, ReadAll(FramePath(quiet, i))) << "frame " << i;
    }
    const std::vector<uint8_t> wav = ReadAll(a + "/audio.wav");
    ASSERT_EQ(wav, ReadAll(b + "/audio.wav"));
    const std::vector<uint8_t> silent = ReadAll(quiet + "/audio.wav");
    ASSERT_EQ(wav.size(), 44u + static_cast<size_t>(frames) * 630 * 4);  // sound for every frame
    ASSERT_EQ(silent.size(), wav.size());
    for (size_t i = 44; i < silent.size(); ++i) ASSERT_EQ(silent[i], 0) << i;
    double energy = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        const double s = static_cast<int16_t>(wav[i] | (wav[i + 1] << 8)) / 32768.0;
        energy += s * s;
    }
    const double rms = std::sqrt(energy / ((wav.size() - 44) / 2));
    EXPECT_GT(rms, 0.02) << "the capture's sound should be the music";

    // The window opens black; the next frame is the empty loading bar, a white outline on black.
    for (uint32_t p : ReadFrame(a, 0)) ASSERT_EQ(p, 0u);
    const std::vector<uint32_t> first = ReadFrame(a, 1);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool outline = (x >= 60 && x <= 259 && (y == 80 || y == 119)) ||
                                 (y >= 80 && y <= 119 && (x == 60 || x == 259));
            ASSERT_EQ(first[y * 320 + x], outline ? 0xFFFFFFu : 0u) << x << "," << y;
        }

    // The last frame is black.
    for (uint32_t p : ReadFrame(a, frames - 1)) ASSERT_EQ(p, 0u);

    // The still picture, exactly through its palette, from the end of the fade-in up to the
    // fade-out: the longest run of frames equal to it.
    std::vector<int> equal;
    for (int i = 0; i < frames; ++i)
        if (ReadFrame(a, i) == still) equal.push_back(i);
    ASSERT_FALSE(equal.empty()) << "the still picture never showed";
    int runFirst = equal[0], runLast = equal[0], bestFirst = equal[0], bestLast = equal[0];
    for (size_t k = 1; k < equal.size(); ++k) {
        if (equal[k] != runLast + 1) runFirst = equal[k];
        runLast = equal[k];
        if (runLast - runFirst > bestLast - bestFirst) bestFirst = runFirst, bestLast = runLast;
    }
    // Every window update is 1/70 s of music and the run ends at the end marker, so the syncs
    // lie at fixed distances before the last frame.
    const double fps = 70.0;
    const double loading = frames - tEnd * fps;  // frames before the music started
    EXPECT_GT(loading, 15.0);
    EXPECT_LT(loading, 200.0);
    EXPECT_NEAR(bestFirst, loading + tSync1 * fps + fps, 4.0);
    EXPECT_NEAR(bestLast, loading + tSync2 * fps, 4.0);
    // Two to three minutes in all, and the title stands at full light for 4 s at least.
    EXPECT_GE(frames / fps, 120.0);
    EXPECT_LE(frames / fps, 180.0);
    EXPECT_GE((bestLast - bestFirst + 1) / fps, 4.0);
    // Before the run only the first sync's frame may show it: the picture appears with the old
    // palette once, before the fade-in's first step blanks it.
    for (int i : equal) {
        if (i < bestFirst) {
            EXPECT_NEAR(i, loading + tSync1 * fps, 4.0) << "frame " << i;
        }
    }
}

TEST_F(EndToEnd, VideoCaptureThroughFfmpeg) {
    const std::string out = dir + "/demo.mp4";
    ASSERT_EQ(RunVorn({"-capture", out, "-scale", "2", "-frames", "140"}, dir + "/mp4.log"), 0);
    const std::string probe = "ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate "
                              "-of compact=p=0:nk=1 '" + out + "' > '" + dir + "/probe.txt'";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    std::ifstream in(dir + "/probe.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("video|640|400|70/1"), std::string::npos) << text;
    EXPECT_NE(text.find("audio"), std::string::npos) << text;
}

TEST_F(EndToEnd, UnusableCapturePathsFailBeforeAnyWork) {
    const std::string log = dir + "/refused.log";
    for (const char* path : {"/proc/no-such-folder/x", "/proc/version/x", "/proc/version/x.mp4"}) {
        const int code = RunVorn({"-capture", path}, log, 1);
        EXPECT_EQ(code, 1) << path;
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.rfind("capture: ", 0), 0u) << text;  // the reason, and nothing was started
        EXPECT_EQ(text.find("failed to mount"), std::string::npos) << text;
    }
}

}  // namespace
