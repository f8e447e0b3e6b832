// Timeline control: the audio layer's jump and pause (rendered by hand and heard through a
// device whose clock the test drives), the effect table at a jumped-to position, and the whole
// demo on the virtual clock with pause, loop, the live console, F12 and Escape.
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "app/hud.h"
#include "console/cvar.h"
#include "console/stdin.h"
#include "music/audio.h"
#include "music/music.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/timeline.h"
#include "tests/fake_audio_device.h"
#include "tests/music_fixture.h"
#include "video/image.h"
#include "video/palette.h"
#include "content/png_read.h"
#include "video/video.h"

namespace {

uint64_t Packed(uint16_t order, uint16_t row) { return uint64_t(order) | uint64_t(row) << 16; }
uint64_t Packed(const FixtureRow& r) { return Packed(r.order, r.row); }

uint64_t s_now;
uint64_t FakeNow() { return s_now; }

class AudioJump : public ::testing::Test {
protected:
    void SetUp() override {
        Audio_Free();
        module = FixtureBytes();
    }
    void TearDown() override { Audio_Free(); }
    uint32_t Start(AudioOutput output) {
        Audio_SetOutput(output);
        EXPECT_TRUE(Audio_Init(-1, 44100, 0));
        const uint32_t handle =
            Audio_MusicLoad(module.data(), uint32_t(module.size()), AUDIO_MUSIC_RAMPS | AUDIO_MUSIC_PRESCAN, 1);
        EXPECT_NE(handle, 0u);
        EXPECT_TRUE(Audio_ChannelPlay(handle, false));
        return handle;
    }
    uint64_t Position(uint32_t handle) { return Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER); }
    std::vector<uint8_t> module;
};

TEST_F(AudioJump, RenderedPositionFollowsTheJumpAsIfPlayedFromThere) {
    const uint32_t handle = Start(AUDIO_OUTPUT_MANUAL);
    std::vector<int16_t> out(2 * 8000);
    Audio_Render(out.data(), 7000);  // in order 0 row 1
    EXPECT_TRUE(Audio_ChannelJumpHeard(handle)) << "no jump yet";
    ASSERT_TRUE(Audio_ChannelSetPosition(handle, Packed(1, 0), AUDIO_POS_MUSIC_ORDER));
    EXPECT_TRUE(Audio_ChannelJumpHeard(handle)) << "rendered by hand, what is handed out is heard";
    EXPECT_EQ(Position(handle), Packed(1, 0));  // nothing rendered of it yet, but nothing else is left
    // From here the song plays as from order 1 row 0, frame 21168 of a plain run.
    uint64_t songFrame = 21168;
    const uint32_t blocks[] = {630, 1, 4000, 2000, 630};
    for (uint32_t n : blocks) {
        Audio_Render(out.data(), n);
        songFrame += n;
        EXPECT_EQ(Position(handle), Packed(FixtureRowAt(songFrame - 1))) << songFrame;
    }
    // Back to the start, after the end as well.
    std::vector<int16_t> rest(2 * 40000);
    Audio_Render(rest.data(), 40000);
    ASSERT_TRUE(Audio_SongEnded());
    ASSERT_TRUE(Audio_ChannelSetPosition(handle, Packed(0, 2), AUDIO_POS_MUSIC_ORDER));
    EXPECT_FALSE(Audio_SongEnded());
    EXPECT_EQ(Audio_Render(out.data(), 100), 100u);
    EXPECT_EQ(Position(handle), Packed(0, 2));
}

TEST_F(AudioJump, PositionsTheModuleLacksAreRefused) {
    const uint32_t handle = Start(AUDIO_OUTPUT_MANUAL);
    const uint64_t refused[] = {Packed(2, 0), Packed(0, 4), Packed(1, 4), Packed(0xFFFF, 0xFFFF)};
    for (uint64_t p : refused) EXPECT_FALSE(Audio_ChannelSetPosition(handle, p, AUDIO_POS_MUSIC_ORDER)) << p;
    EXPECT_FALSE(Audio_ChannelSetPosition(handle + 1, Packed(0, 1), AUDIO_POS_MUSIC_ORDER));
    EXPECT_FALSE(Audio_ChannelSetPosition(handle, Packed(0, 1), 0));
    EXPECT_FALSE(Audio_ChannelPause(0));
    EXPECT_EQ(Position(handle), Packed(0, 0));
}

TEST_F(AudioJump, HeardPositionJumpsWhenTheJumpIsHeard) {
    const uint32_t buffer = 1024;
    FakeAudioDevice_SetBuffer(buffer);
    FakeAudioDevice_SetClock(FakeNow);
    Audio_SetBackendForTest(FakeAudioDevice_Get());
    const uint32_t handle = Start(AUDIO_OUTPUT_DEVICE);
    const auto framesNs = [](uint64_t frames) { return frames * 1000000000 / 44100; };
    std::vector<int16_t> out(2 * buffer);
    s_now = 1'000'000'000;
    for (int i = 0; i < 17; ++i) FakeAudioDevice_RunCallback(out.data(), buffer);  // 17408 frames handed, row 0 3
    const uint64_t handedAt = s_now;
    ASSERT_TRUE(Audio_ChannelSetPosition(handle, Packed(1, 2), AUDIO_POS_MUSIC_ORDER));
    // The device still holds 1024 frames of the old place; they are heard first.
    EXPECT_EQ(Position(handle), Packed(FixtureRowAt(17408 - buffer)));
    EXPECT_FALSE(Audio_ChannelJumpHeard(handle));
    s_now = handedAt + framesNs(buffer - 2);
    EXPECT_EQ(Position(handle), Packed(FixtureRowAt(17406)));
    EXPECT_FALSE(Audio_ChannelJumpHeard(handle));
    // The device asks for more when it has played what it held: from then on the jump is heard.
    s_now = handedAt + framesNs(buffer);
    FakeAudioDevice_RunCallback(out.data(), buffer);
    EXPECT_TRUE(Audio_ChannelJumpHeard(handle));
    EXPECT_EQ(Position(handle), Packed(1, 2));
    s_now += framesNs(buffer / 2);
    EXPECT_EQ(Position(handle), Packed(1, 2));
}

TEST_F(AudioJump, PauseMixesSilenceAndHoldsThePositionHeard) {
    const uint32_t handle = Start(AUDIO_OUTPUT_MANUAL);
    std::vector<int16_t> out(2 * 3000);
    for (int i = 0; i < 4; ++i) Audio_Render(out.data(), 2000);
    ASSERT_TRUE(Audio_ChannelPause(handle));
    for (int i = 0; i < 3; ++i) {
        std::fill(out.begin(), out.end(), int16_t(1));
        EXPECT_EQ(Audio_Render(out.data(), 3000), 0u);  // no song frames
        EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0));
        EXPECT_EQ(Position(handle), Packed(FixtureRowAt(7999)));
    }
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));  // resumes where it stood
    uint64_t songFrame = 8000;
    for (uint32_t n : {1u, 5000u, 9000u}) {
        EXPECT_EQ(Audio_Render(out.data(), n < 3000 ? n : 3000), n < 3000 ? n : 3000);
        songFrame += n < 3000 ? n : 3000;
        EXPECT_EQ(Position(handle), Packed(FixtureRowAt(songFrame - 1))) << songFrame;
    }
}

// Each row's time in the song, its length through a change of speed, and the position at a
// time; paused, the fraction of the row stands, and it goes on from there when play goes on.
TEST_F(AudioJump, RowTimesAndAPausedFractionThatStands) {
    const uint32_t handle = Start(AUDIO_OUTPUT_MANUAL);
    for (size_t i = 0; i < std::size(kFixtureRows); ++i) {
        const FixtureRow& r = kFixtureRows[i];
        EXPECT_NEAR(Audio_RowSeconds(handle, r.order, r.row), double(r.firstFrame) / 44100.0, 0.5 / 44100.0) << i;
        const uint64_t end = i + 1 < std::size(kFixtureRows) ? kFixtureRows[i + 1].firstFrame : kFixtureSongFrames;
        float fraction = 0.0f;
        const uint64_t middle = (r.firstFrame + end) / 2;
        EXPECT_EQ(Audio_PositionAtSeconds(handle, double(middle) / 44100.0, &fraction), Packed(r)) << i;
        EXPECT_NEAR(fraction, double(middle - r.firstFrame) / double(end - r.firstFrame), 1e-4) << i;
    }
    float fraction = 1.0f;
    EXPECT_EQ(Audio_PositionAtSeconds(handle, -1.0, &fraction), ~uint64_t(0));
    EXPECT_EQ(Audio_RowSeconds(handle, 7, 0), -1.0) << "no such order";

    // Into row (1, 1), whose speed makes it half as long as the rows before it.
    std::vector<int16_t> out(2 * 3000);
    uint64_t frames = 0;
    while (frames < 26460 + 1323) frames += Audio_Render(out.data(), uint32_t(std::min<uint64_t>(3000, 26460 + 1323 - frames)));
    Audio_ChannelGetPositionInRow(handle, &fraction);
    EXPECT_NEAR(fraction, 0.5, 0.02) << "through the row's own length";
    const float before = fraction;
    ASSERT_TRUE(Audio_ChannelPause(handle));
    for (int i = 0; i < 4; ++i) {
        Audio_Render(out.data(), 3000);
        EXPECT_EQ(Audio_ChannelGetPositionInRow(handle, &fraction), Packed(1, 1));
        EXPECT_EQ(fraction, before) << "paused, the fraction stands";
    }
    ASSERT_TRUE(Audio_ChannelPlay(handle, false));
    Audio_Render(out.data(), 441);
    EXPECT_EQ(Audio_ChannelGetPositionInRow(handle, &fraction), Packed(1, 1));
    EXPECT_NEAR(fraction, before + 441.0 / 2646.0, 0.02) << "and goes on from there";
}

// A module whose rows do not fall on 1/70 s ticks (the fixture's rows are 0.12 s, 8.4 ticks): the
// clock reads every position on the tick grid, so the frames after a jump to a row, which begins
// between two ticks, read the very positions and fractions the played frames read at the same
// ticks; only the sound is off the grid by less than half a tick.
uint32_t s_fixtureHandle;
uint32_t FixtureRead(float* fraction) {
    const uint64_t at = Audio_ChannelGetPositionInRow(s_fixtureHandle, fraction);
    return uint32_t(at & 0xFFFF) << 16 | uint32_t(at >> 16 & 0xFFFF);
}
double FixtureRowSeconds(uint16_t order, uint16_t row) { return Audio_RowSeconds(s_fixtureHandle, order, row); }
uint32_t FixturePositionAt(double seconds, float* fraction) {
    const uint64_t at = Audio_PositionAtSeconds(s_fixtureHandle, seconds, fraction);
    return at == ~uint64_t(0) ? CLOCK_UNKNOWN : uint32_t(at & 0xFFFF) << 16 | uint32_t(at >> 16 & 0xFFFF);
}
int32_t FixtureOrderRows(uint16_t order) { return Audio_OrderRows(s_fixtureHandle, order); }

TEST_F(AudioJump, RowsOffTheTickGridAreReadOnItAfterAJumpAsWhenPlayed) {
    s_fixtureHandle = Start(AUDIO_OUTPUT_MANUAL);
    const ClockSource source = {FixtureRead, FixtureOrderRows, FixtureRowSeconds, FixturePositionAt};
    Clock_SetSource(&source);
    std::vector<int16_t> out(2 * 630);
    struct Read {
        uint32_t position;
        float fraction;
    };
    std::vector<Read> played;
    for (int tick = 0; tick < 60; ++tick) {
        Read r;
        r.position = Clock_Read(&r.fraction);
        played.push_back(r);
        Audio_Render(out.data(), 630);
    }
    // Row (1, 1) begins at frame 26460: tick 42 exactly; row (0, 3) at 15876, tick 25.2.
    for (const FixtureRow& row : {kFixtureRows[5], kFixtureRows[3]}) {
        SCOPED_TRACE(testing::Message() << row.order << ":" << row.row);
        ASSERT_TRUE(Audio_ChannelSetPosition(s_fixtureHandle, Packed(row), AUDIO_POS_MUSIC_ORDER));
        const int64_t first = int64_t(std::llround(double(row.firstFrame) / 630.0));
        for (int64_t tick = first; tick < 58; ++tick) {
            Read r;
            r.position = Clock_Read(&r.fraction);
            EXPECT_EQ(r.position, played[size_t(tick)].position) << "tick " << tick;
            EXPECT_EQ(r.fraction, played[size_t(tick)].fraction) << "tick " << tick;
            Audio_Render(out.data(), 630);
        }
    }
    Clock_SetSource(nullptr);
}

// Through a device: the silence of a pause counts as output, so the heard position never steps
// back when the song goes on.
TEST_F(AudioJump, HeardPositionThroughAPauseNeverGoesBack) {
    const uint32_t buffer = 512;
    FakeAudioDevice_SetBuffer(buffer);
    FakeAudioDevice_SetClock(FakeNow);
    Audio_SetBackendForTest(FakeAudioDevice_Get());
    const uint32_t handle = Start(AUDIO_OUTPUT_DEVICE);
    std::vector<int16_t> out(2 * buffer);
    uint64_t last = 0;
    s_now = 1'000'000'000;
    const uint64_t callbackNs = uint64_t(buffer) * 1000000000 / 44100;
    for (int i = 0; i < 80; ++i) {
        if (i == 20) Audio_ChannelPause(handle);
        if (i == 40) Audio_ChannelPlay(handle, false);
        FakeAudioDevice_RunCallback(out.data(), buffer);
        for (uint64_t t = 0; t < callbackNs; t += callbackNs / 4) {
            s_now += callbackNs / 4;
            const uint64_t p = Position(handle);
            const uint64_t key = (p & 0xFFFF) << 16 | p >> 16;
            EXPECT_GE(key, last) << "callback " << i;
            last = key;
            if (i >= 22 && i < 40) {
                EXPECT_EQ(p, Packed(FixtureRowAt(20 * buffer - 1))) << i;
            }
        }
    }
}

// ---- a source that says nothing of time: every row CLOCK_FALLBACK_ROW long

int32_t FallbackRows(uint16_t order) { return order == 0 ? 16 : order == 1 ? 8 : order == 2 ? 64 : 0; }
uint32_t FallbackRead(float* fraction) {
    *fraction = 0.0f;
    return 0;
}

TEST(ClockFallback, TicksAndPositionsMeetAtTheOrdersEdges) {
    const ClockSource source = {FallbackRead, FallbackRows, nullptr, nullptr};
    Clock_SetSource(&source);
    // Rows of 1/8 s, 8.75 ticks: every fourth row starts on a tick.
    const struct {
        uint16_t order, row;
        int64_t tick;
    } cases[] = {
        {0, 0, 0}, {0, 4, 35}, {0, 12, 105}, {1, 0, 140}, {1, 4, 175}, {2, 0, 210}, {2, 60, 735},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.order << " " << c.row);
        EXPECT_EQ(Clock_Tick(Clock_Pack(c.order, c.row), 0.0f), c.tick);
        float fraction = -1.0f;
        EXPECT_EQ(Clock_PositionAtTick(c.tick, &fraction), Clock_Pack(c.order, c.row));
        EXPECT_EQ(fraction, 0.0f);
    }
    // Between rows: the row begun, and how far into it.
    float fraction = 0.0f;
    EXPECT_EQ(Clock_PositionAtTick(139, &fraction), Clock_Pack(0, 15));
    EXPECT_NEAR(fraction, 139.0f / 8.75f - 15.0f, 1e-4f);
    EXPECT_EQ(Clock_PositionAtTick(-1, &fraction), CLOCK_UNKNOWN);
    EXPECT_EQ(Clock_SongRows(), 88u);
    Clock_SetSource(nullptr);
}

TEST(ClockParsePart, AWholeNumberFrom0To65535AndNothingAfterIt) {
    const struct {
        const char* text;
        bool taken;
        uint16_t value;
    } cases[] = {
        {"0", true, 0}, {"65535", true, 65535}, {"007", true, 7},
        {"65536", false, 0}, {"-1", false, 0}, {"", false, 0}, {"3x", false, 0}, {"x", false, 0}, {"1.5", false, 0},
    };
    for (const auto& c : cases) {
        uint16_t value = 0;
        EXPECT_EQ(Clock_ParsePart(c.text, &value), c.taken) << c.text;
        if (c.taken) EXPECT_EQ(value, c.value) << c.text;
    }
}

// ---- the effect table at a jumped-to position

SyncEvent s_aEvents[2];
SyncEvent s_bEvents[2];
Effect s_a, s_b, s_end;
int s_starts;
void Nop(float) {}
void NopDraw() {}
void CountStart() { ++s_starts; }
void NopSync(uint32_t) {}

TEST(SequencerSeek, LatestStartAtOrBeforeIsCurrentAndEarlierEventsCountAsFired) {
    s_aEvents[0] = {0, 8, 0, NopSync};
    s_aEvents[1] = {1, 0, 0, NopSync};
    s_bEvents[0] = {2, 4, 0, NopSync};
    s_bEvents[1] = {3, 0, 0, NopSync};
    s_a = {"A", nullptr, nullptr, Nop, nullptr, NopDraw, CountStart, 0, 2, s_aEvents};
    s_b = {"B", nullptr, nullptr, Nop, nullptr, NopDraw, CountStart, 0, 2, s_bEvents};
    s_end = {"demo_end", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr};
    Effect* table[] = {&s_a, &s_b, &s_end};
    Effects_RegisterTable(table, 3);
    Effect_SetStart("A", "0", "4");
    Effect_SetStart("B", "2", "0");
    Effect_SetStart("demo_end", "4", "0");
    const struct {
        uint16_t order, row;
        Effect* current;
        Effect* next;
        uint16_t fired[4];  // A's two events, then B's
    } cases[] = {
        {0, 0, nullptr, &s_a, {0, 0, 0, 0}},  // before every start: wait for the earliest
        {0, 4, &s_a, &s_b, {0, 0, 0, 0}},
        {0, 9, &s_a, &s_b, {1, 0, 0, 0}},
        {1, 0, &s_a, &s_b, {1, 0, 0, 0}},     // an event at the position itself is still to fire
        {2, 0, &s_b, &s_end, {1, 1, 0, 0}},
        {2, 5, &s_b, &s_end, {1, 1, 1, 0}},
        {0, 5, &s_a, &s_b, {0, 0, 0, 0}},     // back again: later events fire again
        {4, 0, &s_end, nullptr, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.order << " " << c.row);
        // Both have started (no clock: their events stay as they are).
        Effects_Seek(0, 4);
        Effects_Update(0.0f);
        Effects_Seek(2, 0);
        Effects_Update(0.0f);
        Effects_Seek(c.order, c.row);
        EXPECT_EQ(Effects_GetCurrent(), c.current);
        if (c.current) {
            EXPECT_FALSE(Effect_GetTiming(c.current).started) << "starts afresh";
        }
        const uint16_t fired[4] = {Effect_HasFired(&s_a, 0), Effect_HasFired(&s_a, 1), Effect_HasFired(&s_b, 0),
                                   Effect_HasFired(&s_b, 1)};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(fired[i], c.fired[i]) << i;
        // The next effect: the end of a frame at its start makes it current.
        if (c.next) {
            Effect* next = c.next;
            static uint32_t s_at;
            s_at = Effect_GetTiming(next).sortKey;
            static const ClockSource source = {[](float*) { return s_at; }, nullptr};
            Clock_SetSource(&source);
            Effects_EndFrame(0.0f);
            EXPECT_EQ(Effects_GetCurrent(), next);
            Clock_SetSource(nullptr);
        }
    }
    Effects_Shutdown();
}

// ---- the whole demo on the virtual clock

struct Frame {
    uint16_t order, row;
    uint64_t brightness;   // sum of the red, green and blue of every pixel
    std::vector<uint32_t> pixels;
    float maxRadius;
};

struct Typing {
    size_t at;             // after this many frames of the loop (loading frames do not count)
    std::vector<std::pair<int32_t, bool>> keys;  // then the text, then the keys after it, all in the next pump
    std::string text;
    std::vector<std::pair<int32_t, bool>> after;
};

struct Script {
    std::vector<Frame> frames;  // what each 1/70 s tick showed once the demo began, then the final clear
    std::vector<Typing> typing;
    bool keepPixels = false;
    std::vector<uint32_t> standing;  // the picture last presented
};
Script* s_script;

const std::pair<int32_t, bool> kTilde[] = {{0xC0, true}, {0xC0, false}};
const std::pair<int32_t, bool> kEnter[] = {{0x0D, true}, {0x0D, false}};

// Lines typed into the console after the given frame: it opens, takes them, and closes again.
void TypeLines(Script* script, size_t at, const std::vector<std::string>& lines) {
    const std::vector<std::pair<int32_t, bool>> tilde(std::begin(kTilde), std::end(kTilde));
    const std::vector<std::pair<int32_t, bool>> enter(std::begin(kEnter), std::end(kEnter));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::pair<int32_t, bool>> after = enter;
        if (i + 1 == lines.size()) after.insert(after.end(), tilde.begin(), tilde.end());
        script->typing.push_back({at, i == 0 ? tilde : std::vector<std::pair<int32_t, bool>>{}, lines[i], after});
    }
}

// The position is the one the pass that drew the picture saw: where the sound handed out with
// the picture begins.
void Record(const uint32_t* pixels, size_t count) {
    Frame f{};
    Music_GetPosition(&f.order, &f.row);
    for (size_t i = 0; i < count; ++i)
        f.brightness += (pixels[i] >> 16 & 0xFF) + (pixels[i] >> 8 & 0xFF) + (pixels[i] & 0xFF);
    if (s_script->keepPixels) f.pixels.assign(pixels, pixels + count);
    const Cvar* radius = Cvar_Find("muck_maxRadius");
    f.maxRadius = radius ? radius->value : 0.0f;
    s_script->frames.push_back(f);
}

// Every present: the picture stands until the next tick, as in a capture (the console is drawn
// over it after this, so it never shows here).
void OnPresent(const uint32_t* pixels, int32_t width, int32_t height, void*) {
    s_script->standing.assign(pixels, pixels + width * height);
}

// Every 1/70 s tick of the virtual clock: one tick of music, as in a capture, and the picture
// standing then is the frame a 70 Hz screen shows. A pass that presents twice (a fade) is one frame.
void OnTick(void*) {
    static int16_t samples[630 * 2];
    const bool started = Effects_HasStarted();  // else the loading display
    if (started) Record(s_script->standing.data(), s_script->standing.size());
    Audio_Render(samples, 630);
    if (!started) return;
    Quarn::Window& window = Display_GetWindow();
    for (const Typing& t : s_script->typing) {
        if (s_script->frames.size() != t.at) continue;
        for (const auto& k : t.keys) window.QueueKey(k.first, k.second);
        window.QueueText(t.text.c_str());
        for (const auto& k : t.after) window.QueueKey(k.first, k.second);
    }
}

class LiveDemo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(VORN_BINARY_DIR "/ek-vorn.dat", R_OK), 0) << "the build packs the archive";
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(VORN_BINARY_DIR), 0);
        s_script = &script;
        Display_SetVirtualClock(true);
        Display_GetWindow().SetFrameSink(OnPresent, nullptr);
        Display_SetTickSink(OnTick, nullptr);
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    }
    void TearDown() override {
        Display_SetTickSink(nullptr, nullptr);
        Display_GetWindow().SetFrameSink(nullptr, nullptr);
        Display_SetVirtualClock(false);
        EXPECT_EQ(chdir(cwd), 0);
    }
    // "-frames N": N passes, the first of which starts the demo, so N - 1 ticks show it; the
    // final clear stands as the last frame.
    int Run(std::vector<const char*> args, Script* with = nullptr) {
        s_script = with ? with : &script;
        args.insert(args.begin(), "vorn");
        Display_GetWindow().QueueKey(Quarn::VKEY_ESCAPE, false);  // whatever an earlier run left held
        testing::internal::CaptureStdout();
        const int status = App_Main(static_cast<int>(args.size()), const_cast<char**>(args.data()));
        output = testing::internal::GetCapturedStdout();
        Record(s_script->standing.data(), s_script->standing.size());
        s_script = &script;
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        return status;
    }
    char cwd[4096];
    Script script;
    std::string output;
};

// The first frame at this order and row, or the frame count.
size_t FirstAt(const std::vector<Frame>& f, uint16_t order, uint16_t row) {
    size_t i = 0;
    while (i < f.size() && !(f[i].order == order && f[i].row == row)) ++i;
    return i;
}

TEST_F(LiveDemo, LoopRepeatsTheSectionHeardAndShownTogether) {
    TypeLines(&script, 1, {"demo_seek 1 192", "demo_loop 1 192 1 208"});  // the particles' part
    ASSERT_EQ(Run({"-nosound", "-frames", "2500"}), 0) << output;
    EXPECT_NE(output.find("demo: looping order 1 row 192 to order 1 row 208\n"), std::string::npos) << output;
    // From the jump on every frame is in the section; row 208 is heard for at most the one frame
    // in which it began, then the music is back at row 192.
    const std::vector<Frame>& f = script.frames;
    ASSERT_EQ(f.size(), 2500u);
    const size_t first = FirstAt(f, 1, 192);
    ASSERT_LE(first, 4u) << "typed after the first frame, run with the next pass";
    std::vector<size_t> jumps;
    for (size_t i = first + 1; i + 1 < f.size(); ++i) {  // the last frame is the final clear
        ASSERT_EQ(f[i].order, 1) << i;
        ASSERT_GE(f[i].row, 192) << i;
        ASSERT_LE(f[i].row, 208) << i;
        if (f[i].row == 208) {
            ASSERT_NE(f[i - 1].row, 208) << "row 208 twice at " << i;
        }
        if (f[i].row < f[i - 1].row) {
            EXPECT_EQ(f[i].row, 192) << i;
            jumps.push_back(i);
        } else {
            EXPECT_LE(f[i].row - f[i - 1].row, 1) << i;
        }
    }
    ASSERT_GE(jumps.size(), 3u);
    // Every repeat is as long as the first and begins with the effect started afresh: the jump's
    // frame is the section's first again (the flash going in, over a cleared light), as bright as
    // on the first jump, and a beat later as bright as after the first jump.
    const double length = double(jumps[0] - first);
    for (size_t j = 1; j < jumps.size(); ++j) EXPECT_NEAR(double(jumps[j] - jumps[j - 1]), length, 1.0);
    for (size_t i : jumps) {
        EXPECT_NEAR(double(f[i].brightness), double(f[first].brightness), 0.02 * double(f[first].brightness)) << i;
        if (i + 42 + 1 >= f.size()) continue;
        EXPECT_NEAR(double(f[i + 42].brightness), double(f[first + 42].brightness),
                    0.2 * double(f[first + 42].brightness)) << i;  // random particles
    }
}

TEST_F(LiveDemo, SeekToTheTitleShowsItWithinASecond) {
    script.keepPixels = true;
    TypeLines(&script, 1, {"demo_seek 2 0"});
    ASSERT_EQ(Run({"-nosound", "-frames", "150"}), 0) << output;
    // The title card through its palette, as the archive has it.
    ASSERT_TRUE(Datafile_Mount("ek-vorn.dat"));
    Image* image = Image_Load("data/muck.dil");
    ASSERT_NE(image, nullptr);
    std::vector<uint32_t> title(64000);
    for (int32_t i = 0; i < 64000; ++i) {
        const uint8_t* c = image->palette + 3 * image->entries[1].data[i];
        title[i] = uint32_t(Palette_Expand6To8(c[0])) << 16 | uint32_t(Palette_Expand6To8(c[1])) << 8 |
                   Palette_Expand6To8(c[2]);
    }
    Image_Free(image);
    Datafile_Unmount();
    // From the frame the jump is heard it lands lit, brighter than itself (the flash), and falls
    // to the title itself once the one-second fade has had its last step; there it stays.
    const std::vector<Frame>& f = script.frames;
    const size_t n = f.size() - 1;  // the last is the final clear
    const size_t s = FirstAt(f, 2, 0);
    ASSERT_LE(s, 4u) << "typed after the first frame, run with the next pass";
    ASSERT_GT(n, s + 80);
    EXPECT_GT(f[s].brightness, f[s + 35].brightness);
    size_t shown = s;
    while (shown < n && f[shown].pixels != title) ++shown;
    uint64_t titleBrightness = 0;
    for (uint32_t p : title) titleBrightness += (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF);
    EXPECT_GT(f[s].brightness * 2, titleBrightness * 3) << "the title lands lit";
    EXPECT_LE(shown, s + 72);
    for (size_t i = shown; i < n; ++i) ASSERT_EQ(f[i].pixels, title) << i;
}

TEST_F(LiveDemo, PauseHoldsThePictureAndTheMusic) {
    script.keepPixels = true;
    const size_t typedAt = 14;
    TypeLines(&script, typedAt, {"demo_pause"});
    ASSERT_EQ(Run({"-nosound", "-frames", "60"}), 0) << output;
    EXPECT_NE(output.find("demo: paused at order 0 row "), std::string::npos) << output;
    const std::vector<Frame>& f = script.frames;
    ASSERT_EQ(f.size(), 60u);
    const size_t last = f.size() - 2;  // before the final clear
    // From the frame drawn before the pass that runs the typed line, nothing moves.
    size_t paused = last;
    while (paused > 0 && f[paused - 1].pixels == f[last].pixels) --paused;
    EXPECT_GE(paused, typedAt);
    EXPECT_LE(paused, typedAt + 2);
    for (size_t i = paused; i <= last; ++i) {
        EXPECT_EQ(f[i].order, f[paused].order) << i;
        EXPECT_EQ(f[i].row, f[paused].row) << i;
    }
    EXPECT_NE(f[paused - 1].pixels, f[paused - 2].pixels) << "it moved before";
}

// Paused, the frame at the paused position is drawn again whenever something it depends on
// changes: a "set" changes the picture and setting it back gives the paused position's frame;
// Right steps a row, Left steps back, demo_step moves by rows both ways, and each step's frame
// is the one a jump there shows while playing.
TEST_F(LiveDemo, PausedTheFrameIsDrawnAgainWhenWhatItDependsOnChanges) {
    script.keepPixels = true;
    TypeLines(&script, 1, {"demo_seek 0 100"});  // Seam, its light up
    TypeLines(&script, 20, {"demo_pause 1"});
    TypeLines(&script, 30, {"set seam_glow 0.3"});
    TypeLines(&script, 40, {"set seam_glow 1"});
    script.typing.push_back({50, {{Quarn::VKEY_RIGHT, true}, {Quarn::VKEY_RIGHT, false}}, "", {}});
    script.typing.push_back({60, {{Quarn::VKEY_LEFT, true}, {Quarn::VKEY_LEFT, false}}, "", {}});
    TypeLines(&script, 70, {"demo_step 8"});
    TypeLines(&script, 80, {"demo_step -8"});
    ASSERT_EQ(Run({"-nosound", "-frames", "92"}), 0) << output;
    const std::vector<Frame> f = script.frames;
    ASSERT_GE(f.size(), 91u);
    const Frame& held = f[28];
    ASSERT_EQ(held.order, 0);
    for (size_t i = 25; i < 30; ++i) ASSERT_EQ(f[i].pixels, held.pixels) << "the paused frame stands, " << i;
    EXPECT_LT(f[36].brightness * 10, held.brightness * 9) << "a dimmer glow is drawn while paused";
    for (size_t i = 44; i < 50; ++i) EXPECT_EQ(f[i].pixels, f[43].pixels) << i;
    EXPECT_NEAR(double(f[45].brightness), double(held.brightness), 0.02 * double(held.brightness))
        << "the glow back: the paused position's frame";
    const uint16_t at = held.row;
    EXPECT_EQ(f[56].row, at + 1);
    EXPECT_EQ(f[66].row, at);
    EXPECT_EQ(f[76].row, at + 8);
    EXPECT_EQ(f[86].row, at);
    EXPECT_EQ(f[86].pixels, f[66].pixels) << "one position reached by two ways of stepping";
    EXPECT_NE(output.find("demo: at order 0 row " + std::to_string(at + 1) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("demo: at order 0 row " + std::to_string(at + 8) + "\n"), std::string::npos) << output;
    // The frame a row on, paused, against a jump there while playing.
    Script played;
    played.keepPixels = true;
    TypeLines(&played, 1, {"demo_seek 0 " + std::to_string(at + 1)});
    ASSERT_EQ(Run({"-nosound", "-frames", "12"}, &played), 0) << output;
    const size_t first = FirstAt(played.frames, 0, uint16_t(at + 1));
    ASSERT_LT(first, played.frames.size());
    EXPECT_EQ(f[56].pixels, played.frames[first].pixels) << "a paused step shows the frame a jump shows";
}

// The line that says where the demo is: drawn into the window's pixels over the picture when
// shown (-hud, F2), never into the frames a capture or a screenshot takes.
TEST_F(LiveDemo, TheWhereLineIsDrawnOverThePictureAndNeverFilmed) {
    script.keepPixels = true;
    script.typing.push_back({10, {{Quarn::VKEY_F2, true}, {Quarn::VKEY_F2, false}}, "", {}});
    ASSERT_EQ(Run({"-nosound", "-hud", "-frames", "20"}), 0) << output;
    const std::vector<Frame> shown = script.frames;
    Script plain;
    plain.keepPixels = true;
    ASSERT_EQ(Run({"-nosound", "-frames", "20"}, &plain), 0) << output;
    ASSERT_EQ(shown.size(), plain.frames.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].pixels, plain.frames[i].pixels) << i;

    ASSERT_FALSE(Hud_IsShown()) << "the run's shutdown hides it";
    std::vector<uint32_t> pixels(640 * 400, 0x123456);
    Hud_Draw(pixels.data(), 640, 400);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x123456u), 640 * 400) << "hidden: nothing drawn";
    Hud_Toggle();
    EXPECT_TRUE(Hud_IsShown());
    Hud_Draw(pixels.data(), 640, 400);
    const auto untouched = std::count(pixels.begin(), pixels.end(), 0x123456u);
    EXPECT_LT(untouched, 640 * 400 - 6 * 10 * 8) << "a line of text at the foot";
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.begin() + 640 * 380, [](uint32_t p) { return p == 0x123456u; }))
        << "only the foot";
    char line[160];
    Hud_Format(line, sizeof line);
    EXPECT_NE(std::string(line).find("not started"), std::string::npos) << line;
    Hud_Shutdown();
}

// "demo_step" moves a paused demo only, whole rows through the song's orders, within the song.
TEST_F(LiveDemo, DemoStepMovesAPausedDemoByRowsWithinTheSong) {
    TypeLines(&script, 1, {"demo_step", "demo_pause 1", "demo_seek 0 250", "demo_step 10", "demo_step x",
                           "demo_step -1000", "demo_step -1", "where", "demo_step 1000000"});
    ASSERT_EQ(Run({"-nosound", "-frames", "40"}), 0) << output;
    EXPECT_NE(output.find("demo: demo_step moves a paused demo"), std::string::npos) << output;
    EXPECT_NE(output.find("demo: at order 1 row 4\n"), std::string::npos)
        << "across the order's end (order 0 has 256 rows): " << output;
    EXPECT_NE(output.find("demo: 'x' is not a whole number of rows"), std::string::npos) << output;
    EXPECT_NE(output.find("demo: at order 0 row 0\n"), std::string::npos) << "kept within the song: " << output;
    EXPECT_NE(output.find("\n0:0  0.00 s  Seam 0.00 s"), std::string::npos) << "where: " << output;
    EXPECT_EQ(output.find("the music has no order"), std::string::npos) << "kept within the song's end: " << output;
}

TEST_F(LiveDemo, TypedLineChangesTheCvarForTheNextFrameDrawn) {
    script.typing = {{10, {{0xC0, true}, {0xC0, false}}, "set muck_maxRadius 3", {{0x0D, true}, {0x0D, false}}}};
    ASSERT_EQ(Run({"-nosound", "-frames", "20"}), 0) << output;
    ASSERT_EQ(script.frames.size(), 20u);
    // Typed after the 10th frame, the keys reach the window in that pass; the pass after it
    // runs the line, though the script is waiting for its next section, before it draws the 12th.
    const float before = script.frames[0].maxRadius;
    ASSERT_NE(before, 3.0f);
    EXPECT_EQ(script.frames[10].maxRadius, before);
    EXPECT_EQ(script.frames[11].maxRadius, 3.0f);
    EXPECT_NE(output.find("]set muck_maxRadius 3\n"), std::string::npos) << output;
}

TEST_F(LiveDemo, EscapeClosesTheConsoleFirstThenEndsTheRun) {
    const std::vector<Typing> open = {{5, {{0xC0, true}, {0xC0, false}}, "", {}}, {10, {{0x1B, true}}, "", {}},
                                      {12, {{0x1B, false}}, "", {}}};
    script.typing = open;
    ASSERT_EQ(Run({"-nosound", "-frames", "40"}), 0) << output;
    EXPECT_EQ(script.frames.size(), 40u) << "the first Escape only closed the console";
    Script again;
    again.typing = open;
    again.typing.push_back({20, {{0x1B, true}}, "", {}});
    ASSERT_EQ(Run({"-nosound", "-frames", "40"}, &again), 0) << output;
    // Pressed after the 20th frame, reaching the window in that pass's update, seen at the top of
    // the next pass: that pass does not run, and the picture drawn before it never stands at a
    // tick, so the final clear follows the 20th frame.
    EXPECT_EQ(again.frames.size(), 21u);
}

TEST_F(LiveDemo, F12WritesTheFrameAsShown) {
    script.keepPixels = true;
    script.typing = {{30, {{0x7B, true}, {0x7B, false}}, "", {}}};
    std::remove(VORN_BINARY_DIR "/vorn-0000.png");
    ASSERT_EQ(Run({"-nosound", "-frames", "40"}), 0) << output;
    ASSERT_NE(output.find("screenshot: wrote "), std::string::npos) << output;
    PngIndexed png{};
    char error[256];
    ASSERT_TRUE(Png_ReadIndexed(VORN_BINARY_DIR "/vorn-0000.png", &png, error, sizeof error)) << error;
    std::remove(VORN_BINARY_DIR "/vorn-0000.png");
    ASSERT_EQ(png.width, 320u);
    ASSERT_EQ(png.height, 200u);
    // Typed after the 30th frame, the key reaches the window in that pass; the next pass writes
    // the picture standing then, the 31st frame.
    const std::vector<uint32_t>& shown = script.frames[30].pixels;
    int wrong = 0;
    for (int32_t i = 0; i < 64000; ++i) {
        const uint8_t* c = png.palette + 3 * png.pixels[i];
        wrong += shown[i] != (uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(script.frames[30].pixels, script.frames[31].pixels) << "a moving picture, so the frame is the right one";
    Png_FreeIndexed(&png);
}

// ---- "-console": lines from standard input, read without blocking the frame loop

// A capture films the program's time: a pause or a loop in one with no frame limit would film
// for good, so both are refused there (with a message), and only there.
TEST(TimelineInACapture, PauseAndLoopAreRefused) {
    Cmd_Init();
    Timeline_Init();
    Timeline_SetCapturing(true);
    testing::internal::CaptureStdout();
    for (const char* line : {"demo_pause", "demo_pause 1", "demo_loop 0 0 0 4"}) Cmd_Execute(line);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Timeline_IsPaused());
    EXPECT_EQ(said, "demo_pause: refused in a capture without -frames, which would never end\n"
                    "demo_pause: refused in a capture without -frames, which would never end\n"
                    "demo_loop: refused in a capture without -frames, which would never end\n");
    Timeline_SetCapturing(false);
    testing::internal::CaptureStdout();
    Cmd_Execute("demo_pause 1");
    said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.find("refused"), std::string::npos) << said;  // outside a capture it is the usual command
    Timeline_Shutdown();
    Cmd_Shutdown();
}

TEST(StdinConsole, LinesFromAPipeJoinTheBufferOncePolled) {
    int fds[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(fds), 0);
#endif
    FILE* in = fdopen(fds[0], "r");
    Cmd_Init();
    ASSERT_TRUE(Stdin_Start(in));
    EXPECT_FALSE(Stdin_Start(in)) << "one reader";
    EXPECT_EQ(Stdin_Poll(), 0);  // nothing yet, and no waiting for it
    const char text[] = "echo one\r\n\nwait 1\necho two\n";
    ASSERT_EQ(write(fds[1], text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fds[1]);
    int32_t lines = 0;
    for (int i = 0; i < 2000 && !Stdin_Ended(); ++i) {
        lines += Stdin_Poll();
        usleep(1000);
    }
    lines += Stdin_Poll();
    EXPECT_TRUE(Stdin_Ended());
    EXPECT_EQ(lines, 3);
    testing::internal::CaptureStdout();
    CmdBuf_Update(0.0f);  // "echo" is not registered here: the lines run as any buffered line
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "cmd: unknown command 'echo'\n");  // then "wait 1" holds the rest
    Stdin_Stop();
    fclose(in);
    Cmd_Shutdown();
}

std::vector<std::string> s_recorded;
void Record() {
    std::string line;
    for (int32_t i = 1; i < Cmd_ArgCount(); ++i) line += (i > 1 ? " " : "") + std::string(Cmd_Arg(i));
    s_recorded.push_back(line);
}

// A writer far faster than the frames: the reader waits for room, so every line arrives, in
// order; a line too long is refused whole; line breaks of either kind; control bytes escaped.
TEST(StdinConsole, EveryLineArrivesInOrderAndAnOverlongOneIsRefusedWhole) {
    int fds[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(fds, 65536, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(fds), 0);
#endif
    FILE* in = fdopen(fds[0], "r");
    Cmd_Init();
    Cmd_Register("rec", nullptr, nullptr, Record);
    s_recorded.clear();
    std::string text;
    const int kLines = 20000;  // some 240 KB: the queue and the command buffer fill many times over
    for (int i = 0; i < kLines; ++i) text += "rec " + std::to_string(i) + "\n";
    text += std::string(STDIN_LINE_MAX - 8, 'x') + " rec TAIL\n";  // one byte too long
    text += "rec a\rrec b\r\n\nrec \x1b[2J\n";
    std::thread writer([&] {
        size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = write(fds[1], text.data() + at, unsigned(std::min<size_t>(4096, text.size() - at)));
            if (n <= 0) break;
            at += size_t(n);
        }
        close(fds[1]);
    });
    ASSERT_TRUE(Stdin_Start(in));
    testing::internal::CaptureStdout();
    // Frames until the input ends, for at most 30 s: a count of short sleeps would bound nothing
    // where a sleep under a millisecond returns at once (Windows).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Stdin_Ended() && std::chrono::steady_clock::now() < end) {
        Stdin_Poll();
        CmdBuf_Update(0.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    Stdin_Poll();
    CmdBuf_Update(0.0f);
    const std::string out = testing::internal::GetCapturedStdout();
    writer.join();
    EXPECT_TRUE(Stdin_Ended());
    ASSERT_EQ(s_recorded.size(), size_t(kLines) + 3);
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(s_recorded[size_t(i)], std::to_string(i));
    const std::vector<std::string> tail(s_recorded.end() - 3, s_recorded.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"a", "b", "\\x1b[2J"}));
    EXPECT_EQ(out, "console: line 20001 from standard input is 1024 bytes, more than 1023; none of it runs\n");
    Stdin_Stop();
    fclose(in);
    Cmd_Shutdown();
}

// In step (a capture), a file's lines are taken as if all had been read at once: the frames
// take the same lines in every run, the first frame already some, however late the reader's
// thread runs. A pipe is not waited for.
TEST(StdinConsole, InStepAFileIsTakenTheSameInEveryRunAndAPipeIsNotWaitedFor) {
    Cmd_Init();
    Cmd_Register("rec", nullptr, nullptr, Record);
    std::string text;
    const int kLines = 6000;  // some 60 KB: the queue fills several times
    for (int i = 0; i < kLines; ++i) text += "rec " + std::to_string(i) + "\n";
    std::vector<std::vector<int32_t>> runs;
    for (int run = 0; run < 3; ++run) {
        FILE* in = std::tmpfile();
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), in), text.size());
        std::rewind(in);
        s_recorded.clear();
        Stdin_SetInStep(true);
        ASSERT_TRUE(Stdin_Start(in));
        std::vector<int32_t> taken;
        for (int frame = 0; frame < 10000 && !Stdin_Ended(); ++frame) {
            taken.push_back(Stdin_Poll());  // no pause between frames, as on a capture's clock
            CmdBuf_Update(0.0f);
        }
        EXPECT_TRUE(Stdin_Ended());
        ASSERT_EQ(s_recorded.size(), size_t(kLines));
        EXPECT_EQ(s_recorded.back(), std::to_string(kLines - 1));
        ASSERT_FALSE(taken.empty());
        EXPECT_GT(taken[0], 0) << "the first frame takes lines";
        runs.push_back(taken);
        Stdin_Stop();
        std::fclose(in);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);

    int fds[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(fds), 0);
#endif
    FILE* in = fdopen(fds[0], "r");
    Stdin_SetInStep(true);
    ASSERT_TRUE(Stdin_Start(in));
    EXPECT_EQ(Stdin_Poll(), 0) << "nothing written, and not waited for";
    close(fds[1]);
    for (int i = 0; i < 2000 && !Stdin_Ended(); ++i) usleep(1000);
    EXPECT_TRUE(Stdin_Ended());
    Stdin_Stop();
    fclose(in);
    Cmd_Shutdown();
}

}  // namespace
