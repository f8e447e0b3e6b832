// The audio layer: set-up, loading, the position (rendered by hand, heard through a device
// whose latency and clock the test controls, and through SDL's dummy device), volume, end.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "content/drones.h"
#include "music/audio.h"
#include "music/audio_backend.h"
#include "tests/fake_audio_device.h"
#include "tests/music_fixture.h"
#include "tests/temp_dir.h"

namespace {

const uint64_t kNoPosition = ~uint64_t(0);

uint64_t Packed(uint16_t order, uint16_t row) { return uint64_t(order) | uint64_t(row) << 16; }
uint64_t Packed(const FixtureRow& r) { return Packed(r.order, r.row); }

uint64_t s_now;
uint64_t FakeNow() { return s_now; }

class Audio : public ::testing::Test {
protected:
    void SetUp() override {
        Audio_Free();
        module = FixtureBytes();
    }
    void TearDown() override { Audio_Free(); }

    uint32_t LoadFixture() {
        return Audio_MusicLoad(module.data(), uint32_t(module.size()), AUDIO_MUSIC_RAMPS | AUDIO_MUSIC_PRESCAN, 1);
    }
    uint32_t StartManual() {
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        EXPECT_TRUE(Audio_Init(-1, 44100, 0));
        const uint32_t handle = LoadFixture();
        EXPECT_NE(handle, 0u);
        EXPECT_TRUE(Audio_ChannelPlay(handle, false));
        return handle;
    }

    std::vector<uint8_t> module;
};

TEST_F(Audio, VersionWordAndItsTestOverride) {
    EXPECT_EQ(Audio_GetVersion() >> 16, 0x0204u);
    Audio_SetVersionForTest(0x02050000);
    EXPECT_EQ(Audio_GetVersion(), 0x02050000u);
    Audio_SetVersionForTest(0);
    EXPECT_EQ(Audio_GetVersion(), uint32_t(AUDIO_VERSION));
    Audio_SetVersionForTest(0x02030000);
    Audio_Free();
    EXPECT_EQ(Audio_GetVersion(), uint32_t(AUDIO_VERSION)) << "freeing puts the layer back as it was";
}

TEST_F(Audio, SetUpAndFreeCycle) {
    EXPECT_FALSE(Audio_Init(0, 44100, 0)) << "only the default device";
    EXPECT_FALSE(Audio_Init(-1, 48000, 0)) << "only the layer's own rate";
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));  // SDL's dummy driver in the test run
    EXPECT_GT(Audio_GetDeviceBufferFrames(), 0u);
    EXPECT_FALSE(Audio_Init(-1, 44100, 0)) << "already set up";
    int16_t out[8];
    EXPECT_EQ(Audio_Render(out, 2), 0u) << "the device does the mixing";
    EXPECT_TRUE(Audio_Free());
    EXPECT_FALSE(Audio_Free());
    EXPECT_EQ(Audio_GetDeviceBufferFrames(), 0u);

    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    EXPECT_EQ(Audio_GetDeviceBufferFrames(), 0u);
    EXPECT_TRUE(Audio_Free());
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    EXPECT_GT(Audio_GetDeviceBufferFrames(), 0u) << "free returned to the device output";
}

TEST_F(Audio, NoOutputDeviceFailsSetUp) {
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    const std::string driver = saved ? saved : "";
    Test_SetEnv("SDL_AUDIODRIVER", "vorn-no-such-driver");
    const bool ok = Audio_Init(-1, 44100, 0);
    Test_SetEnv("SDL_AUDIODRIVER", saved ? driver.c_str() : nullptr);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Audio_Free());
    EXPECT_TRUE(Audio_Init(-1, 44100, 0)) << "a later set-up with a driver works";
}

TEST_F(Audio, LoadRefusesWhatItCannotPlay) {
    EXPECT_EQ(LoadFixture(), 0u) << "not set up";
    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const std::vector<uint8_t> garbage(4096, 0x5A);
    EXPECT_EQ(Audio_MusicLoad(nullptr, 100, 0, 1), 0u);
    EXPECT_EQ(Audio_MusicLoad(module.data(), 0, 0, 1), 0u);
    EXPECT_EQ(Audio_MusicLoad(garbage.data(), uint32_t(garbage.size()), 0, 1), 0u);
    EXPECT_EQ(Audio_MusicLoad(module.data(), 40, 0, 1), 0u) << "a header alone";
    EXPECT_EQ(Audio_MusicLoad(module.data(), uint32_t(module.size()), 0, 22050), 0u);
    EXPECT_EQ(Audio_SongLength(), 0.0);
    for (uint32_t frequency : {0u, 1u, 44100u}) {
        const uint32_t handle = Audio_MusicLoad(module.data(), uint32_t(module.size()), 0, frequency);
        EXPECT_NE(handle, 0u) << frequency;
        EXPECT_EQ(LoadFixture(), 0u) << "one module at a time";
        EXPECT_NEAR(Audio_SongLength(), kFixtureSongFrames / 44100.0, 1e-3);
        Audio_Free();
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    }
}

// libopenmpt may accept a module cut short; whatever it makes of one plays to an end with
// sane positions (never the failure value, never past the orders it has).
TEST_F(Audio, ACutModuleThatLoadsStillPlaysToAnEnd) {
    for (size_t size : {module.size() - 100, module.size() / 2, size_t(400)}) {
        SCOPED_TRACE(testing::Message() << size << " of " << module.size() << " bytes");
        Audio_Free();
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        ASSERT_TRUE(Audio_Init(-1, 44100, 0));
        const uint32_t handle = Audio_MusicLoad(module.data(), uint32_t(size), AUDIO_MUSIC_RAMPS, 1);
        if (handle == 0) continue;
        ASSERT_TRUE(Audio_ChannelPlay(handle, false));
        std::vector<int16_t> out(2 * 630);
        for (int frame = 0; frame < 70 * 60 && !Audio_SongEnded(); ++frame) {
            Audio_Render(out.data(), 630);
            const uint64_t position = Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER);
            ASSERT_NE(position, kNoPosition);
            ASSERT_LT(position & 0xFFFF, 2u);
        }
        EXPECT_TRUE(Audio_SongEnded());
    }
}

TEST_F(Audio, PositionQueriesThatCannotBeAnswered) {
    EXPECT_EQ(Audio_ChannelGetPosition(0, AUDIO_POS_MUSIC_ORDER), kNoPosition);
    EXPECT_EQ(Audio_ChannelGetPosition(1, AUDIO_POS_MUSIC_ORDER), kNoPosition) << "nothing loaded";
    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const uint32_t handle = LoadFixture();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 0)) << "loaded, not playing";
    EXPECT_EQ(Audio_ChannelGetPosition(handle + 1, AUDIO_POS_MUSIC_ORDER), kNoPosition);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, 0), kNoPosition) << "only the order mode";
    EXPECT_FALSE(Audio_ChannelPlay(handle + 1, false));
    Audio_Free();
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), kNoPosition) << "freed";
}

TEST_F(Audio, NothingPlaysOrMovesBeforePlay) {
    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const uint32_t handle = LoadFixture();
    std::vector<int16_t> out(2 * 8000, 7);
    EXPECT_EQ(Audio_Render(out.data(), 8000), 0u);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 0));
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));
    EXPECT_EQ(Audio_Render(out.data(), 8000), 8000u);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 1)) << "frame 7999 is in row 1";
}

// Manual output: after any number of frames the position is the row of the next frame to be
// handed out, where the sound that goes with the next picture begins; a row that begins exactly
// where a block ends is known by then (the first blocks end on row starts). Once the song is
// over, its last row.
TEST_F(Audio, ManualPositionIsThatOfTheNextFrameToBeHandedOut) {
    const uint32_t handle = StartManual();
    const uint32_t blocks[] = {5292, 5292, 1, 630, 5291, 1, 64, 33, 1000, 630};
    const int kBlocks = int(sizeof blocks / sizeof blocks[0]);
    std::vector<int16_t> out(2 * 6000);
    uint64_t total = 0;
    for (int i = 0; total < kFixtureSongFrames; ++i) {
        const uint32_t want = blocks[i < kBlocks ? i : 2 + (i - 2) % (kBlocks - 2)];
        const uint32_t mixed = Audio_Render(out.data(), want);
        const uint64_t expectedMixed = total + want <= kFixtureSongFrames ? want : kFixtureSongFrames - total;
        ASSERT_EQ(mixed, expectedMixed) << "at frame " << total;
        total += mixed;
        const uint64_t next = total < kFixtureSongFrames ? total : kFixtureSongFrames - 1;
        ASSERT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(FixtureRowAt(next)))
            << "after " << total << " frames";
        ASSERT_EQ(Audio_SongEnded(), total == kFixtureSongFrames && mixed < want) << total;
    }
    EXPECT_EQ(total, kFixtureSongFrames);
}

TEST_F(Audio, AtTheEndTheOutputIsSilentAndThePositionStaysOnTheLastRow) {
    const uint32_t handle = StartManual();
    std::vector<int16_t> out(2 * 50000, 7);
    EXPECT_EQ(Audio_Render(out.data(), 50000), kFixtureSongFrames);
    double energy = 0;
    for (uint64_t i = 10000; i < 20000; ++i) energy += std::abs(out[i * 2]);
    EXPECT_GT(energy, 0.0) << "the song sounds";
    for (uint64_t i = kFixtureSongFrames * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_TRUE(Audio_SongEnded());
    const uint64_t last = Packed(kFixtureRows[std::size(kFixtureRows) - 1]);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), last) << "not the restart order";
    EXPECT_EQ(Audio_Render(out.data(), 1000), 0u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], 0);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), last);
    EXPECT_TRUE(Audio_ChannelPlay(handle, false));
    EXPECT_EQ(Audio_Render(out.data(), 1000), 0u) << "the song plays once";
}

// The volume scales the sound only: positions after every frame block are the same at any
// volume, which is what "-nosound" relies on.
TEST_F(Audio, VolumeChangesTheLevelNeverTheTiming) {
    EXPECT_TRUE(Audio_SetConfig(AUDIO_CONFIG_DEV_DEFAULT, 1));
    EXPECT_FALSE(Audio_SetConfig(AUDIO_CONFIG_GVOL_MUSIC, 10001));
    EXPECT_FALSE(Audio_SetConfig(12345, 0));
    struct Run {
        std::vector<uint64_t> positions;
        int peak;
    };
    auto run = [&](uint32_t volume) {
        Audio_Free();
        const uint32_t handle = StartManual();
        EXPECT_TRUE(Audio_SetConfig(AUDIO_CONFIG_GVOL_MUSIC, volume));
        Run r{{}, 0};
        std::vector<int16_t> out(2 * 630);
        while (!Audio_SongEnded()) {
            Audio_Render(out.data(), 630);
            for (int16_t v : out) r.peak = std::max(r.peak, std::abs(int(v)));
            r.positions.push_back(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER));
        }
        return r;
    };
    const Run full = run(10000), half = run(5000), none = run(0);
    EXPECT_EQ(full.positions.size(), (kFixtureSongFrames + 629) / 630);
    EXPECT_EQ(half.positions, full.positions);
    EXPECT_EQ(none.positions, full.positions);
    EXPECT_GT(full.peak, 2000);  // the player leaves headroom: a half-scale sine peaks near -21 dBFS
    EXPECT_NEAR(half.peak, full.peak / 2.0, 2.0);
    EXPECT_EQ(none.peak, 0);
}

TEST_F(Audio, PlayAgainContinuesAndRestartStartsOver) {
    const uint32_t handle = StartManual();
    std::vector<int16_t> out(2 * 12000);
    Audio_Render(out.data(), 12000);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 2));
    EXPECT_TRUE(Audio_ChannelPlay(handle, false));
    Audio_Render(out.data(), 5000);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 3)) << "17000 frames in";
    EXPECT_TRUE(Audio_ChannelPlay(handle, true));
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 0));
    Audio_Render(out.data(), 6000);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 1));
}

// The device bookkeeping with a known latency and a clock the test moves. The simulated device
// plays without a gap from the moment its first callback returns; each later callback comes
// on time or up to 2 ms early (the device asks a little before it runs dry). At 0.25 ms steps
// the reported row is compared with the row of the frame that is heard at that moment.
TEST_F(Audio, HeardPositionFollowsTheSoundWithin5Ms) {
    const uint64_t start = 5'000'000'000;
    const double frameNs = 1e9 / 44100.0;
    double worstMs = 0.0;
    struct Case {
        uint32_t buffer;
        uint64_t earlyNs;  // the most a callback comes before its time
    };
    const Case cases[] = {{256, 0}, {1024, 0}, {4096, 0}, {256, 2'000'000}, {1024, 2'000'000},
                          {2048, 2'000'000}, {4096, 2'000'000}};
    for (const Case& c : cases) {
        const uint32_t buffer = c.buffer;
        SCOPED_TRACE(testing::Message() << "buffer " << buffer << ", early by up to " << c.earlyNs << " ns");
        Audio_Free();
        FakeAudioDevice_SetBuffer(buffer);
        FakeAudioDevice_SetClock(FakeNow);
        Audio_SetBackendForTest(FakeAudioDevice_Get());
        ASSERT_TRUE(Audio_Init(-1, 44100, 0));
        EXPECT_EQ(Audio_GetDeviceBufferFrames(), buffer);
        const uint32_t handle = LoadFixture();
        ASSERT_TRUE(Audio_ChannelPlay(handle, false));

        std::vector<int16_t> out(2 * buffer);
        uint32_t jitter = 12345;
        uint64_t nextCallback = start;
        uint64_t callbacks = 0;
        double bufferWorst = 0.0;
        for (uint64_t t = start - 10'000'000; t < start + uint64_t((kFixtureSongFrames + 8192) * frameNs);
             t += 250'000) {
            while (nextCallback <= t) {
                s_now = nextCallback;
                FakeAudioDevice_RunCallback(out.data(), buffer);
                ++callbacks;
                jitter = jitter * 1103515245u + 12345u;
                const uint64_t early = (jitter >> 8) % (c.earlyNs + 1);
                nextCallback = start + uint64_t(callbacks * buffer * frameNs) - early;
            }
            s_now = t;
            const uint64_t reported = Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER);
            const double heard = t < start ? 0.0 : (t - start) / frameNs;
            const FixtureRow truth = FixtureRowAt(uint64_t(heard));
            if (reported == Packed(truth)) continue;
            // How far the heard frame is from the reported row's frames.
            size_t i = 0;
            while (i < std::size(kFixtureRows) && Packed(kFixtureRows[i]) != reported) ++i;
            ASSERT_LT(i, std::size(kFixtureRows)) << "an unknown position " << std::hex << reported;
            const double first = double(kFixtureRows[i].firstFrame);
            const double end = i + 1 < std::size(kFixtureRows) ? double(kFixtureRows[i + 1].firstFrame) : 1e18;
            const double off = heard < first ? first - heard : heard - end + 1;
            bufferWorst = std::max(bufferWorst, off / 44.1);
        }
        EXPECT_LE(bufferWorst, 5.0);
        worstMs = std::max(worstMs, bufferWorst);
        std::printf("[ heard    ] buffer %4u frames, callbacks up to %.1f ms early: worst position error %.2f ms\n",
                    buffer, c.earlyNs / 1e6, bufferWorst);
        EXPECT_TRUE(Audio_SongEnded());
    }
    RecordProperty("worst_position_error_us", int(worstMs * 1000));
}

TEST_F(Audio, HeardPositionNeverRunsAheadOfWhatTheDeviceWasGiven) {
    FakeAudioDevice_SetBuffer(8192);
    FakeAudioDevice_SetClock(FakeNow);
    Audio_SetBackendForTest(FakeAudioDevice_Get());
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const uint32_t handle = LoadFixture();
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));
    std::vector<int16_t> out(2 * 8192);
    s_now = 1'000'000'000;
    FakeAudioDevice_RunCallback(out.data(), 8192);
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 0)) << "just handed over";
    s_now += 150'000'000;  // 6615 frames later: row 1 is being heard
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 1));
    s_now += 10'000'000'000;  // the device stalls: the position stops where its sound ran out
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 1));
    s_now = 1'000'000'000 - 1'000'000;  // a clock behind the callback counts as no time at all
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 0));
    EXPECT_FALSE(Audio_SongEnded());
}

// A device's queue is what it told as its callback began; one that tells more than the time
// since the last would have left (a slow or late callback, a server's estimate) must not carry
// the position back: a jump once heard, or a row once read, is never read from before again.
TEST_F(Audio, HeardPositionNeverGoesBackWhenADeviceTellsALongerQueue) {
    FakeAudioDevice_SetBuffer(1024);
    FakeAudioDevice_SetClock(FakeNow);
    Audio_SetBackendForTest(FakeAudioDevice_Get());
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const uint32_t handle = LoadFixture();
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));
    std::vector<int16_t> out(2 * 1024);
    s_now = 1'000'000'000;
    Audio_DeviceMixQueued(out.data(), 1024, 0);
    s_now += 23'000'000;  // nearly all of that buffer heard
    float before = 0.0f, after = 0.0f;
    EXPECT_EQ(Audio_ChannelGetPositionInRow(handle, &before), Packed(0, 0));
    ASSERT_GT(before, 0.1f);
    Audio_DeviceMixQueued(out.data(), 1024, 900);  // "900 frames still to play"
    EXPECT_EQ(Audio_ChannelGetPositionInRow(handle, &after), Packed(0, 0));
    EXPECT_GE(after, before) << "the position went back";
    s_now += 100'000'000;  // and it goes on from there
    float later = 0.0f;
    const uint64_t at = Audio_ChannelGetPositionInRow(handle, &later);
    EXPECT_TRUE(at != Packed(0, 0) || later > after) << "it stood still";
}

TEST_F(Audio, SongEndsWhenItsLastFrameHasBeenHeard) {
    FakeAudioDevice_SetBuffer(40000);
    FakeAudioDevice_SetClock(FakeNow);
    Audio_SetBackendForTest(FakeAudioDevice_Get());
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const uint32_t handle = LoadFixture();
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));
    std::vector<int16_t> out(2 * 40000, 7);
    s_now = 1'000'000'000;
    FakeAudioDevice_RunCallback(out.data(), 40000);  // the whole song and some silence, all buffered
    for (uint64_t i = kFixtureSongFrames * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0);
    EXPECT_FALSE(Audio_SongEnded()) << "rendered, not yet heard";
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 0));
    s_now += uint64_t(kFixtureSongFrames * 1e9 / 44100.0) + 1'000'000;
    EXPECT_TRUE(Audio_SongEnded());
    EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(1, 3));
}

// The real thing: SDL's audio thread (the dummy driver here) mixes, the main thread asks.
TEST_F(Audio, SdlDevicePlaysTheSongToItsEnd) {
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    const uint32_t handle = LoadFixture();
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));
    uint64_t previous = Packed(0, 0);
    int moves = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Audio_SongEnded() && std::chrono::steady_clock::now() < deadline) {
        const uint64_t position = Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER);
        ASSERT_NE(position, kNoPosition);
        ASSERT_GE((position & 0xFFFF) * 100 + (position >> 16), (previous & 0xFFFF) * 100 + (previous >> 16))
            << "the position never goes back";
        if (position != previous) ++moves;
        previous = position;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(Audio_SongEnded());
    EXPECT_EQ(previous, Packed(1, 3));
    EXPECT_GE(moves, 4);
    EXPECT_TRUE(Audio_Free());
}

// "-nosound": no device at all, yet the song runs on the steady clock as on a device. It
// never gets ahead of the clock (a row is reported only once its first frame can have been
// played) and ends only once its whole length has passed.
TEST_F(Audio, SilentOutputKeepsTheTimelineOnTheSteadyClock) {
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    const std::string driver = saved ? saved : "";
    Test_SetEnv("SDL_AUDIODRIVER", "vorn-no-such-driver");  // proof that no device is opened
    Audio_SetDeviceSilent(true);
    const bool ok = Audio_Init(-1, 44100, 0);
    Test_SetEnv("SDL_AUDIODRIVER", saved ? driver.c_str() : nullptr);
    ASSERT_TRUE(ok) << Audio_GetError();
    EXPECT_STREQ(Audio_GetOutputName(), "silent");
    EXPECT_EQ(Audio_GetDeviceBufferFrames(), uint32_t(AUDIO_DEVICE_BUFFER_FRAMES));
    int16_t out[8];
    EXPECT_EQ(Audio_Render(out, 2), 0u) << "the output pulls; nobody mixes by hand";
    const uint32_t handle = LoadFixture();
    ASSERT_NE(handle, 0u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));
    std::vector<uint64_t> seen;
    while (!Audio_SongEnded() && std::chrono::steady_clock::now() < start + std::chrono::seconds(10)) {
        const uint64_t position = Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seen.empty() || seen.back() != position) {
            seen.push_back(position);
            size_t i = 0;
            while (i < std::size(kFixtureRows) && Packed(kFixtureRows[i]) != position) ++i;
            ASSERT_LT(i, std::size(kFixtureRows)) << std::hex << position;
            // The output's buffer boundaries and the test's clock readings are not the same instant:
            // a millisecond of slack, far below a row.
            EXPECT_LE(kFixtureRows[i].firstFrame / 44100.0, elapsed + 0.001) << "row " << i << " ahead of the clock";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Audio_SongEnded());
    EXPECT_GE(ended, kFixtureSongFrames / 44100.0) << "the song ended before its length had passed";
    EXPECT_EQ(seen.size(), std::size(kFixtureRows)) << "every row was seen, in order";
    EXPECT_EQ(seen.back(), Packed(1, 3));
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_TRUE(Audio_Free());
    std::printf("[ silent   ] song of %.3f s ended after %.3f s; closing took %.2f ms\n",
                kFixtureSongFrames / 44100.0, ended,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count());
    EXPECT_STREQ(Audio_GetOutputName(), "");
    ASSERT_TRUE(Audio_Init(-1, 44100, 0));
    EXPECT_STRNE(Audio_GetOutputName(), "silent") << "free put the device back";
}

// The silent output on a clock the test moves, pulling at the position reads. Play begins
// between two of its deadlines and the first pull after it comes late, less than a period late
// or more; then the reads come every 0.25 ms. The song may be heard later than its time since
// play (the output holds two buffers), never earlier, and it plays at the clock's pace.
TEST_F(Audio, SilentOutputNeverRunsAheadOfTheTimeSincePlayWhenItsPullsComeLate) {
    const uint64_t open = 3'000'000'000;
    const double frameNs = 1e9 / 44100.0;
    const double periodNs = AUDIO_DEVICE_BUFFER_FRAMES * frameNs;
    struct Case {
        double playAfter;  // periods after the deadline that came before play
        double firstRead;  // periods after that deadline, the first read
    };
    const Case cases[] = {{0.1, 0.9}, {0.6, 0.99}, {0.9, 2.05}, {0.2, 3.5}, {0.95, 1.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "play " << c.playAfter << " periods after a deadline, first read at "
                                        << c.firstRead);
        Audio_Free();
        s_now = open;
        AudioSilent_SetClockForTest(FakeNow);
        Audio_SetDeviceSilent(true);
        ASSERT_TRUE(Audio_Init(-1, 44100, 0));
        ASSERT_STREQ(Audio_GetOutputName(), "silent");
        const uint32_t handle = LoadFixture();
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER), Packed(0, 0));  // pulls at the open
        const uint64_t deadline = open + uint64_t(periodNs);
        const uint64_t play = deadline + uint64_t(c.playAfter * periodNs);
        s_now = play;
        ASSERT_TRUE(Audio_ChannelPlay(handle, false));
        double worstAheadMs = 0.0, worstBehindMs = 0.0;
        for (uint64_t t = deadline + uint64_t(c.firstRead * periodNs); t < play + uint64_t(kFixtureSongFrames * frameNs);
             t += 250'000) {
            s_now = t;
            const uint64_t reported = Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER);
            const double since = (t - play) / frameNs;  // frames of real time since play
            size_t i = 0;
            while (i < std::size(kFixtureRows) && Packed(kFixtureRows[i]) != reported) ++i;
            ASSERT_LT(i, std::size(kFixtureRows)) << std::hex << reported;
            const double first = double(kFixtureRows[i].firstFrame);
            const double end = i + 1 < std::size(kFixtureRows) ? double(kFixtureRows[i + 1].firstFrame) : 1e18;
            worstAheadMs = std::max(worstAheadMs, (first - since) / 44.1);
            worstBehindMs = std::max(worstBehindMs, (since - end) / 44.1);
        }
        // A row is recorded at the first frame of the piece it begins in: up to 0.73 ms early.
        EXPECT_LE(worstAheadMs, 0.75) << "a row heard before its time since play";
        // Two buffers held, and a late first pull that found the device dry.
        EXPECT_LE(worstBehindMs, (2 * periodNs + (c.firstRead - c.playAfter) * periodNs) / 1e6 + 0.75);
    }
}

}  // namespace

// The silent output mixes with no ramps and no interpolation. That is safe only while where the
// song is depends on the frames mixed alone: the demo's own module, mixed both ways in the
// mixing thread's 32-frame pieces, is on the same order and row after every piece and ends on
// the same frame.
TEST(AudioSilentMix, CheapMixKeepsThePositionOfTheHeardMix) {
    std::vector<uint8_t> bytes;
    char error[256] = "";
    ASSERT_TRUE(Drones_Write(&bytes, error, sizeof error)) << error;
    struct Mix {
        int32_t ramping, filter;
        openmpt_module* module;
    } mixes[] = {{-1, 8, nullptr}, {0, 1, nullptr}};
    for (Mix& m : mixes) {
        m.module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m.module, nullptr);
        openmpt_module_set_repeat_count(m.module, 0);
        openmpt_module_ctl_set_text(m.module, "play.at_end", "stop");
        openmpt_module_set_render_param(m.module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, m.ramping);
        openmpt_module_set_render_param(m.module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, m.filter);
    }
    std::vector<float> buffer(2 * 32);
    uint64_t frames = 0;
    bool differs = false;
    for (;;) {
        size_t got[2];
        for (int i = 0; i < 2; ++i)
            got[i] = openmpt_module_read_interleaved_float_stereo(mixes[i].module, 44100, 32, buffer.data());
        ASSERT_EQ(got[0], got[1]) << "after " << frames << " frames";
        if (got[0] == 0) break;
        frames += got[0];
        const int32_t order[2] = {openmpt_module_get_current_order(mixes[0].module),
                                  openmpt_module_get_current_order(mixes[1].module)};
        const int32_t row[2] = {openmpt_module_get_current_row(mixes[0].module),
                                openmpt_module_get_current_row(mixes[1].module)};
        if (order[0] != order[1] || row[0] != row[1]) {
            differs = true;
            ADD_FAILURE() << "after " << frames << " frames: order " << order[0] << " row " << row[0] << " heard, order "
                          << order[1] << " row " << row[1] << " silent";
            break;
        }
    }
    EXPECT_FALSE(differs);
    EXPECT_GT(frames, uint64_t(44100) * 60) << "the whole song was mixed";
    for (Mix& m : mixes) openmpt_module_destroy(m.module);
}
