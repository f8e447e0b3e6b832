// The whole demo, captured headless, checked for what a viewer sees and hears.
// Slow (whole captures): they run with VORN_E2E=1 (tests/e2e.sh, a stage of scripts/test); a
// plain ctest skips each with a message, and in CI an unset VORN_E2E fails them.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/datafile.h"
#include "video/image.h"

namespace {

const std::string kBin = VORN_BINARY_DIR;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the program from the build folder, what it prints going to log; inChild runs in the
// child first (limits, signal dispositions).
pid_t StartVorn(const std::vector<std::string>& args, const std::string& log,
                const std::function<void()>& inChild = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(kBin.c_str()) != 0) _exit(127);
        if (inChild) inChild();
        std::vector<char*> argv = {const_cast<char*>("./vorn")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!std::freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(127);
        execv("./vorn", argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for it; what it printed is shown only when the status is not the one expected.
int WaitVorn(pid_t pid, const std::string& log, int expected) {
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != expected) {
        std::ifstream in(log);
        std::cerr << "vorn exited with " << code << ":\n" << in.rdbuf() << "\n";
    }
    return code;
}

int RunVorn(const std::vector<std::string>& args, const std::string& log, int expected = 0,
            const std::function<void()>& inChild = nullptr) {
    return WaitVorn(StartVorn(args, log, inChild), log, expected);
}

// One ffprobe line per stream of a film: the entries asked for, separated by '|'.
std::string Probe(const std::string& film, const std::string& entries, const std::string& dir) {
    const std::string out = dir + "/probe.txt";
    const std::string command = "ffprobe -v error -count_frames -show_entries stream=" + entries +
                                " -of compact=p=0:nk=1 '" + film + "' > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(out);
    return ReadText(out);
}

std::string Real(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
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

// The files of a folder, by name.
std::vector<std::string> ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A captured frame as it is stored: 320 × 200 palette indices and the 8-bit palette.
struct Indexed {
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette;
    uint32_t Light() const {  // the sum of the palette's components: the light of a palette fade
        uint32_t sum = 0;
        for (uint8_t c : palette) sum += c;
        return sum;
    }
};

Indexed ReadIndexed(const std::string& path) {
    Indexed frame;
    const std::vector<uint8_t> png = ReadAll(path);
    std::vector<uint8_t> idat;
    bool header = false;
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t length = Be32(&png[p]);
        if (p + 12 + length > png.size()) break;
        const std::string type(reinterpret_cast<const char*>(&png[p + 4]), 4);
        const uint8_t* data = &png[p + 8];
        if (type == "IHDR") {
            header = Be32(data) == 320 && Be32(data + 4) == 200 && data[8] == 8 && data[9] == 3 && data[12] == 0;
        } else if (type == "PLTE") {
            frame.palette.assign(data, data + length);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        }
        p += 12 + length;
    }
    EXPECT_TRUE(header) << path << ": not a 320 x 200 8-bit indexed PNG";
    EXPECT_EQ(frame.palette.size(), 768u) << path;
    std::vector<uint8_t> rows(321 * 200);
    uLongf size = rows.size();
    EXPECT_EQ(uncompress(rows.data(), &size, idat.data(), idat.size()), Z_OK) << path;
    EXPECT_EQ(size, rows.size()) << path;
    frame.indices.resize(64000);
    for (int y = 0; y < 200; ++y) {
        EXPECT_EQ(rows[y * 321], 0) << path << ": row " << y << " uses a filter";
        std::memcpy(&frame.indices[y * 320], &rows[y * 321 + 1], 320);
    }
    return frame;
}

// The WAV a folder capture wrote: its header must agree with its size.
void ExpectWholeWav(const std::string& path, size_t frames) {
    const std::vector<uint8_t> wav = ReadAll(path);
    ASSERT_EQ(wav.size(), 44u + frames * 630 * 4) << path;
    auto le32 = [&wav](size_t at) { return uint32_t(wav[at]) | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t(wav[at + 3]) << 24; };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(40), wav.size() - 44);
}

// Times of (order, row) in the module, from the module itself.
double TimeAt(openmpt_module* module, int order, int row) {
    return openmpt_module_set_position_order_row(module, order, row);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Minutes of whole captures: VORN_E2E=1 runs them (tests/e2e.sh), VORN_E2E=0 leaves them
        // to a later stage. Unset, a plain ctest skips them and says so on every one; in CI
        // (CI=true) that is a failure, so no run there passes without them by mistake.
        const char* asked = std::getenv("VORN_E2E");
        const char* ci = std::getenv("CI");
        if (!asked && ci && std::strcmp(ci, "true") == 0)
            FAIL() << "CI=true: the end-to-end tests must run (VORN_E2E=1) or be left to a stage of their own "
                      "(VORN_E2E=0)";
        if (!asked || std::strcmp(asked, "1") != 0)
            GTEST_SKIP() << "SKIPPED: whole-demo captures not run (VORN_E2E=1 runs them; tests/e2e.sh does)";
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
    // A pause in a capture with no frame limit would film for good: refused, with a message.
    ASSERT_EQ(RunVorn({"-capture", quiet, "-nosound", "+demo_pause", "1"}, dir + "/quiet.log"), 0);
    EXPECT_NE(ReadText(dir + "/quiet.log").find("demo_pause: refused in a capture without -frames"), std::string::npos)
        << ReadText(dir + "/quiet.log");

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
    const std::vector<uint8_t> title(image->entries[1].data, image->entries[1].data + 64000);
    uint32_t fullLight = 0;  // the title's palette, 6-bit entries widened as the presentation does
    for (int i = 0; i < 768; ++i) {
        const uint32_t c = image->palette[i];
        fullLight += c << 2 | c >> 4;
    }
    // Whether fade steps k − 1 and k must differ: some component crosses a whole level between them,
    // with a margin for the clock's rounding. Where none does (6-bit levels, 70 steps) they may be equal.
    auto stepsDiffer = [&](int k) {
        for (int i = 0; i < 768; ++i) {
            const double c = image->palette[i];
            if (std::floor(c * (k - 0.01) / 70.0) > std::floor(c * (k - 0.99) / 70.0)) return true;
        }
        return false;
    };
    openmpt_module* module =
        openmpt_module_create_from_memory2(moduleFile, moduleSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    const double tSync1 = TimeAt(module, 2, 0), tSync2 = TimeAt(module, 2, 2), tEnd = TimeAt(module, 4, 0);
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
    for (const std::string& name : ListFolder(a)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    ExpectWholeWav(a + "/audio.wav", frames);  // sound for every frame
    ExpectWholeWav(quiet + "/audio.wav", frames);
    const std::vector<uint8_t> wav = ReadAll(a + "/audio.wav");
    ASSERT_EQ(wav, ReadAll(b + "/audio.wav"));
    const std::vector<uint8_t> silent = ReadAll(quiet + "/audio.wav");
    for (size_t i = 44; i < silent.size(); ++i) ASSERT_EQ(silent[i], 0) << i;
    double energy = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        const double v = static_cast<int16_t>(wav[i] | (wav[i + 1] << 8)) / 32768.0;
        energy += v * v;
    }
    EXPECT_GT(std::sqrt(energy / ((wav.size() - 44) / 2)), 0.02) << "the capture's sound should be the music";
    const std::string log = ReadText(dir + "/a.log");
    EXPECT_NE(log.find("s of film"), std::string::npos) << log;
    EXPECT_NE(log.find("written to " + std::string(realpath(a.c_str(), error))), std::string::npos) << log;
    // The last progress line of the whole demo says it is complete, not a share of the song.
    const size_t lineEnd = log.rfind('\n', log.find(" written to "));
    ASSERT_NE(lineEnd, std::string::npos) << log;
    const size_t lineStart = lineEnd == 0 ? 0 : log.rfind('\n', lineEnd - 1) + 1;
    const std::string lastProgress = log.substr(lineStart, lineEnd - lineStart);
    EXPECT_EQ(lastProgress.substr(lastProgress.find(", ")), ", complete") << log;

    std::vector<Indexed> film(frames);
    for (int i = 0; i < frames; ++i) film[i] = ReadIndexed(FramePath(a, i));
    auto isBlack = [](const Indexed& f) { return f.Light() == 0 || std::all_of(f.indices.begin(), f.indices.end(), [&f](uint8_t i) { return f.palette[3 * i] + f.palette[3 * i + 1] + f.palette[3 * i + 2] == 0; }); };

    // The loading display first: the empty bar, then each 50 ms step's fuller bar, each standing
    // for 3 or 4 frames of 1/70 s (50 ms is 3.5 of them).
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool outline = (x >= 60 && x <= 259 && (y == 80 || y == 119)) ||
                                 (y >= 80 && y <= 119 && (x == 60 || x == 259));
            ASSERT_EQ(film[0].indices[y * 320 + x], outline ? 1 : 0) << x << "," << y;
        }
    int at = 0;
    for (int step = 0; step < 15; ++step) {
        int run = 1;
        while (film[at + run].indices == film[at].indices && film[at + run].palette == film[at].palette) ++run;
        SCOPED_TRACE(step);
        EXPECT_GE(run, 3);
        EXPECT_LE(run, 4);
        at += run;
        const int filled = std::count(film[at].indices.begin() + 100 * 320, film[at].indices.begin() + 101 * 320, 1);
        EXPECT_GT(filled, 2) << "the next step fills more of the bar";
    }

    // The music starts with the first frame the effect draws: every tick of sound before it is silent.
    // The loading display draws with entries 0 and 1 alone (its closing animation too); the effect does not.
    int start = at;
    while (start < frames && std::all_of(film[start].indices.begin(), film[start].indices.end(),
                                         [](uint8_t i) { return i < 2; }))
        ++start;
    ASSERT_LT(start, 200) << "the effect's first frame";
    for (size_t i = 44; i < 44 + size_t(start) * 630 * 4; ++i) ASSERT_EQ(wav[i], 0) << "sample " << (i - 44) / 4;

    // The still picture lands lit on the boom: its first frame is the flash (every colour most of
    // the way to white, never black), then the light falls, step by step over a second, to the
    // title's own palette, stands at full light, then takes 70 steps down.
    int titleFirst = -1;
    for (int i = start; i < frames && titleFirst < 0; ++i)
        if (film[i].indices == title) titleFirst = i;
    ASSERT_GE(titleFirst, 0) << "the still picture never showed";
    EXPECT_NEAR(titleFirst, start + tSync1 * 70.0, 2.0);
    auto lightOf = [&](int i) { return film[i].indices == title ? film[i].Light() : ~0u; };
    EXPECT_GT(lightOf(titleFirst), fullLight + fullLight / 2) << "frame " << titleFirst << " lands lit, a flash";
    int full = titleFirst;
    while (full < frames && lightOf(full) > fullLight) {
        if (full > titleFirst) {
            EXPECT_LE(lightOf(full), lightOf(full - 1)) << "frame " << full << ": the flash only falls";
        }
        ++full;
    }
    ASSERT_LT(full, frames);
    EXPECT_EQ(lightOf(full), fullLight);
    EXPECT_GE(full - titleFirst, 60) << "about 1 s from the flash down to the title's own light";
    EXPECT_LE(full - titleFirst, 71);
    int fadeOut = full;
    while (fadeOut + 1 < frames && lightOf(fadeOut + 1) == fullLight) ++fadeOut;
    EXPECT_NEAR(fadeOut, start + tSync2 * 70.0, 2.0);
    // Two to three minutes in all, and the title stands at full light for 4 s at least.
    EXPECT_GE(frames / 70.0, 120.0);
    EXPECT_LE(frames / 70.0, 180.0);
    EXPECT_GE((fadeOut - full + 1) / 70.0, 4.0);
    int dark = fadeOut;
    while (dark + 1 < frames && lightOf(dark) != 0 && lightOf(dark + 1) <= lightOf(dark)) {
        ++dark;
        if (stepsDiffer(71 - (dark - fadeOut))) {
            EXPECT_LT(lightOf(dark), lightOf(dark - 1)) << "frame " << dark << ": each step a light of its own";
        }
    }
    EXPECT_EQ(lightOf(dark), 0u);
    EXPECT_GE(dark - fadeOut, 68) << "1 s of fade down to black";
    EXPECT_LE(dark - fadeOut, 71);
    EXPECT_EQ(lightOf(dark + 1), 0u);

    // Then the closing roll: it rises out of black within a second and a half of the title's
    // dark (its fade's first step is black), rolls for long enough to be read, and sinks to
    // black again; the end marker comes within a second of that last fade.
    int rollFirst = dark + 1;
    while (rollFirst < frames && film[rollFirst].indices == title) ++rollFirst;
    ASSERT_LT(rollFirst, frames) << "no closing roll after the title";
    EXPECT_LE(rollFirst - dark, 105) << "a long black after the title reads as a hang";
    EXPECT_TRUE(isBlack(film[rollFirst])) << "frame " << rollFirst;
    int rollLit = rollFirst;
    while (rollLit < frames && isBlack(film[rollLit])) ++rollLit;
    EXPECT_LE(rollLit - rollFirst, 3);
    for (int i = rollLit + 1; i < rollLit + 70 && i < frames; ++i)
        EXPECT_GE(film[i].Light(), film[i - 1].Light()) << "frame " << i << ": the roll's fade-in rises";
    int lastLit = frames - 1;
    while (lastLit > rollLit && isBlack(film[lastLit])) --lastLit;
    EXPECT_GE((lastLit - rollLit) / 70.0, 12.0) << "time to read the roll";
    EXPECT_NE(film[rollLit + 140].indices, film[rollLit + 280].indices) << "the page moves";
    EXPECT_LE(frames - 1 - lastLit, 70 + 3) << "the end within a second of the last fade";

    // The run ends at the end marker, one pass after the music reached it, with the cleared screen.
    EXPECT_NEAR(frames, start + tEnd * 70.0 + 2, 2.0);
    EXPECT_TRUE(isBlack(film[frames - 1]));
}

// The captured sound against a render of its own: openmpt123 plays the archive's module from
// its start, and from the sample where the capture's music starts to its end the two agree
// within one step of 16 bits (each rounds the mixer's floats to integers in its own way).
TEST_F(EndToEnd, CapturedSoundIsThePlayersRenderOfTheModule) {
    const std::string cap = dir + "/cap";
    ASSERT_EQ(RunVorn({"-capture", cap}, dir + "/cap.log"), 0);
    char error[256];
    ASSERT_TRUE(Datafile_TryMount((kBin + "/ek-vorn.dat").c_str(), error, sizeof error)) << error;
    uint32_t moduleSize = 0;
    void* moduleFile = Datafile_LoadFile("data/drones.xm", &moduleSize);
    ASSERT_NE(moduleFile, nullptr);
    const std::string module = dir + "/drones.xm";
    std::ofstream(module, std::ios::binary).write(static_cast<const char*>(moduleFile), moduleSize);
    free(moduleFile);
    Datafile_Unmount();
    const std::string render = dir + "/player.f32", log = dir + "/player.log";
    const std::string command = "openmpt123 --batch --quiet --stdout --samplerate 44100 --channels 2 --float '" +
                                module + "' > '" + render + "' 2> '" + log + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openmpt123 (scripts/setup installs it): " << ReadText(log);

    const std::vector<uint8_t> wav = ReadAll(cap + "/audio.wav");
    ASSERT_GT(wav.size(), 44u);
    std::vector<int16_t> captured((wav.size() - 44) / 2);
    std::memcpy(captured.data(), wav.data() + 44, captured.size() * 2);
    const std::vector<uint8_t> bytes = ReadAll(render);
    std::vector<float> player(bytes.size() / 4);
    std::memcpy(player.data(), bytes.data(), player.size() * 4);
    auto level = [](float v) { return std::min(std::max(v * 32768.0f, -32768.0f), 32767.0f); };
    // Samples of the capture from `at` on (frames) that differ from the player's by more than a step.
    auto mismatches = [&](size_t at, size_t frames, size_t* first, double* worst) {
        size_t count = 0;
        for (size_t i = 0; i < frames * 2 && at * 2 + i < captured.size() && i < player.size(); ++i) {
            const double d = std::fabs(captured[at * 2 + i] - level(player[i]));
            if (d > 1.0 && count++ == 0 && first) *first = i / 2;
            if (worst) *worst = std::max(*worst, d);
        }
        return count;
    };

    // Where the capture's music starts: its first sound lines up with the player's first sound,
    // give or take the rounding of a quiet first sample.
    const auto heard = std::find_if(captured.begin(), captured.end(), [](int16_t v) { return v != 0; });
    const auto played = std::find_if(player.begin(), player.end(), [&](float v) { return std::fabs(level(v)) >= 0.5f; });
    ASSERT_NE(heard, captured.end()) << "the capture is silent";
    ASSERT_NE(played, player.end()) << "the player's render is silent";
    const long guess = long(heard - captured.begin()) / 2 - long(played - player.begin()) / 2;
    long start = guess;
    size_t fewest = SIZE_MAX;
    for (long at = std::max(0L, guess - 4); at <= guess + 4; ++at) {
        const size_t n = mismatches(size_t(at), 44100, nullptr, nullptr);
        if (n < fewest) fewest = n, start = at;
    }
    const size_t frames = captured.size() / 2 - size_t(start);
    ASSERT_LE(frames, player.size() / 2) << "the capture's music runs longer than the song";
    ASSERT_GT(frames, 60u * 44100) << "a minute of music at least";
    size_t first = 0;
    double worst = 0;
    const size_t wrong = mismatches(size_t(start), frames, &first, &worst);
    std::printf("[ sound    ] the music starts at frame %ld of the capture (%.3f ticks); %.1f s compared, %zu samples "
                "more than a step apart, the largest difference %.0f\n",
                start, start / 630.0, frames / 44100.0, wrong, worst);
    EXPECT_EQ(wrong, 0u) << "the first at " << first / 44100.0 << " s into the music";
}

TEST_F(EndToEnd, VideoIsOneFfmpegRunAtSeventyFramesASecond) {
    const std::string out = dir + "/demo.mp4";
    ASSERT_EQ(RunVorn({"-capture", out, "-scale", "2", "-frames", "140"}, dir + "/mp4.log"), 0);
    // Every frame the capture emitted, exactly 1/70 s apart, and the sound beside them.
    const std::string log = ReadText(dir + "/mp4.log");
    EXPECT_EQ(log.find("complete"), std::string::npos) << "140 frames are not the whole demo:\n" << log;
    const size_t at = log.find(" frames at 70 per second");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string frames = log.substr(log.rfind('(', at) + 1, at - log.rfind('(', at) - 1);
    EXPECT_EQ(std::stoi(frames), 140) << "-frames counts the film's frames";
    const std::string text = Probe(out, "codec_type,width,height,r_frame_rate,avg_frame_rate,nb_read_frames", dir);
    EXPECT_NE(text.find("video|640|400|70/1|70/1|" + frames + "\n"), std::string::npos) << text << log;
    EXPECT_NE(text.find("audio"), std::string::npos) << text;
    for (const std::string& name : ListFolder(dir)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The module's own times of two positions, read from the archive's module.
void SectionTimes(int order0, int row0, int order1, int row1, double* t0, double* t1) {
    char error[256];
    ASSERT_TRUE(Datafile_TryMount((kBin + "/ek-vorn.dat").c_str(), error, sizeof error)) << error;
    uint32_t size = 0;
    void* file = Datafile_LoadFile("data/drones.xm", &size);
    ASSERT_NE(file, nullptr);
    openmpt_module* module = openmpt_module_create_from_memory2(file, size, nullptr, nullptr, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    *t0 = TimeAt(module, order0, row0);
    *t1 = TimeAt(module, order1, row1);
    openmpt_module_destroy(module);
    free(file);
    Datafile_Unmount();
}

// The sound of a folder capture, without its header.
std::vector<uint8_t> Sound(const std::string& folder) {
    std::vector<uint8_t> wav = ReadAll(folder + "/audio.wav");
    return wav.size() > 44 ? std::vector<uint8_t>(wav.begin() + 44, wav.end()) : std::vector<uint8_t>{};
}

// Other rates, a section and a film without the loading display are all samples of the one
// 70 Hz run: each frame is the 70 Hz frame standing at its instant, byte for byte, and the sound
// is that run's own samples over the same span.
TEST_F(EndToEnd, FilmsAreSamplesOfTheSeventyHertzRun) {
    double tFrom = 0, tTo = 0;
    SectionTimes(1, 0, 1, 16, &tFrom, &tTo);
    ASSERT_GT(tTo, tFrom);
    const std::string whole = dir + "/whole", sixty = dir + "/sixty", section = dir + "/section",
                      unloaded = dir + "/unloaded";
    const int wholeFrames = int(tTo * 70.0) + 400;  // past the section, the loading display included
    ASSERT_EQ(RunVorn({"-capture", whole, "-frames", std::to_string(wholeFrames)}, dir + "/whole.log"), 0);
    ASSERT_EQ(RunVorn({"-capture", sixty, "-rate", "60", "-frames", "600"}, dir + "/sixty.log"), 0);
    ASSERT_EQ(RunVorn({"-capture", section, "-from", "1", "0", "-to", "1", "16"}, dir + "/section.log"), 0);
    ASSERT_EQ(RunVorn({"-capture", unloaded, "-noloading", "-frames", "100"}, dir + "/unloaded.log"), 0);
    ASSERT_EQ(CountFrames(whole), wholeFrames);
    const std::vector<uint8_t> wholeSound = Sound(whole);
    ASSERT_EQ(wholeSound.size(), size_t(wholeFrames) * 630 * 4);

    // 60 a second: frame j is the 70 Hz frame standing at j / 60 s, and the sound is exactly the
    // film's 10 s of the same samples.
    ASSERT_EQ(CountFrames(sixty), 600);
    for (int j = 0; j < 600; ++j)
        ASSERT_EQ(ReadAll(FramePath(sixty, j)), ReadAll(FramePath(whole, j * 70 / 60))) << "frame " << j;
    const std::vector<uint8_t> sixtySound = Sound(sixty);
    ASSERT_EQ(sixtySound.size(), 600u * 735 * 4) << "10 s of sound";
    EXPECT_TRUE(std::equal(sixtySound.begin(), sixtySound.end(), wholeSound.begin()));
    const std::string sixtyLog = ReadText(dir + "/sixty.log");
    EXPECT_NE(sixtyLog.find("(600 frames at 60 per second"), std::string::npos) << sixtyLog;
    // Its end falls on a progress line's second: the line is not said twice.
    size_t lines = 0;
    for (size_t at = sixtyLog.find("capture: 10.0 s of film, "); at != std::string::npos;
         at = sixtyLog.find("capture: 10.0 s of film, ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << sixtyLog;

    // Without the loading display: the film begins with the demo's first frame, and its sound there.
    int start = 0;
    while (start < wholeFrames && ReadIndexed(FramePath(whole, start)).indices ==
                                      ReadIndexed(FramePath(whole, 0)).indices)
        ++start;  // the loading display's empty bar stands first
    int firstDrawn = start;
    // The loading display draws with indices 0 and 1 only.
    auto loadingFrame = [](const std::string& path) {
        const Indexed f = ReadIndexed(path);
        return std::all_of(f.indices.begin(), f.indices.end(), [](uint8_t v) { return v < 2; });
    };
    auto loading = [&](int i) { return loadingFrame(FramePath(whole, i)); };
    while (firstDrawn < wholeFrames && loading(firstDrawn)) ++firstDrawn;
    ASSERT_LT(firstDrawn, 200);
    ASSERT_EQ(CountFrames(unloaded), 100);
    EXPECT_TRUE(loading(0)) << "the whole run begins with the loading display";
    EXPECT_FALSE(loadingFrame(FramePath(unloaded, 0))) << "-noloading: the film begins with the demo's picture";
    int offset = -1;  // the whole run's frame the film begins with: the demo's first pass or the one before
    for (int i = std::max(0, firstDrawn - 2); i <= firstDrawn + 1 && offset < 0; ++i)
        if (ReadAll(FramePath(unloaded, 0)) == ReadAll(FramePath(whole, i))) offset = i;
    ASSERT_GE(offset, 0) << "the first frame is none of the whole run's around its first drawn one, " << firstDrawn;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ReadAll(FramePath(unloaded, i)), ReadAll(FramePath(whole, offset + i))) << "frame " << i;
    const std::vector<uint8_t> unloadedSound = Sound(unloaded);
    ASSERT_EQ(unloadedSound.size(), 100u * 630 * 4);
    EXPECT_TRUE(std::equal(unloadedSound.begin(), unloadedSound.end(), wholeSound.begin() + size_t(offset) * 2520));

    // A section: from the whole run's frame at (1, 0), as long as the music takes from there to
    // (1, 16), and the same sound.
    const int sectionFrames = CountFrames(section);
    EXPECT_NEAR(sectionFrames, (tTo - tFrom) * 70.0, 1.5);
    const std::vector<uint8_t> first = ReadAll(FramePath(section, 0));
    const int near = firstDrawn + int(tFrom * 70.0);
    int at = -1;
    for (int i = near - 3; i <= near + 3 && at < 0; ++i)
        if (ReadAll(FramePath(whole, i)) == first) at = i;
    ASSERT_GE(at, 0) << "the section's first frame is not the whole run's at (1, 0), near frame " << near;
    for (int i = 0; i < sectionFrames; ++i)
        ASSERT_EQ(ReadAll(FramePath(section, i)), ReadAll(FramePath(whole, at + i))) << "frame " << i;
    const std::vector<uint8_t> sectionSound = Sound(section);
    ASSERT_EQ(sectionSound.size(), size_t(sectionFrames) * 2520);
    EXPECT_TRUE(std::equal(sectionSound.begin(), sectionSound.end(), wholeSound.begin() + size_t(at) * 2520));
}

// The frame at a music position is the same bytes however the music came there: a jump
// (demo_seek), the third pass of a loop, and a section (-from), which jumps there too instead of
// running the demo before it, against the whole demo's capture at the same ticks. The positions:
// mid-way through Bore's palette cross-fade, late in Muck's cloud (the longest replay), and
// mid-way through the title's fade to black. A section's sound is the whole demo's, too.
TEST_F(EndToEnd, APositionShowsOneFrameHoweverItIsReached) {
    const std::string whole = dir + "/whole";
    ASSERT_EQ(RunVorn({"-capture", whole, "-noloading"}, dir + "/whole.log"), 0);
    const std::vector<uint8_t> wholeSound = Sound(whole);
    const struct {
        int order, row;
    } positions[] = {{1, 3}, {1, 250}, {2, 3}};
    const int kFrames = 105;
    for (const auto& p : positions) {
        SCOPED_TRACE(testing::Message() << p.order << ":" << p.row);
        double t = 0, tLoopEnd = 0;
        SectionTimes(p.order, p.row, p.order, p.row + 4, &t, &tLoopEnd);
        const int at = int(std::lround(t * 70.0)), pass = int(std::lround(tLoopEnd * 70.0)) - at;
        const std::string o = std::to_string(p.order), r = std::to_string(p.row), r4 = std::to_string(p.row + 4);
        const std::string seek = dir + "/seek", loop = dir + "/loop", section = dir + "/section";
        ASSERT_EQ(RunVorn({"-capture", seek, "-noloading", "-frames", std::to_string(kFrames), "-demo_seek", o, r},
                          dir + "/seek.log"), 0);
        ASSERT_EQ(RunVorn({"-capture", loop, "-noloading", "-frames", std::to_string(3 * pass), "-demo_seek", o, r,
                           "-demo_loop", o, r, o, r4}, dir + "/loop.log"), 0);
        ASSERT_EQ(RunVorn({"-capture", section, "-from", o, r, "-frames", std::to_string(kFrames)}, dir + "/section.log"), 0);
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<uint8_t> expected = ReadAll(FramePath(whole, at + i));
            ASSERT_EQ(ReadAll(FramePath(seek, i)), expected) << "after demo_seek, frame " << i;
            ASSERT_EQ(ReadAll(FramePath(section, i)), expected) << "with -from, frame " << i;
        }
        for (int i = 0; i < pass; ++i)
            ASSERT_EQ(ReadAll(FramePath(loop, 2 * pass + i)), ReadAll(FramePath(whole, at + i)))
                << "the loop's third pass, frame " << i;
        const std::vector<uint8_t> sectionSound = Sound(section);
        ASSERT_EQ(sectionSound.size(), size_t(kFrames) * 2520);
        EXPECT_TRUE(std::equal(sectionSound.begin(), sectionSound.end(), wholeSound.begin() + size_t(at) * 2520));
        // A jump from the middle of the title's fade-in: nothing of that fade stands.
        const std::string fromFade = dir + "/fromfade";
        ASSERT_EQ(RunVorn({"-capture", fromFade, "-noloading", "-frames", std::to_string(kFrames + 30), "-demo_seek", "2",
                           "0", "-wait", "0.2", "-demo_seek", o, r}, dir + "/fromfade.log"), 0);
        int landed = 0;
        while (landed < 30 && ReadAll(FramePath(fromFade, landed)) != ReadAll(FramePath(whole, at))) ++landed;
        ASSERT_GE(landed, 10) << "the fade's frames come first";
        ASSERT_LT(landed, 30) << "the jump from the fade never showed the position's frame";
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(ReadAll(FramePath(fromFade, landed + i)), ReadAll(FramePath(whole, at + i)))
                << "after a jump from a fade, frame " << i;
        EXPECT_EQ(std::system(("rm -rf '" + seek + "' '" + loop + "' '" + section + "' '" + fromFade + "'").c_str()), 0);
    }
}

// "-frames N" bounds a capture whose film has not begun: a pause before its section ends it after
// N passes, with a message and status 1, instead of running until a signal.
TEST_F(EndToEnd, FramesBoundACaptureWhoseSectionHasNotBegun) {
    const pid_t pid = StartVorn({"-capture", dir + "/held", "-from", "1", "0", "-frames", "50", "-demo_pause", "1"},
                                dir + "/held.log");
    int status = 0;
    for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running after 30 s: " << ReadText(dir + "/held.log");
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadText(dir + "/held.log");
    EXPECT_NE(ReadText(dir + "/held.log").find("the film had not begun after -frames 50 passes"), std::string::npos)
        << ReadText(dir + "/held.log");
}

// A film's frame as 8-bit grey, decoded by ffmpeg.
std::vector<uint8_t> GreyFrame(const std::string& film, int index, const std::string& dir) {
    const std::string out = dir + "/grey.raw";
    const std::string command = "ffmpeg -v error -y -i '" + film + "' -vf 'select=eq(n\\," + std::to_string(index) +
                                ")' -frames:v 1 -f rawvideo -pix_fmt gray '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadAll(out);
}

// Sizes, the aspect and the presets, as ffprobe reads the films: the sizes and the pixels' shape
// (SAR) that make the picture 4:3 or 16:10, black bands where the picture does not reach, and the
// presets' codecs; an archive's frames are exactly the colours shown.
TEST_F(EndToEnd, FilmsCarryTheirSizeAspectAndPreset) {
    const struct {
        std::vector<std::string> args;
        std::string film, want;  // ffprobe's video line: codec, profile, size, SAR, DAR, pixel format, rates
        int bandLeft, bandTop;   // black columns on each side, rows above and below
    } cases[] = {
        {{"-aspect"}, "aspect.mp4", "h264|High|video|640|400|5:6|4:3|yuv420p|70/1|70/1", 0, 0},
        {{"-aspect", "-size", "1440x1080"}, "a1440.mp4", "h264|High|video|1440|1080|1:1|4:3|yuv420p|70/1|70/1", 0, 0},
        {{"-aspect", "-size", "1920x1080"}, "a1920.mp4", "h264|High|video|1920|1080|1:1|16:9|yuv420p|70/1|70/1", 240, 0},
        {{"-size", "1920x1080", "-rate", "50"}, "s1920.mp4", "h264|High|video|1920|1080|1:1|16:9|yuv420p|50/1|50/1", 96, 0},
        {{"-upload"}, "upload.mp4", "h264|High|video|1440|1080|1:1|4:3|yuv420p|60/1|60/1", 0, 0},
        {{"-archive"}, "archive.mkv", "ffv1|unknown|video|320|200|1:1|8:5|bgr0|70/1|70/1", 0, 0},
        {{"-archive", "-aspect"}, "archive43.MKV", "ffv1|unknown|video|320|200|5:6|4:3|bgr0|70/1|70/1", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.film);
        const std::string film = dir + "/" + c.film;
        std::vector<std::string> args = {"-capture", film, "-from", "1", "0", "-frames", "12"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(RunVorn(args, dir + "/film.log"), 0);
        const std::string text =
            Probe(film, "codec_type,codec_name,profile,width,height,pix_fmt,r_frame_rate,avg_frame_rate,"
                        "sample_aspect_ratio,display_aspect_ratio,nb_read_frames", dir);
        EXPECT_NE(text.find(c.want + "|12\n"), std::string::npos) << text;
        const bool archive = c.args[0] == "-archive";
        EXPECT_NE(text.find(archive ? "flac|unknown|audio|" : "aac|LC|audio|"), std::string::npos) << text;
        if (c.bandLeft || c.bandTop) {
            const std::vector<uint8_t> grey = GreyFrame(film, 6, dir);
            const int w = 1920, h = 1080;
            ASSERT_EQ(grey.size(), size_t(w) * h);
            uint32_t bandLight = 0, edgeLight = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The codec's blocks blur the picture's edge a few pixels into its band.
                    const int margin = 8;
                    const bool band = x < c.bandLeft - margin || x >= w - c.bandLeft + margin ||
                                      y < c.bandTop - margin || y >= h - c.bandTop + margin;
                    const bool edge = x == c.bandLeft + 2 || x == w - c.bandLeft - 3;
                    if (band) bandLight = std::max<uint32_t>(bandLight, grey[size_t(y) * w + x]);
                    if (edge) edgeLight += grey[size_t(y) * w + x];
                }
            EXPECT_LE(bandLight, 3u) << "the bands are black";
            EXPECT_GT(edgeLight, 0u) << "the picture reaches the bands";
        }
    }
    // The planes are BT.709 in limited range, and the films say so: a player that had to guess
    // would show other colours.
    for (const char* film : {"aspect.mp4", "upload.mp4"}) {
        const std::string tags = Probe(dir + "/" + film, "codec_type,color_range,color_space,color_transfer,color_primaries", dir);
        EXPECT_NE(tags.find("video|tv|bt709|bt709|bt709\n"), std::string::npos) << film << ": " << tags;
    }
    // The upload film can start playing before it has all arrived: its index comes first.
    const std::vector<uint8_t> upload = ReadAll(dir + "/upload.mp4");
    const std::string head(upload.begin(), upload.begin() + std::min<size_t>(upload.size(), 1 << 16));
    EXPECT_NE(head.find("moov"), std::string::npos) << "+faststart: the index before the pictures";

    // The archive's frames, decoded, are the folder capture's colours exactly.
    const std::string folder = dir + "/frames", exact = dir + "/exact.mkv";
    ASSERT_EQ(RunVorn({"-capture", folder, "-noloading", "-frames", "20"}, dir + "/frames.log"), 0);
    ASSERT_EQ(RunVorn({"-capture", exact, "-archive", "-noloading", "-frames", "20"}, dir + "/exact.log"), 0);
    const std::string raw = dir + "/exact.rgb";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + exact + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'").c_str()), 0);
    const std::vector<uint8_t> rgb = ReadAll(raw);
    ASSERT_EQ(rgb.size(), 20u * 64000 * 3);
    for (int i = 0; i < 20; ++i) {
        const Indexed f = ReadIndexed(FramePath(folder, i));
        for (int p = 0; p < 64000; ++p)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(rgb[(size_t(i) * 64000 + p) * 3 + k], f.palette[3 * f.indices[p] + k]) << "frame " << i << " pixel " << p;
    }
}

// How alike two pictures of 320 x 200 values are (Pearson's correlation): 1 for the same picture
// whatever its brightness and contrast.
double Likeness(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= double(a.size());
    mb /= double(b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// -upload's 4:3 in the picture itself, not only in the stream's tags: its 1440 x 1080 frame,
// brought back to 320 x 200, is the folder capture's frame at that instant (a 16:10 picture with
// bands, or one cropped, is not).
TEST_F(EndToEnd, AnUploadFilmsPictureFillsItsFourByThreeFrame) {
    const std::string upload = dir + "/upload.mp4", wide = dir + "/wide.mp4", frames = dir + "/frames";
    const std::vector<std::string> section = {"-from", "1", "0", "-frames", "12"};
    std::vector<std::string> args = {"-capture", upload, "-upload"};
    args.insert(args.end(), section.begin(), section.end());
    ASSERT_EQ(RunVorn(args, dir + "/upload.log"), 0);
    args = {"-capture", wide, "-size", "1440x1080", "-rate", "60"};  // 16:10, banded: the wrong shape
    args.insert(args.end(), section.begin(), section.end());
    ASSERT_EQ(RunVorn(args, dir + "/wide.log"), 0);
    args = {"-capture", frames, "-rate", "60"};
    args.insert(args.end(), section.begin(), section.end());
    ASSERT_EQ(RunVorn(args, dir + "/frames.log"), 0);
    const Indexed shown = ReadIndexed(FramePath(frames, 6));
    std::vector<double> want(64000);
    for (int p = 0; p < 64000; ++p) {
        const uint8_t* c = &shown.palette[3 * shown.indices[p]];
        want[p] = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    }
    auto back = [&](const std::string& film) {
        const std::string out = dir + "/back.grey";
        const std::string command = "ffmpeg -v error -y -i '" + film +
                                    "' -vf 'select=eq(n\\,6),scale=320:200:flags=area' -frames:v 1 -f rawvideo "
                                    "-pix_fmt gray '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<uint8_t> grey = ReadAll(out);
        return std::vector<double>(grey.begin(), grey.end());
    };
    const std::vector<double> uploaded = back(upload), banded = back(wide);
    ASSERT_EQ(uploaded.size(), 64000u);
    ASSERT_EQ(banded.size(), 64000u);
    EXPECT_GT(Likeness(want, uploaded), 0.98) << "the upload's picture is the frame shown, filling 4:3";
    EXPECT_LT(Likeness(want, banded), 0.9) << "the measure tells a picture of the wrong shape apart";
}

// An archive at the largest scales: FFV1 takes only so many pixels in a slice, so those sizes
// need more slices than the smaller ones; each is written whole.
TEST_F(EndToEnd, ArchivesAtTheLargestScalesAreWritten) {
    for (const int scale : {18, 25}) {
        SCOPED_TRACE(scale);
        const std::string film = dir + "/large" + std::to_string(scale) + ".mkv";
        ASSERT_EQ(RunVorn({"-capture", film, "-archive", "-scale", std::to_string(scale), "-noloading", "-frames", "2"},
                          dir + "/large.log"),
                  0);
        const std::string text = Probe(film, "codec_type,width,height,nb_read_frames", dir);
        EXPECT_NE(text.find("video|" + std::to_string(320 * scale) + "|" + std::to_string(200 * scale) + "|2\n"),
                  std::string::npos)
            << text;
        std::remove(film.c_str());
    }
}

// 60 a second in a film: evenly spaced frames, as many as its length takes.
TEST_F(EndToEnd, ASixtyHertzFilmHasEvenFrames) {
    const std::string film = dir + "/sixty.mp4";
    ASSERT_EQ(RunVorn({"-capture", film, "-rate", "60", "-frames", "240"}, dir + "/sixty.log"), 0);
    const std::string text = Probe(film, "codec_type,r_frame_rate,avg_frame_rate,nb_read_frames", dir);
    EXPECT_NE(text.find("video|60/1|60/1|240\n"), std::string::npos) << text;
    const std::string out = dir + "/pts.txt";
    ASSERT_EQ(std::system(("ffprobe -v error -select_streams v -show_entries frame=pts -of default=nw=1:nk=1 '" +
                           film + "' > '" + out + "'").c_str()), 0);
    std::ifstream in(out);
    std::vector<long long> pts;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) pts.push_back(std::stoll(line));
    ASSERT_EQ(pts.size(), 240u);
    for (size_t i = 2; i < pts.size(); ++i) ASSERT_EQ(pts[i] - pts[i - 1], pts[1] - pts[0]) << "frame " << i;
    const std::string duration = dir + "/duration.txt";
    ASSERT_EQ(std::system(("ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 '" + film +
                           "' > '" + duration + "'").c_str()), 0);
    EXPECT_NEAR(std::stod(ReadText(duration)) * 60.0, 240.0, 1.0);
}

// A section the demo never reaches, or one interrupted before it begins, films nothing and says
// so; no film is left, nor a folder the capture made (one that stood before stays).
TEST_F(EndToEnd, ASectionNeverFilmedLeavesNothing) {
    const std::string film = dir + "/never.mp4";
    // (4, 1) is in the song, after the end marker at (4, 0).
    ASSERT_EQ(RunVorn({"-capture", film, "-from", "4", "1"}, dir + "/never.log", 1), 1);
    EXPECT_NE(ReadText(dir + "/never.log").find("capture: the demo ended before -from order 4 row 1; nothing was filmed"),
              std::string::npos) << ReadText(dir + "/never.log");
    ASSERT_EQ(RunVorn({"-capture", dir + "/frames", "-from", "4", "1"}, dir + "/folder.log", 1), 1);
    ASSERT_EQ(mkdir((dir + "/kept").c_str(), 0755), 0);
    ASSERT_EQ(RunVorn({"-capture", dir + "/kept", "-from", "4", "1"}, dir + "/kept.log", 1), 1);
    const std::string cut = dir + "/cut.mp4";
    const pid_t pid = StartVorn({"-capture", cut, "-from", "4", "1"}, dir + "/cut.log");
    // A section is reached by mixing the music there, unheard, which takes well under a second:
    // the signal goes as soon as the film's file stands.
    for (int i = 0; i < 1000 && access((cut + ".part").c_str(), F_OK) != 0; ++i) usleep(1000);
    kill(pid, SIGINT);
    ASSERT_EQ(WaitVorn(pid, dir + "/cut.log", 130), 130);
    EXPECT_NE(ReadText(dir + "/cut.log").find("capture: interrupted by SIGINT before the film began; nothing was filmed"),
              std::string::npos) << ReadText(dir + "/cut.log");
    std::vector<std::string> left = ListFolder(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cut.log", "folder.log", "kept", "kept.log", "never.log"}));
}

TEST_F(EndToEnd, AFolderThatHoldsACaptureIsRefused) {
    const std::string out = dir + "/cap";
    ASSERT_EQ(RunVorn({"-capture", out, "-frames", "5"}, dir + "/first.log"), 0);
    const std::vector<std::string> before = ListFolder(out);
    ASSERT_EQ(RunVorn({"-capture", out, "-frames", "5"}, dir + "/second.log", 1), 1);
    const std::string text = ReadText(dir + "/second.log");
    EXPECT_NE(text.find("capture: '" + out + "' already holds a capture"), std::string::npos) << text;
    EXPECT_EQ(ListFolder(out), before) << "nothing was touched";

    // While a capture writes into a folder, a second one is refused too.
    const std::string busy = dir + "/busy";
    const pid_t first = StartVorn({"-capture", busy}, dir + "/busy.log");
    for (int i = 0; i < 500 && access((busy + "/audio.wav.part").c_str(), F_OK) != 0; ++i) usleep(10000);
    ASSERT_EQ(RunVorn({"-capture", busy, "-frames", "5"}, dir + "/third.log", 1), 1);
    EXPECT_NE(ReadText(dir + "/third.log").find("capture: another capture is writing into"), std::string::npos)
        << ReadText(dir + "/third.log");
    kill(first, SIGKILL);
    WaitVorn(first, dir + "/busy.log", -1);
}

// A capture ended by a signal is ended as Escape ends it: whole files up to that frame; the run
// says it was interrupted, and where, and exits with 128 + the signal's number.
TEST_F(EndToEnd, InterruptedCapturesAreWholeAndPlayable) {
    const struct {
        int signal;
        const char* name;
    } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& cut : signals) {
        const int signal = cut.signal;
        SCOPED_TRACE(cut.name);
        const std::string out = dir + "/cut" + std::to_string(signal);
        const pid_t pid = StartVorn({"-capture", out}, out + ".log");
        for (int i = 0; i < 1000 && access((out + "/frame_000400.png").c_str(), F_OK) != 0; ++i) usleep(5000);
        kill(pid, signal);
        ASSERT_EQ(WaitVorn(pid, out + ".log", 128 + signal), 128 + signal);
        const std::string said = ReadText(out + ".log");
        EXPECT_NE(said.find(std::string("capture: interrupted by ") + cut.name + " at "), std::string::npos) << said;
        EXPECT_NE(said.find("written to " + Real(out)), std::string::npos) << said;
        const int frames = CountFrames(out);
        EXPECT_GT(frames, 400);
        std::vector<std::string> names = ListFolder(out);
        EXPECT_EQ(names.size(), size_t(frames) + 1) << "frames numbered without gaps, and the sound";
        for (const std::string& name : names) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        ExpectWholeWav(out + "/audio.wav", frames);
        for (int i = 0; i < frames; i += 97) ReadIndexed(FramePath(out, i));
        EXPECT_EQ(ReadIndexed(FramePath(out, frames - 1)).indices, std::vector<uint8_t>(64000, 0)) << "cleared at the end";
    }
    const std::string film = dir + "/cut.mp4";
    const pid_t pid = StartVorn({"-capture", film}, dir + "/cut.log");
    for (int i = 0; i < 1000 && access((film + ".part").c_str(), F_OK) != 0; ++i) usleep(5000);
    usleep(1500000);
    kill(pid, SIGINT);
    ASSERT_EQ(WaitVorn(pid, dir + "/cut.log", 130), 130);
    EXPECT_NE(ReadText(dir + "/cut.log").find("capture: interrupted by SIGINT at "), std::string::npos)
        << ReadText(dir + "/cut.log");
    EXPECT_NE(access(film.c_str(), R_OK), -1) << ReadText(dir + "/cut.log");
    EXPECT_NE(access((film + ".part").c_str(), F_OK), 0);
    const std::string text = Probe(film, "codec_type,avg_frame_rate", dir);
    EXPECT_NE(text.find("video|70/1"), std::string::npos) << text;
    EXPECT_NE(text.find("audio"), std::string::npos) << text;
}

// A full disk (a small tmpfs where this may mount one, a file-size limit otherwise): the
// message names the file and the system's reason, and only whole files are left.
TEST_F(EndToEnd, AFailedWriteNamesTheFileAndLeavesOnlyWholeFiles) {
    const std::string full = dir + "/full";
    ASSERT_EQ(mkdir(full.c_str(), 0777), 0);
    const bool tmpfs = geteuid() == 0 && std::system(("mount -t tmpfs -o size=600k tmpfs '" + full + "' 2>/dev/null").c_str()) == 0;
    const std::string out = full + "/cap";
    const std::string log = dir + "/full.log";
    const int code = RunVorn({"-capture", out}, log, 1, [tmpfs] {
        if (tmpfs) return;
        const rlimit limit = {300000, 300000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    });
    const std::string text = ReadText(log);
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find("capture: cannot write '" + out + "/"), std::string::npos) << text;
    EXPECT_NE(text.find(tmpfs ? std::strerror(ENOSPC) : std::strerror(EFBIG)), std::string::npos) << text;
    EXPECT_EQ(text.find("written to"), std::string::npos) << text;
    // Only the whole run of frames before the first missing one: no hole.
    const std::vector<std::string> left = ListFolder(out);
    EXPECT_EQ(size_t(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.rfind("frame_", 0) == 0; })),
              size_t(CountFrames(out)));
    for (const std::string& name : left) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        struct stat st;
        ASSERT_EQ(stat((out + "/" + name).c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0) << name;
        if (name.rfind("frame_", 0) == 0) ReadIndexed(out + "/" + name);
    }
    if (tmpfs) {
        EXPECT_EQ(std::system(("umount '" + full + "'").c_str()), 0);
    }
}

// A film on a full disk: ffmpeg says so and stops taking the film; the capture ends at once with
// one line naming the reason, status 1, and nothing left.
TEST_F(EndToEnd, AFullDiskEndsAVideoCaptureAndLeavesNothing) {
    const std::string full = dir + "/full";
    ASSERT_EQ(mkdir(full.c_str(), 0777), 0);
    const bool tmpfs = geteuid() == 0 && std::system(("mount -t tmpfs -o size=5m tmpfs '" + full + "' 2>/dev/null").c_str()) == 0;
    const std::string film = full + "/demo.mp4", log = dir + "/full-video.log";
    const pid_t pid = StartVorn({"-capture", film, "-scale", "2"}, log, [tmpfs] {
        if (tmpfs) return;
        const rlimit limit = {5000000, 5000000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);  // ffmpeg's write fails with EFBIG instead
    });
    // A run that never ends is the fault: after a minute it is stopped and the test fails.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(100000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string text = ReadText(log);
    ASSERT_TRUE(ended) << "the capture did not end: " << text;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << text;
    EXPECT_NE(text.find("capture: ffmpeg failed writing '" + film + ".part': "), std::string::npos) << text;
    EXPECT_NE(text.find(tmpfs ? std::strerror(ENOSPC) : std::strerror(EFBIG)), std::string::npos) << text;
    EXPECT_EQ(text.find("written to"), std::string::npos) << text;
    EXPECT_EQ(ListFolder(full), std::vector<std::string>{}) << "neither the film nor its temporary file";
    if (tmpfs) {
        EXPECT_EQ(std::system(("umount '" + full + "'").c_str()), 0);
    }
}

// An ffmpeg that takes a little of the film and then nothing, stuck for good: a Ctrl-C ends the
// capture within the wait its message names, and a second Ctrl-C ends it at once.
TEST_F(EndToEnd, CtrlCWithAStuckFfmpegEndsAsItsMessageSays) {
    const std::string fake = dir + "/bin", pidFile = dir + "/ffmpeg.pid";
    ASSERT_EQ(mkdir(fake.c_str(), 0755), 0);
    {
        std::ofstream script(fake + "/ffmpeg");
        script << "#!/bin/sh\n[ \"$2\" = -version ] && exit 0\necho $$ > '" << pidFile
               << "'\nhead -c 1000000 >/dev/null\nexec sleep 600\n";
    }
    ASSERT_EQ(chmod((fake + "/ffmpeg").c_str(), 0755), 0);
    const std::string path = fake + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    auto stuckFfmpeg = [&] {
        pid_t ffmpeg = 0;
        std::ifstream(pidFile) >> ffmpeg;
        return ffmpeg;
    };
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals == 1 ? "one Ctrl-C" : "two Ctrl-C");
        std::remove(pidFile.c_str());
        const std::string film = dir + "/stuck" + std::to_string(signals) + ".mp4", log = film + ".log";
        const pid_t pid = StartVorn({"-capture", film}, log, [&path] { setenv("PATH", path.c_str(), 1); });
        for (int i = 0; i < 1000 && stuckFfmpeg() <= 0; ++i) usleep(5000);
        ASSERT_GT(stuckFfmpeg(), 0) << ReadText(log);
        usleep(1000000);  // it has taken what it takes
        const auto signalled = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        if (signals == 2) {
            usleep(300000);
            kill(pid, SIGINT);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        const std::string said = ReadText(log);
        kill(stuckFfmpeg(), SIGKILL);  // in its own process group: what vorn did not end, the test does
        if (signals == 2) {
            // The second signal of a kind has its default action: vorn ends there and then.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << ": " << said;
            continue;
        }
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130) << said;
        const std::string told = "ffmpeg took none of the video for ";
        const size_t at = said.find(told);
        ASSERT_NE(at, std::string::npos) << said;
        const double limit = std::atof(said.c_str() + at + told.size());
        EXPECT_GT(limit, 0.0) << said;
        EXPECT_LE(limit, 5.0) << "after a signal the wait for a stuck ffmpeg is short: " << said;
        // The stall began before the signal: the end comes within the wait the message names.
        EXPECT_LT(waited, limit + 1.0) << "the message says " << limit << " s: " << said;
        EXPECT_NE(access(film.c_str(), F_OK), 0) << "no film from a stuck ffmpeg";
        EXPECT_NE(access((film + ".part").c_str(), F_OK), 0);
    }
}

// A film that stood at PATH stays as it was when the capture onto it fails, however early: a
// damaged picture in the data folder (with -noloading, with -archive), or a signal before the
// section begins. Only a capture that ends whole replaces it.
TEST_F(EndToEnd, AFailedCaptureLeavesTheFilmThatStoodThere) {
    const std::string data = dir + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    { std::ofstream(data + "/muck.dil") << "not a picture"; }
    const struct {
        const char* what;
        const char* film;
        std::vector<std::string> args;
        bool signal;  // SIGTERM once the film's part file is there
        int status;
    } cases[] = {
        {"a damaged picture, -noloading", "keep.mp4", {"-data", data, "-noloading"}, false, 1},
        {"a damaged picture, -archive", "keep.mkv", {"-data", data, "-archive"}, false, 1},
        {"SIGTERM before the section", "keep.mp4", {"-from", "4", "1"}, true, 143},
        {"a whole film", "keep.mp4", {"-noloading", "-frames", "7"}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string film = dir + "/" + c.film, log = dir + "/keep.log";
        { std::ofstream(film) << "the film that stood here"; }
        std::vector<std::string> args = {"-capture", film};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = StartVorn(args, log);
        if (c.signal) {
            for (int i = 0; i < 1000 && access((film + ".part").c_str(), F_OK) != 0; ++i) usleep(5000);
            usleep(200000);
            kill(pid, SIGTERM);
        }
        EXPECT_EQ(WaitVorn(pid, log, c.status), c.status);
        EXPECT_EQ(ReadText(film) == "the film that stood here", c.status != 0) << ReadText(log);
        EXPECT_NE(access((film + ".part").c_str(), F_OK), 0) << "no part file is left";
    }
}

// A capture whose standard output is a pipe nobody reads (vorn -capture DIR | head -1) is not
// ended by SIGPIPE: the console's lines are lost, the capture is whole.
TEST_F(EndToEnd, AClosedStandardOutputDoesNotEndAFolderCapture) {
    const std::string out = dir + "/piped", log = dir + "/piped.log";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads: the first line written raises SIGPIPE
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(kBin.c_str()) != 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        dup2(fds[1], 1);
        if (!std::freopen(log.c_str(), "w", stderr)) _exit(127);
        execl("./vorn", "./vorn", "-capture", out.c_str(), "-frames", "140", "+echo", "said", "-echo", "said later",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << ReadText(log);
    EXPECT_EQ(CountFrames(out), 140);
    ExpectWholeWav(out + "/audio.wav", 140);
}

// Short of memory, threads cannot be made (a ulimit on the address space): the capture goes
// on with fewer writers or fails with a message; it never aborts, and leaves no temporary file.
TEST_F(EndToEnd, ACaptureShortOfThreadsEndsWithAStatus) {
    for (const rlim_t megabytes : {60, 100, 150, 200, 300}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const std::string out = dir + "/limited" + std::to_string(megabytes), log = out + ".log";
        const pid_t pid = StartVorn({"-capture", out, "-frames", "70"}, log, [megabytes] {
            const rlimit limit = {megabytes << 20, megabytes << 20};
            setrlimit(RLIMIT_AS, &limit);
        });
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string said = ReadText(log);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << said;
        const int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == 0 || code == 1) << said;
        if (code == 0) EXPECT_EQ(CountFrames(out), 70) << said;
        for (const std::string& name : ListFolder(out)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

TEST_F(EndToEnd, UnusableCapturePathsFailBeforeAnyWork) {
    const std::string log = dir + "/refused.log";
    const std::string folderFilm = dir + "/folder.mp4";
    ASSERT_EQ(mkdir(folderFilm.c_str(), 0777), 0);
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"-capture", "/proc/no-such-folder/x"}, "capture: cannot create folder"},
        {{"-capture", "/proc/version/x"}, "capture: cannot create folder"},
        {{"-capture", "/proc/version/x.mp4"}, "capture: cannot write into '/proc/version'"},
        {{"-capture"}, "capture: -capture needs a PATH"},
        {{"-capture", folderFilm}, "capture: '" + folderFilm + "' is a folder"},
        // Too large a film is refused before a byte is allocated for it.
        {{"-capture", dir + "/huge.mp4", "-scale", "1000"}, "capture: -scale 1000 makes a 320000 x 200000 film"},
        {{"-capture", dir + "/huge.mp4", "-scale", "26"}, "at most 8192 on a side (-scale 25)"},
        // An unknown film format never silently becomes a folder; numbers out of range are refused.
        {{"-capture", dir + "/film.avi"}, "films are written as .mp4, .mkv or .webm; '.avi' is none of them"},
        {{"-capture", dir + "/film.mp4", "-rate", "0"}, "a whole number of frames a second, 1 to 240"},
        {{"-capture", dir + "/film.mp4", "-rate", "241"}, "-rate '241': a whole number"},
        {{"-capture", dir + "/film.mp4", "-rate", "60abc"}, "-rate '60abc': a whole number"},
        {{"-capture", dir + "/film.mp4", "-frames", "nan"}, "-frames 'nan': a whole number"},
        {{"-capture", dir + "/film.mp4", "-frames", "0"}, "-frames 0 would write no film"},
        {{"-capture", dir + "/film.mp4", "-scale", "0"}, "-scale 0: a capture takes a whole scale of 1 or more"},
        {{"-capture", dir + "/frames", "-scale", "-2"}, "-scale -2: a capture takes a whole scale of 1 or more"},
        // A film's name never becomes a folder; a folder of someone's files is not a capture's.
        {{"-capture", dir + "/film.mp4/"}, "ends in '/', which names a folder; a film needs a file name"},
        {{"-capture", "/"}, "'/' holds files that are not a capture"},
        {{"-capture", dir}, "holds files that are not a capture ('"},
        // Empty sections and positions the song lacks, refused before any frame.
        {{"-capture", dir + "/film.mp4", "-from", "1", "0", "-to", "1", "0"}, "the section would be empty"},
        {{"-capture", dir + "/frames", "-from", "0", "500"}, "-from order 0 row 500: that order has rows 0 to "},
        {{"-capture", dir + "/film.mp4", "-from", "9", "0"}, "-from order 9 is past the song, whose orders are 0 to 4"},
        {{"-capture", dir + "/frames", "-from", "1", "0", "-to", "1", "999"}, "-to order 1 row 999: that order has rows"},
        {{"-capture", dir + "/film.mp4", "-size", "1921x1080"}, "-size 1921x1080: each side must be even"},
        {{"-capture", dir + "/film.mp4", "-size", "160x100"}, "smaller than its own 320 x 200"},
        {{"-capture", dir + "/film.mp4", "-size", "wide"}, "-size takes WIDTHxHEIGHT"},
        {{"-capture", dir + "/film.mkv", "-upload"}, "-upload writes an .mp4 film"},
        {{"-capture", dir + "/film.mp4", "-archive"}, "-archive writes an .mkv film"},
        {{"-capture", dir + "/film.mkv", "-archive", "-size", "1920x1080"}, "-archive keeps the frames exact"},
        {{"-capture", dir + "/frames", "-size", "1920x1080"}, "-size, -upload and -archive are for films"},
        {{"-capture", dir + "/film.mp4", "-from", "1"}, "-from takes ORDER ROW"},
        {{"-capture", dir + "/film.mp4", "-from", "1", "8", "-to", "1", "0"}, "-to order 1 row 0 is not after -from order 1 row 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const int code = RunVorn(c.args, log, 1);
        EXPECT_EQ(code, 1);
        const std::string text = ReadText(log);
        EXPECT_EQ(text.rfind("capture: ", 0), 0u) << text;  // the reason, and nothing was started
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_EQ(text.find("failed to mount"), std::string::npos) << text;
    }
    std::vector<std::string> left = ListFolder(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder.mp4", "refused.log"})) << "nothing made";
}

}  // namespace
