// The whole spine in-process on the virtual clock, with the demo's own archive: the limiter's
// pacing, the order within a pass, and the ways a run ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/stop.h"
#include "content/drones.h"
#include "music/audio.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "video/fade.h"
#include "video/progress.h"

namespace {

// Everything a run showed, and what to do to it at a given present (counted from 0).
struct Recorder {
    std::vector<int64_t> times;          // one per frame shown: the steady time of its present
    std::vector<bool> blackFrames;       // one per frame shown: nothing but palette black
    size_t escapeAt = SIZE_MAX;          // Escape goes down (and with releaseToo up again) after this present
    bool releaseToo = false;
    size_t signalAt = SIZE_MAX;          // the signal is raised at this present
    int signal = 0;
    size_t slowAt = SIZE_MAX;            // this present's pass takes 40 ms of work
    size_t busyFrom = SIZE_MAX;          // from this present on, every pass takes busyNs of work
    int64_t busyNs = 5000000;
    uint32_t songFramesPerFrame = 0;     // the music rendered by each present (as a capture would)
    size_t songEndedAt = 0;              // frames shown when the song was first over
    double songSeconds = 0;
    size_t fadeAt = SIZE_MAX;            // a fade starts at this present
    std::vector<bool> fading;            // one per frame shown: a fade was running
};
Recorder* s_rec;
uint8_t s_fadePalette[768];
std::vector<int16_t> s_song;

void OnFrame(const uint32_t* pixels, int32_t width, int32_t height, void*) {
    bool black = true;
    for (int32_t i = 0; i < width * height && black; ++i) black = pixels[i] == 0;
    s_rec->blackFrames.push_back(black);
    s_rec->times.push_back(Display_GetSteadyTime());
    const size_t n = s_rec->times.size() - 1;
    if (n == s_rec->escapeAt) {
        Display_GetWindow().QueueKey(Quarn::VKEY_ESCAPE, true);
        if (s_rec->releaseToo) Display_GetWindow().QueueKey(Quarn::VKEY_ESCAPE, false);
    }
    if (n == s_rec->signalAt) std::raise(s_rec->signal);
    if (n == s_rec->fadeAt) Fade_FromBlack(100.0f, s_fadePalette);
    s_rec->fading.push_back(Fade_IsActive());
    if (n == s_rec->slowAt) Display_SpendVirtualTime(40000000);
    if (n >= s_rec->busyFrom) Display_SpendVirtualTime(s_rec->busyNs);
    if (s_rec->songFramesPerFrame) {
        s_song.resize(size_t(s_rec->songFramesPerFrame) * 2);
        Audio_Render(s_song.data(), s_rec->songFramesPerFrame);
        s_rec->songSeconds = Audio_SongLength();
        if (!s_rec->songEndedAt && Audio_SongEnded()) s_rec->songEndedAt = s_rec->blackFrames.size();
    }
}

typedef void (*FrameSinkFn)(const uint32_t*, int32_t, int32_t, void*);

class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(VORN_BINARY_DIR "/ek-vorn.dat", R_OK), 0) << "the build packs the archive";
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(VORN_BINARY_DIR), 0);
        s_rec = &rec;
    }
    void TearDown() override {
        Fade_Reset();  // whatever a failed test left running
        Display_GetWindow().SetFrameSink(nullptr, nullptr);
        Display_SetVirtualClock(false);
        EXPECT_EQ(chdir(cwd), 0);
    }
    int Run(std::vector<const char*> args, FrameSinkFn sink = OnFrame) {
        args.insert(args.begin(), "vorn");
        // The test's own hooks, set for every run: the layers may drop them at their shutdown.
        Display_SetVirtualClock(true);
        Display_GetWindow().SetFrameSink(sink, nullptr);
        // The music stands still unless a test renders it: only the frames count. Each run
        // puts the audio layer back to the device, so this is set for every run.
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        // The window outlives runs: an Escape held down by an earlier run would make the next
        // press no press at all.
        Display_GetWindow().QueueKey(Quarn::VKEY_ESCAPE, false);
        testing::internal::CaptureStdout();
        const int status = App_Main(static_cast<int>(args.size()), const_cast<char**>(args.data()));
        output = testing::internal::GetCapturedStdout();
        return status;
    }
    // The presents of the loading display, and the steady time when it ended: a run that stops
    // before the loop's first pass shows those and the final clear only.
    void MeasureLoading() {
        ASSERT_EQ(Run({"-nosound", "-frames", "0"}), 0) << output;
        loadingFrames = rec.times.size() - 1;
        loadingEnd = rec.times[loadingFrames - 1];
        EXPECT_EQ(rec.times.back(), loadingEnd) << "the final clear is shown at once";
        rec = Recorder{};
    }
    // Frames shown by the loop's passes: all but the loading display's and the final clear.
    size_t LoopFrames() const { return rec.times.size() - loadingFrames - 1; }
    char cwd[4096];
    Recorder rec;
    std::string output;
    size_t loadingFrames = 0;
    int64_t loadingEnd = 0;
};

// The 1/70 s ticks, worked out here rather than taken from the clock under test: tick k at
// floor(k × 10^9 / 70) ns.
int64_t Tick(int64_t k) { return k * 1000000000 / 70; }
int64_t FirstTickAfter(int64_t t) {
    int64_t k = 0;
    while (Tick(k) <= t) ++k;
    return k;
}

// The fade steps its owner's palette, which shutdown frees: no fade outlives the run.
TEST_F(FrameLoop, ARunEndingWithinAFadeLeavesNoneRunning) {
    MeasureLoading();
    rec.fadeAt = loadingFrames + 2;
    ASSERT_EQ(Run({"-nosound", "-frames", "10"}), 0) << output;
    ASSERT_TRUE(rec.fading.back()) << "the fade still ran at the final clear";
    EXPECT_FALSE(Fade_IsActive());
}

TEST_F(FrameLoop, EveryPassWaitsForTheNextSeventiethOfASecond) {
    MeasureLoading();
    ASSERT_EQ(Run({"-nosound", "-frames", "140"}), 0) << output;
    // 140 passes, each presenting once (no fade runs), then the final clear.
    ASSERT_EQ(rec.times.size(), loadingFrames + 140 + 1);
    // The first pass waits for the first tick after the loading; every later one for the next:
    // 70 frames a second of the program's own time, exactly.
    const int64_t first = FirstTickAfter(loadingEnd);
    for (size_t i = 0; i < 140; ++i) {
        ASSERT_EQ(rec.times[loadingFrames + i], Tick(first + int64_t(i))) << i;
        if (i > 0) {
            const int64_t gap = rec.times[loadingFrames + i] - rec.times[loadingFrames + i - 1];
            ASSERT_TRUE(gap == 14285714 || gap == 14285715) << i << ": " << gap;
        }
    }
    EXPECT_EQ(rec.times.back(), rec.times[loadingFrames + 139]) << "the final clear does not wait";
    // The script's "demo_start" waits one frame, so it runs in the first pass, before that
    // pass draws: the first frame of the loop is already the effect's picture.
    EXPECT_TRUE(rec.blackFrames[loadingFrames - 1]) << "the loading display ends dark";
    EXPECT_FALSE(rec.blackFrames[loadingFrames]) << "the effect draws in the pass that started it";
    EXPECT_TRUE(rec.blackFrames.back()) << "the run ends with a cleared frame";
}

TEST_F(FrameLoop, ALatePassIsFollowedAtOnceAndTheTicksStartAgainFromIt) {
    MeasureLoading();
    rec.slowAt = loadingFrames + 5;  // the sixth pass's work takes 40 ms, 2.8 periods
    ASSERT_EQ(Run({"-nosound", "-frames", "10"}), 0) << output;
    ASSERT_EQ(rec.times.size(), loadingFrames + 10 + 1);
    const int64_t* t = &rec.times[loadingFrames];
    // Before it, one tick after the other; right after it, no sleep at all (its frame is
    // already late); then a period after that, and so on: no frame is waited away.
    const int64_t first = FirstTickAfter(loadingEnd);
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(t[i], Tick(first + i)) << i;
    EXPECT_EQ(t[6], t[5] + 40000000);
    for (int64_t i = 7; i < 10; ++i) EXPECT_EQ(t[i], t[6] + Tick(i - 6)) << i;
}

TEST_F(FrameLoop, TheFrameRateFollowsTheWorkOfAPass) {
    // Each pass works after its present. Up to a period of work the frames stay on the ticks
    // (a limiter that slept "1/70 s minus the last frame's length" would alternate 14 ms and
    // 5 ms frames); beyond it every pass follows the last at once (waiting for the next tick
    // instead would halve the rate: 15 ms a pass would give 35 frames a second).
    struct Case {
        int64_t workNs;
        double fps;
    } cases[] = {{0, 70.0}, {5000000, 70.0}, {14000000, 70.0}, {15000000, 1e9 / 15e6}, {20000000, 50.0}};
    MeasureLoading();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workNs);
        rec = Recorder{};
        rec.busyFrom = loadingFrames;
        rec.busyNs = c.workNs;
        ASSERT_EQ(Run({"-nosound", "-frames", "141"}), 0) << output;
        ASSERT_EQ(rec.times.size(), loadingFrames + 141 + 1);
        const int64_t* t = &rec.times[loadingFrames];
        const int64_t first = FirstTickAfter(loadingEnd);
        EXPECT_EQ(t[0], Tick(first));
        for (int64_t i = 1; i <= 140; ++i) {
            if (c.workNs < 14285714)
                ASSERT_EQ(t[i], Tick(first + i)) << i;
            else
                ASSERT_EQ(t[i] - t[i - 1], c.workNs) << i;
        }
        EXPECT_NEAR(140.0 / (double(t[140] - t[0]) * 1e-9), c.fps, 0.01);
    }
}

TEST_F(FrameLoop, EndMarkerStopsTheLoopAtTheNextPass) {
    MeasureLoading();
    ASSERT_EQ(Run({"-nosound", "-frames", "100", "+effect_setFirst", "demo_end"}), 0) << output;
    // The marker is current in the first pass; that pass is still shown, the second stops.
    EXPECT_EQ(LoopFrames(), 1u);
}

TEST_F(FrameLoop, EscapeStopsTheLoopAtTheTopOfThePassAfterIt) {
    MeasureLoading();
    rec.escapeAt = loadingFrames - 1;  // pressed after the loading's last frame: the first pass's update sees it
    ASSERT_EQ(Run({"-nosound"}), 0) << output;
    EXPECT_EQ(LoopFrames(), 1u);  // no pass after the one that saw the key
    EXPECT_EQ(rec.times.back(), rec.times[loadingFrames]) << "no wait after it either";
}

TEST_F(FrameLoop, EscapeIsKeptUntilTheLoopAsksForIt) {
    MeasureLoading();
    // Pressed and released within the pass's one update: the snapshot never shows it.
    rec.escapeAt = loadingFrames - 1;
    rec.releaseToo = true;
    ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 0) << output;
    EXPECT_EQ(LoopFrames(), 1u);

    // Pressed during the loading display, whose later updates hide it from the snapshot: the
    // loop's first pass takes it and stops before any pass ran.
    rec = Recorder{};
    rec.escapeAt = 8;
    ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 0) << output;
    EXPECT_EQ(LoopFrames(), 0u);
}

TEST_F(FrameLoop, SignalsEndTheRunAsEscapeDoes) {
    MeasureLoading();
    // A run a signal ended reports it as a shell expects: 128 + the signal's number.
#if defined(SIGHUP)
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
#else
    const int signals[] = {SIGINT, SIGTERM};  // Windows has no SIGHUP
#endif
    for (int signal : signals) {
        SCOPED_TRACE(signal);
        rec = Recorder{};
        rec.signal = signal;
        rec.signalAt = loadingFrames;  // while the first pass is shown
        ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 128 + signal) << output;
        EXPECT_EQ(LoopFrames(), 1u);  // no pass after the one that saw the signal
        EXPECT_FALSE(Stop_IsRequested()) << "the request ends with the run";
    }
    // During the loading display: the loading goes on (the effect must be whole to shut down),
    // but its closing animation is cut short and no pass runs.
    rec = Recorder{};
    rec.signal = SIGINT;
    rec.signalAt = 8;
    ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 130) << output;
    EXPECT_LT(rec.times.size() + 10, loadingFrames + 1);
    // Nor do the loading steps after it wait for their 50 ms: the end comes within one step.
    EXPECT_LT(rec.times.back() - rec.times[8], 50000000) << "the run waited for the loading display";
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL) << "the default handling is back";

    // A signal ignored by whoever started the program (a background job's SIGINT) stays so.
    std::signal(SIGINT, SIG_IGN);
    rec = Recorder{};
    rec.signal = SIGINT;
    rec.signalAt = loadingFrames;
    ASSERT_EQ(Run({"-nosound", "-frames", "5"}), 0) << output;
    EXPECT_EQ(LoopFrames(), 5u);
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_IGN);
}

TEST_F(FrameLoop, RunEndsWhenTheSongEndsBeforeTheEndMarker) {
    MeasureLoading();
    // Each window update plays 10 s of the song; the end marker lies far past its end.
    rec.songFramesPerFrame = 441000;
    ASSERT_EQ(Run({"-nosound", "-frames", "1000", "-demo_setEndTime", "99", "0"}), 0) << output;
    ASSERT_GT(rec.songEndedAt, loadingFrames) << "the song plays " << rec.songSeconds << " s";
    // The pass that heard the end still shows (a fade's pass twice); the next one stops, and
    // the closing black frame follows (twice too while a fade still runs).
    EXPECT_LE(rec.blackFrames.size(), rec.songEndedAt + 1 + 2);
    EXPECT_LT(LoopFrames(), size_t(rec.songSeconds / 10) + 5);
}

TEST_F(FrameLoop, ClosedWindowEndsTheRunAsEscapeDoes) {
    MeasureLoading();
    Display_GetWindow().QueueQuit();
    ASSERT_EQ(Run({"-nosound"}), 0) << output;
    EXPECT_TRUE(rec.times.empty());  // a closed window shows nothing
    EXPECT_EQ(Display_GetSteadyTime(), loadingEnd) << "the loop never ran a pass";
}

TEST_F(FrameLoop, CommandLineMessagesReachTheConsole) {
    ASSERT_EQ(Run({"-nosound", "-frames", "3", "+bogus_cmd", "+set", "bogus_var", "1"}), 0);
    EXPECT_NE(output.find("cmd: unknown command 'bogus_cmd'\n"), std::string::npos) << output;
    EXPECT_NE(output.find("cvar: unknown cvar 'bogus_var'\n"), std::string::npos) << output;
}

// A timeline that moves with the frames shown since the loop's first pass: order 0, then the
// two sync events of order 2 one after the other, then the end marker where the demo's script puts it.
size_t s_loadingFrames;
uint32_t ScriptedPosition(float*) {
    const size_t frames = s_rec->blackFrames.size();
    const size_t shown = frames > s_loadingFrames ? frames - s_loadingFrames : 0;
    const DronesCue& end = Drones_Cues()[DRONES_CUE_END];  // the end marker of the demo's script
    const uint16_t order = shown < 30 ? 0 : shown < 90 ? 2 : end.order;
    const uint16_t row = shown < 30 ? uint16_t(shown) : shown < 60 ? 0 : shown < 90 ? 2 : end.row;
    return Clock_Pack(order, row);
}
const ClockSource kScriptedSource = {ScriptedPosition, nullptr};

std::vector<uint64_t>* s_hashes;
void HashFrame(const uint32_t* pixels, int32_t width, int32_t height, void* user) {
    uint64_t hash = 1469598103934665603ull;
    for (int32_t i = 0; i < width * height; ++i) hash = (hash ^ pixels[i]) * 1099511628211ull;
    s_hashes->push_back(hash);
    OnFrame(pixels, width, height, user);
}

// Start-up, run, shutdown, start-up, run in one process: the second run fires the same sync
// events and shows the same frames, because every shutdown leaves its state as it found it.
TEST_F(FrameLoop, ASecondRunInTheSameProcessShowsTheSameFrames) {
    MeasureLoading();
    s_loadingFrames = loadingFrames;
    std::vector<uint64_t> runs[2];
    Clock_SetSource(&kScriptedSource);
    for (std::vector<uint64_t>& hashes : runs) {
        rec = Recorder{};
        s_hashes = &hashes;
        ASSERT_EQ(Run({"-nosound"}, HashFrame), 0) << output;
    }
    Clock_SetSource(nullptr);
    // Each fade presents twice a pass: the two fades of the syncs make the run longer than its passes.
    EXPECT_GT(runs[0].size(), loadingFrames + 90);
    EXPECT_EQ(runs[0].size(), runs[1].size());
    EXPECT_TRUE(runs[0] == runs[1]) << "the second run shows other frames";
}

}  // namespace
