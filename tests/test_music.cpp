// Music: set-up and its messages, the chunked read from the archive with its loading steps,
// play and position, the faults of a missing or short module, and the timeline of our own
// module "drones.xm".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/datafile.h"
#include <libopenmpt/libopenmpt.h>
#include "music/audio.h"
#include "content/drones.h"
#include "music/music.h"
#include "quarn/quarn.h"
#include "tests/music_fixture.h"
#include "video/progress.h"
#include "video/video.h"
#include "tests/temp_dir.h"

namespace {

class Music : public ::testing::Test {
protected:
    void SetUp() override { Music_Shutdown(); }
    void TearDown() override {
        Music_Shutdown();
        Audio_SetVersionForTest(0);
    }
};

TEST(MusicChunks, LengthsSplitTheModuleWithTheRestInTheLastChunk) {
    struct Case {
        uint32_t size;
        int32_t chunks;
        std::vector<uint32_t> lengths;
    };
    const Case cases[] = {
        {1001, 8, {125, 125, 125, 125, 125, 125, 125, 126}},
        {1000, 8, {125, 125, 125, 125, 125, 125, 125, 125}},
        {7, 8, {0, 0, 0, 0, 0, 0, 0, 7}},
        {0, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
        {5, 1, {5}},
        {0xFFFFFFFF, 2, {0x7FFFFFFF, 0x80000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes in " << c.chunks);
        uint64_t sum = 0;
        for (int32_t i = 0; i < c.chunks; ++i) {
            EXPECT_EQ(Music_ChunkLength(c.size, c.chunks, i), c.lengths[i]) << "chunk " << i;
            sum += Music_ChunkLength(c.size, c.chunks, i);
        }
        EXPECT_EQ(sum, c.size);
    }
    EXPECT_EQ(Music_ChunkLength(1000, 0, 0), 0u) << "no chunks";
    EXPECT_EQ(Music_ChunkLength(1000, 8, 8), 0u) << "past the last chunk";
    EXPECT_EQ(Music_ChunkLength(1000, 8, -1), 0u);
}

TEST_F(Music, InitAcceptsAnyVersionWithHighWord0204) {
    struct Case {
        uint32_t version;
        bool accepted;
    };
    const Case cases[] = {
        {0x02040000, true}, {0x0204FFFF, true}, {0x02041F03, true},
        {0x02030000, false}, {0x02050000, false}, {0x01040000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        Audio_SetVersionForTest(c.version);
        testing::internal::CaptureStdout();
        const bool ok = Music_Init();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(printed, c.accepted ? "" : "An incorrect version of BASS was loaded\n");
        Music_Shutdown();
        Audio_SetVersionForTest(c.version);  // shutdown resets the layer; keep the case's word
    }
}

// Without a device, one line that says why and names the way out; with "-nosound" no device
// is asked for at all, so the same machine plays silently.
TEST_F(Music, InitWithoutAnOutputDeviceSaysSoUnlessThereIsNoSound) {
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    const std::string driver = saved ? saved : "";
    Test_SetEnv("SDL_AUDIODRIVER", "vorn-no-such-driver");
    testing::internal::CaptureStdout();
    const bool ok = Music_Init();
    const std::string printed = testing::internal::GetCapturedStdout();
    Music_Shutdown();
    Music_SetSoundEnabled(false);
    testing::internal::CaptureStdout();
    const bool silentOk = Music_Init();
    const std::string silentPrinted = testing::internal::GetCapturedStdout();
    const std::string output = Audio_GetOutputName();
    Test_SetEnv("SDL_AUDIODRIVER", saved ? driver.c_str() : nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(printed,
              "Failed to initialize audio output device\n"
              "music: Audio target 'vorn-no-such-driver' not available\n"
              "music: -nosound runs the demo without a sound device\n");
    EXPECT_TRUE(silentOk);
    EXPECT_EQ(silentPrinted, "");
    EXPECT_EQ(output, "silent");
}

TEST_F(Music, InitShutdownInitAndThePositionWithoutAModule) {
    ASSERT_TRUE(Music_Init());
    uint16_t order = 1, row = 1;
    Music_GetPosition(&order, &row);
    EXPECT_EQ(order, 0xFFFF);
    EXPECT_EQ(row, 0xFFFF);
    Music_Play();  // nothing loaded: nothing happens, nothing breaks
    Music_Shutdown();
    ASSERT_TRUE(Music_Init()) << "the layer was freed, so it can be set up again";
    Music_GetPosition(&order, &row);
    EXPECT_EQ(order, 0xFFFF);
}

// Music_Load against a real archive and the loading display (on the virtual clock, with the
// music rendered by hand so that positions are exact).
class MusicLoad : public ::testing::Test {
protected:
    void SetUp() override {
        Music_Shutdown();
        dir_ = Temp_MakeDir("vorn-test-music");
        ASSERT_FALSE(dir_.empty());
        Display_SetVirtualClock(true);
        ASSERT_EQ(Video_Init(1, 0, 1), 1);
        Progress_Reset();
        Progress_Begin(100);
    }
    void TearDown() override {
        Music_Shutdown();
        Video_Shutdown();
        Display_SetVirtualClock(false);
        Progress_Reset();
        Datafile_Unmount();
        std::remove(archive_.c_str());
        Temp_Remove(dir_);
    }
    void Mount(const char* name, const std::vector<uint8_t>& bytes) {
        archive_ = dir_ + "/ek-vorn.dat";
        const ArchiveSource sources[] = {{"demo.cfg", "x", 1}, {name, bytes.data(), uint32_t(bytes.size())}};
        char error[256] = "";
        ASSERT_TRUE(Archive_WriteFile(archive_.c_str(), sources, 2, error, sizeof error)) << error;
        ASSERT_TRUE(Datafile_TryMount(archive_.c_str(), error, sizeof error)) << error;
    }
    bool Load(int32_t chunks, std::string* printed) {
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        EXPECT_TRUE(Music_Init());
        testing::internal::CaptureStdout();
        const bool ok = Music_Load("data/drones.xm", chunks, Progress_Step);
        *printed = testing::internal::GetCapturedStdout();
        return ok;
    }
    // Positions after each window update's worth of sound, to the song's end.
    static std::vector<uint64_t> PlayThrough(int* peak) {
        std::vector<uint64_t> positions;
        std::vector<int16_t> out(2 * 630);
        *peak = 0;
        while (!Audio_SongEnded() && positions.size() < 1000) {
            Audio_Render(out.data(), 630);
            for (int16_t v : out) *peak = std::max(*peak, std::abs(int(v)));
            uint16_t order, row;
            Music_GetPosition(&order, &row);
            positions.push_back(uint64_t(order) | uint64_t(row) << 16);
        }
        return positions;
    }
    std::string dir_, archive_;
};

TEST_F(MusicLoad, ReadsTheModuleInChunksOneLoadingStepEach) {
    const std::vector<uint8_t> module = FixtureBytes();
    Mount("drones.xm", module);
    std::vector<uint64_t> reference;
    // However the module is split, the bytes that reach the player are the same and it plays
    // the same.
    for (int32_t chunks : {8, 1, 3, 7}) {
        SCOPED_TRACE(testing::Message() << chunks << " chunks");
        Progress_Reset();
        Progress_Begin(100);
        std::string printed;
        ASSERT_TRUE(Load(chunks, &printed));
        EXPECT_EQ(printed, "");
        EXPECT_EQ(Progress_GetDone(), chunks);
        Music_Play();
        int peak = 0;
        const std::vector<uint64_t> positions = PlayThrough(&peak);
        EXPECT_GT(peak, 1000);
        EXPECT_EQ(positions.back(), uint64_t(1) | uint64_t(3) << 16) << "the last row, held";
        if (reference.empty()) reference = positions;
        EXPECT_EQ(positions, reference);
        Music_Shutdown();
    }
}

TEST_F(MusicLoad, NoSoundPlaysSilentlyWithTheSameTiming) {
    Mount("drones.xm", FixtureBytes());
    std::string printed;
    ASSERT_TRUE(Load(8, &printed));
    Music_Play();
    int peak = 0;
    const std::vector<uint64_t> withSound = PlayThrough(&peak);
    EXPECT_GT(peak, 1000);
    Music_Shutdown();

    Music_SetSoundEnabled(false);  // as the start-up scan does, before set-up
    ASSERT_TRUE(Load(8, &printed));
    Music_Play();
    Music_Play();  // a second "demo_start": no restart, the volume set again
    const std::vector<uint64_t> silent = PlayThrough(&peak);
    EXPECT_EQ(peak, 0);
    EXPECT_EQ(silent, withSound);
    Music_Shutdown();

    ASSERT_TRUE(Load(8, &printed));  // shutdown put the sound back on
    Music_Play();
    PlayThrough(&peak);
    EXPECT_GT(peak, 1000);
}

TEST_F(MusicLoad, PlayAgainDoesNotStartOver) {
    Mount("drones.xm", FixtureBytes());
    std::string printed;
    ASSERT_TRUE(Load(8, &printed));
    uint16_t order, row;
    Music_GetPosition(&order, &row);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(row, 0);
    Music_Play();
    std::vector<int16_t> out(2 * 20000);
    Audio_Render(out.data(), 20000);
    Music_Play();
    Audio_Render(out.data(), 2000);
    Music_GetPosition(&order, &row);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(row, 0) << "22000 frames in";
}

// Faults: a module the archive lacks, one the player refuses, and one that reads short (the
// archive shrank under a mounted reader) all end in the module's own message, never a crash.
TEST_F(MusicLoad, MissingRefusedOrShortModulesFailWithTheMessage) {
    std::string printed;
    Mount("other.xm", FixtureBytes());
    EXPECT_FALSE(Load(8, &printed));
    EXPECT_EQ(printed, "Failed to load data/drones.xm\n");
    EXPECT_EQ(Progress_GetDone(), 0) << "nothing to read";
    uint16_t order, row;
    Music_GetPosition(&order, &row);
    EXPECT_EQ(order, 0xFFFF);
    Music_Shutdown();
    Datafile_Unmount();

    Progress_Reset();
    Progress_Begin(100);
    Mount("drones.xm", std::vector<uint8_t>(3000, 0x33));
    EXPECT_FALSE(Load(8, &printed));
    EXPECT_EQ(printed, "Failed to load data/drones.xm\n");
    EXPECT_EQ(Progress_GetDone(), 8);
    Music_Shutdown();
    Datafile_Unmount();

    Progress_Reset();
    Progress_Begin(100);
    const std::vector<uint8_t> module = FixtureBytes();
    Mount("drones.xm", module);
    ASSERT_EQ(truncate(archive_.c_str(), off_t(module.size() / 2)), 0);
    EXPECT_FALSE(Load(8, &printed));
    EXPECT_EQ(printed, "Failed to load data/drones.xm\n");
    EXPECT_EQ(Progress_GetDone(), 8) << "the display still takes its steps";
    Music_Play();  // nothing loaded: nothing breaks
    Music_GetPosition(&order, &row);
    EXPECT_EQ(row, 0xFFFF);

    Music_Shutdown();
    EXPECT_FALSE(Load(0, &printed)) << "no chunks to read into";
    EXPECT_EQ(printed, "Failed to load data/drones.xm\n");
}

// The module's own timeline, rendered through the audio layer as capture renders it.
class Drones : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite's record starts empty, also when the suite runs again in one process.
        s_bytes.clear();
        s_starts.clear();
        s_energy.clear();
        s_frames = 0;
        s_peak = s_tailPeak = 0;
        char error[256] = "";
        ASSERT_TRUE(Drones_Write(&s_bytes, error, sizeof error)) << error;
        Audio_Free();
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        ASSERT_TRUE(Audio_Init(-1, 44100, 0));
        const uint32_t handle =
            Audio_MusicLoad(s_bytes.data(), uint32_t(s_bytes.size()), AUDIO_MUSIC_RAMPS | AUDIO_MUSIC_PRESCAN, 1);
        ASSERT_NE(handle, 0u);
        s_length = Audio_SongLength();
        ASSERT_TRUE(Audio_ChannelPlay(handle, false));
        std::vector<int16_t> out(2 * 32);
        uint64_t previous = ~uint64_t(0);
        while (!Audio_SongEnded() && s_frames < 44100u * 600) {
            const uint32_t mixed = Audio_Render(out.data(), 32);
            for (uint32_t i = 0; i < mixed; ++i) {
                const double l = out[2 * i] / 32768.0, r = out[2 * i + 1] / 32768.0;
                s_energy.push_back(0.5 * (l * l + r * r));
            }
            for (uint32_t i = 0; i < mixed * 2; ++i) {
                s_peak = std::max(s_peak, std::abs(int(out[i])));
                if (s_frames + i / 2 + 4410 > uint64_t(s_length * 44100)) s_tailPeak = std::max(s_tailPeak, std::abs(int(out[i])));
            }
            const uint64_t position = Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER);
            if (position != previous) s_starts.push_back({position, double(s_frames) / 44100.0});
            previous = position;
            s_frames += mixed;
        }
        Audio_Free();
    }
    // The time at which (order, row) was first heard; -1 if never.
    static double TimeOf(uint16_t order, uint16_t row) {
        for (const Start& s : s_starts)
            if (s.position == (uint64_t(order) | uint64_t(row) << 16)) return s.seconds;
        return -1.0;
    }
    struct Start {
        uint64_t position;
        double seconds;
    };
    static std::vector<uint8_t> s_bytes;
    static std::vector<Start> s_starts;
    static std::vector<double> s_energy;   // mean square of left and right, per sample frame
    static uint64_t s_frames;
    static double s_length;
    static int s_peak, s_tailPeak;
};
std::vector<uint8_t> Drones::s_bytes;
std::vector<Drones::Start> Drones::s_starts;
std::vector<double> Drones::s_energy;
uint64_t Drones::s_frames;
double Drones::s_length;
int Drones::s_peak, Drones::s_tailPeak;

// The cue table is the module's own timeline: libopenmpt puts every cue where the table says
// (within a frame at 70 Hz), and what the demo needs of it holds.
TEST_F(Drones, CuesAreWhereTheModulePlaysThem) {
    openmpt_module* module = openmpt_module_create_from_memory2(s_bytes.data(), s_bytes.size(), openmpt_log_func_silent,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    const DronesCue* cues = Drones_Cues();
    for (int i = 0; i < DRONES_CUES; ++i) {
        SCOPED_TRACE(cues[i].name);
        EXPECT_NEAR(openmpt_module_set_position_order_row(module, cues[i].order, cues[i].row), cues[i].seconds, 1.0 / 70);
        // Heard through the audio layer in the same order and spacing (it may lead by a fixed offset).
        EXPECT_NEAR(TimeOf(cues[i].order, cues[i].row) - TimeOf(0, 0) - cues[i].seconds,
                    TimeOf(cues[DRONES_CUE_END].order, cues[DRONES_CUE_END].row) - TimeOf(0, 0) -
                        cues[DRONES_CUE_END].seconds,
                    0.01);
    }
    openmpt_module_destroy(module);
    for (int i = 1; i < DRONES_CUE_TITLE; ++i) {
        EXPECT_GE(cues[i].seconds - cues[i - 1].seconds, 8.0) << cues[i].name << ": a section long enough to hear";
    }
    EXPECT_EQ(cues[DRONES_CUE_TITLE].order, 2);
    EXPECT_EQ(cues[DRONES_CUE_TITLE].row, 0);
    EXPECT_EQ(cues[DRONES_CUE_FADE].order, 2);
    EXPECT_EQ(cues[DRONES_CUE_FADE].row, 2);
    const double title = cues[DRONES_CUE_TITLE].seconds, fade = cues[DRONES_CUE_FADE].seconds;
    const double closing = cues[DRONES_CUE_CLOSING].seconds, end = cues[DRONES_CUE_END].seconds;
    EXPECT_GE(fade - title, 1.0 + 4.0 + 0.25) << "1 s of fade-in, then 4 s at full light, with room";
    EXPECT_GE(closing - fade, 1.0) << "the title's fade-out ends before the closing roll begins";
    EXPECT_LE(closing - fade, 1.0 + 0.5) << "and the roll follows it at once: no long black";
    EXPECT_GE(end - closing, 12.0) << "time to read the closing roll";
    EXPECT_GE(end, 120.0);
    EXPECT_LE(end, 178.0) << "two to three minutes with the loading display";
    const double length = double(s_frames) / 44100.0;
    EXPECT_GT(length - end, 1.0) << "the song goes on a little past the end marker";
    EXPECT_NEAR(length, s_length, 0.05);
    std::printf("[ drones   ] title at %.3f s, fade at %.3f s, end at %.3f s, song %.3f s\n", title, fade, end, length);
}

// Loudness by section, from the rendered sound: a quiet opening, a build, a peak at the
// title, and silence (below -50 dBFS) from the end marker on.
TEST_F(Drones, OpensQuietlyPeaksAtTheTitleAndDecaysToSilence) {
    const DronesCue* cues = Drones_Cues();
    const double offset = TimeOf(0, 0);
    auto sectionDb = [&](int cue) {
        const size_t a = size_t((cues[cue].seconds + offset) * 44100), b = size_t((cues[cue + 1].seconds + offset) * 44100);
        double energy = 0;
        for (size_t i = a; i < b; ++i) energy += s_energy[i];
        return 10.0 * std::log10(energy / double(b - a) + 1e-12);
    };
    double db[DRONES_CUE_TITLE];
    for (int i = 0; i < DRONES_CUE_TITLE; ++i) db[i] = sectionDb(i);
    std::printf("[ drones   ] section levels (dB of full scale):");
    for (int i = 0; i < DRONES_CUE_TITLE; ++i) std::printf(" %s %.1f", cues[i].name, db[i]);
    std::printf("\n");
    EXPECT_LT(db[DRONES_CUE_OPENING], db[DRONES_CUE_RISE] - 6.0) << "the opening is quiet";
    EXPECT_LT(db[DRONES_CUE_BREAK], db[DRONES_CUE_GROOVE] - 1.5) << "the break drops back";
    EXPECT_LT(db[DRONES_CUE_OPENING], db[DRONES_CUE_PULSE]);
    for (int i = 0; i < DRONES_CUE_TITLE; ++i) EXPECT_LE(db[i], db[DRONES_CUE_RISE] + 0.5) << cues[i].name;
    // The build rises: its last quarter is louder than its first.
    const double buildFrom = cues[DRONES_CUE_BUILD].seconds, buildTo = cues[DRONES_CUE_RISE].seconds;
    auto spanDb = [&](double from, double to) {
        const size_t a = size_t((from + offset) * 44100), b = size_t((to + offset) * 44100);
        double energy = 0;
        for (size_t i = a; i < b; ++i) energy += s_energy[i];
        return 10.0 * std::log10(energy / double(b - a) + 1e-12);
    };
    const double quarter = (buildTo - buildFrom) / 4;
    EXPECT_GT(spanDb(buildTo - quarter, buildTo), spanDb(buildFrom, buildFrom + quarter) + 2.0) << "the build builds";
    // From the end marker on, the music is below -50 dBFS.
    int tail = 0;
    for (size_t i = size_t((cues[DRONES_CUE_END].seconds + offset) * 44100); i < s_energy.size(); ++i)
        tail = std::max(tail, int(std::sqrt(s_energy[i] * 2.0) * 32768.0));
    EXPECT_LT(tail, 104) << "-50 dBFS is 104 of 32768";
}

TEST_F(Drones, PlaysOnceInOrderAndStopsWithoutLoopingBack) {
    ASSERT_FALSE(s_starts.empty());
    EXPECT_EQ(s_starts.front().position, 0u);
    for (size_t i = 1; i < s_starts.size(); ++i) {
        const uint64_t a = s_starts[i - 1].position, b = s_starts[i].position;
        ASSERT_LT((a & 0xFFFF) * 1000 + (a >> 16), (b & 0xFFFF) * 1000 + (b >> 16)) << "step " << i;
        // Orders 0 and 1 move at 0.3 s a row, two rows a beat.
        if ((b & 0xFFFF) <= 1) {
            const double row = s_starts[i].seconds - s_starts[i - 1].seconds;
            EXPECT_GE(row, 0.25 - 0.002);
            EXPECT_LE(row, 0.5 + 0.002);
        }
    }
    EXPECT_EQ(s_starts.back().position & 0xFFFF, 4u) << "the song ends in order 4";
    EXPECT_EQ(s_starts.size(), 256u + 256u + 14u + 48u + 7u) << "every row once";
}

TEST_F(Drones, LoudButNeverClippedAndSilentAtTheStop) {
    EXPECT_LT(s_peak, 32767) << "no clipping";
    EXPECT_GT(s_peak, 16384) << "peaks above -6 dBFS";
    EXPECT_LT(s_tailPeak, 33) << "the last 0.1 s is silence (-60 dBFS), so the stop does not click";
}

// Every row of the demo's module begins on a 1/70 s tick of music, so a capture's frames fall
// on row starts and a jump to a row lands on the grid the played frames are on; and the layer's
// row times are where the rows are heard.
TEST_F(Drones, EveryRowBeginsOnATickWhereItIsHeard) {
    Audio_Free();
    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const uint32_t handle = Audio_MusicLoad(s_bytes.data(), uint32_t(s_bytes.size()), AUDIO_MUSIC_RAMPS, 1);
    ASSERT_NE(handle, 0u);
    int rows = 0;
    for (const Start& start : s_starts) {
        const uint16_t order = uint16_t(start.position & 0xFFFF), row = uint16_t(start.position >> 16);
        const double seconds = Audio_RowSeconds(handle, order, row);
        SCOPED_TRACE(testing::Message() << order << ":" << row);
        ASSERT_GE(seconds, 0.0);
        EXPECT_NEAR(seconds * 70.0, std::round(seconds * 70.0), 1e-6) << "a row off the tick grid";
        EXPECT_NEAR(seconds, start.seconds, 65.0 / 44100.0) << "where it is heard (noted within two chunks of 32)";
        float fraction = 1.0f;
        EXPECT_EQ(Audio_PositionAtSeconds(handle, seconds, &fraction), start.position);
        EXPECT_EQ(fraction, 0.0f);
        ++rows;
    }
    EXPECT_GT(rows, 500);
    Audio_Free();
}

TEST_F(Drones, BuildsTheSameBytesEveryTime) {
    std::vector<uint8_t> again;
    char error[256];
    ASSERT_TRUE(Drones_Write(&again, error, sizeof error));
    EXPECT_EQ(again, s_bytes);
    EXPECT_EQ(Drones_Build().channels, 20);
}

}  // namespace
