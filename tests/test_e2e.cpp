// The whole demo, captured headless, checked for what a viewer sees and hears.
// Slow (three full captures), so it runs only with VORN_E2E=1 (scripts/test does so).
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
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
    for (int i = 0; i < 768; ++i) fullLight += uint32_t(image->palette[i] << 2 | image->palette[i] >> 4);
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

    // The still picture: first black (the fade-in's first step blanks it, no spoiler at full
    // light before it), then 70 steps of rising light, standing at full light, then 70 steps down.
    int titleFirst = -1;
    for (int i = start; i < frames && titleFirst < 0; ++i)
        if (film[i].indices == title) titleFirst = i;
    ASSERT_GE(titleFirst, 0) << "the still picture never showed";
    EXPECT_NEAR(titleFirst, start + tSync1 * 70.0, 2.0);
    auto lightOf = [&](int i) { return film[i].indices == title ? film[i].Light() : ~0u; };
    EXPECT_EQ(lightOf(titleFirst), 0u) << "frame " << titleFirst << " shows the title before its fade-in";
    int full = titleFirst;
    while (full < frames && lightOf(full) < fullLight) {
        if (full > titleFirst) {
            EXPECT_GE(lightOf(full), lightOf(full - 1)) << "frame " << full;
        }
        if (full > titleFirst + 1 && stepsDiffer(full - titleFirst)) {
            EXPECT_GT(lightOf(full), lightOf(full - 1)) << "frame " << full << ": each step a light of its own";
        }
        ++full;
    }
    ASSERT_LT(full, frames);
    EXPECT_EQ(lightOf(full), fullLight);
    EXPECT_GE(full - titleFirst, 70) << "1 s of fade, a step a frame";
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
    EXPECT_GT(std::stoi(frames), 140);
    const std::string text = Probe(out, "codec_type,width,height,r_frame_rate,avg_frame_rate,nb_read_frames", dir);
    EXPECT_NE(text.find("video|640|400|70/1|70/1|" + frames + "\n"), std::string::npos) << text << log;
    EXPECT_NE(text.find("audio"), std::string::npos) << text;
    for (const std::string& name : ListFolder(dir)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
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
    for (const std::string& name : ListFolder(out)) {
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
