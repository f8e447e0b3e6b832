// The whole spine in-process on the virtual clock, with the demo's own archive: the limiter's
// sleeps, the order within a pass, and the ways a run ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/stop.h"
#include "music/audio.h"
#include "sequencer/effects.h"
#include "quarn/quarn.h"
#include "video/fade.h"

namespace {

struct Recorder {
    std::vector<uint32_t> sleeps;
    std::vector<bool> blackFrames;       // one per frame shown: nothing but palette black
    bool escapeOnFirstPass = false;
    bool releaseToo = false;             // the Escape of the first pass is released in the same pump
    size_t escapeOnLoadingStep = 0;      // 1…15: Escape goes down at that loading step's sleep
    size_t signalOnLoadingStep = 0;      // the same with a signal
    int signalOnFirstPass = 0;
    uint32_t songFramesPerFrame = 0;     // the music rendered by each window update (as capture does)
    size_t songEndedAt = 0;              // frames shown when the song was first over
    double songSeconds = 0;
    size_t loadingFrames = 0;            // frames shown before the loop's first pass
};
Recorder* s_rec;
std::vector<int16_t> s_song;

void OnSleep(uint32_t ms) {
    s_rec->sleeps.push_back(ms);
    const size_t n = s_rec->sleeps.size();
    if (ms == 50 && n == s_rec->escapeOnLoadingStep) Display_GetWindow().QueueKey(0x1B, true);
    if (ms == 50 && n == s_rec->signalOnLoadingStep) std::raise(SIGINT);
    // The first pass of the loop is the one sleep of 14 ms; a key pressed now is seen by
    // that pass's window update.
    if (ms != 14) return;
    s_rec->loadingFrames = s_rec->blackFrames.size();
    if (s_rec->escapeOnFirstPass) {
        Display_GetWindow().QueueKey(0x1B, true);
        if (s_rec->releaseToo) Display_GetWindow().QueueKey(0x1B, false);
    }
    if (s_rec->signalOnFirstPass) std::raise(s_rec->signalOnFirstPass);
}

void OnFrame(const uint32_t* pixels, int32_t width, int32_t height, void*) {
    bool black = true;
    for (int32_t i = 0; i < width * height && black; ++i) black = pixels[i] == 0;
    s_rec->blackFrames.push_back(black);
    if (s_rec->songFramesPerFrame) {
        s_song.resize(size_t(s_rec->songFramesPerFrame) * 2);
        Audio_Render(s_song.data(), s_rec->songFramesPerFrame);
        s_rec->songSeconds = Audio_SongLength();
        if (!s_rec->songEndedAt && Audio_SongEnded()) s_rec->songEndedAt = s_rec->blackFrames.size();
    }
}

class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(VORN_BINARY_DIR "/ek-vorn.dat", R_OK), 0) << "the build packs the archive";
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(VORN_BINARY_DIR), 0);
        s_rec = &rec;
        Display_SetVirtualClock(true);
        Display_SetSleepObserver(OnSleep);
        Display_GetWindow().SetFrameSink(OnFrame, nullptr);
    }
    void TearDown() override {
        // A run that ends within a fade leaves it running, over a palette that shutdown freed.
        Fade_Reset();
        Display_GetWindow().SetFrameSink(nullptr, nullptr);
        Display_SetSleepObserver(nullptr);
        Display_SetVirtualClock(false);
        EXPECT_EQ(chdir(cwd), 0);
    }
    int Run(std::vector<const char*> args) {
        args.insert(args.begin(), "vorn");
        // The music stands still unless a test renders it: only the frames count. Each run
        // puts the audio layer back to the device, so this is set for every run.
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        // The window outlives runs: an Escape held down by an earlier run would make the next
        // press no press at all.
        Display_GetWindow().QueueKey(0x1B, false);
        testing::internal::CaptureStdout();
        const int status = App_Main(static_cast<int>(args.size()), const_cast<char**>(args.data()));
        output = testing::internal::GetCapturedStdout();
        return status;
    }
    // Frames shown by the loop's passes: all but the loading display's and the final clear.
    size_t LoopFrames() const { return rec.blackFrames.size() - rec.loadingFrames - 1; }
    char cwd[4096];
    Recorder rec;
    std::string output;
};

TEST_F(FrameLoop, LimiterSleepsAfterTheLoadingAndEveryPassRunsInOrder) {
    ASSERT_EQ(Run({"-nosound", "-frames", "12"}), 0) << output;
    // Fifteen loading steps of 50 ms, then the first pass: no frame shown since the timer
    // was reset, so dt is 0 and it sleeps 14 ms; after that every frame took 1/70 s.
    ASSERT_GE(rec.sleeps.size(), 16u);
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(rec.sleeps[i], 50u) << i;
    EXPECT_EQ(rec.sleeps[15], 14u);
    for (size_t i = 16; i < rec.sleeps.size(); ++i) EXPECT_EQ(rec.sleeps[i], 0u) << i;
    EXPECT_LE(rec.sleeps.size(), 15u + 12u);
    // The script's "demo_start" waits one frame, so it runs in the first pass, before that
    // pass draws: the first frame of the loop is already the effect's picture.
    EXPECT_EQ(LoopFrames(), 12u);
    const size_t first = rec.loadingFrames;
    EXPECT_TRUE(rec.blackFrames[first - 1]) << "the loading display ends cleared";
    EXPECT_FALSE(rec.blackFrames[first]) << "the effect draws in the pass that started it";
    EXPECT_TRUE(rec.blackFrames.back()) << "the run ends with a cleared frame";
}

TEST_F(FrameLoop, EndMarkerStopsTheLoopAtTheNextPass) {
    ASSERT_EQ(Run({"-nosound", "-frames", "100", "+effect_setFirst", "demo_end"}), 0) << output;
    // The marker is current in the first pass; that pass is still shown, the second stops.
    EXPECT_EQ(LoopFrames(), 1u);
    EXPECT_EQ(rec.sleeps.size(), 16u);
}

TEST_F(FrameLoop, EscapeStopsTheLoopAtTheTopOfThePassAfterIt) {
    rec.escapeOnFirstPass = true;
    ASSERT_EQ(Run({"-nosound"}), 0) << output;
    EXPECT_EQ(rec.sleeps.size(), 16u);  // no pass after the one that saw the key
    EXPECT_EQ(LoopFrames(), 1u);
}

TEST_F(FrameLoop, EscapeIsKeptUntilTheLoopAsksForIt) {
    // Pressed and released within the pass's one update: the snapshot never shows it.
    rec.escapeOnFirstPass = true;
    rec.releaseToo = true;
    ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 0) << output;
    EXPECT_EQ(LoopFrames(), 1u);

    // Pressed during the loading display, whose later updates hide it from the snapshot: the
    // loop's first pass takes it and stops before any pass ran.
    rec = Recorder{};
    rec.escapeOnLoadingStep = 3;
    ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 0) << output;
    EXPECT_EQ(rec.sleeps, std::vector<uint32_t>(15, 50u));
}

TEST_F(FrameLoop, SignalsEndTheRunAsEscapeDoes) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        rec = Recorder{};
        rec.signalOnFirstPass = signal;
        ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 0) << output;
        EXPECT_EQ(rec.sleeps.size(), 16u);  // no pass after the one that saw the signal
        EXPECT_EQ(LoopFrames(), 1u);
        EXPECT_FALSE(Stop_IsRequested()) << "the request ends with the run";
    }
    // During the loading display: the loading goes on (the effect must be whole to shut down),
    // but its closing animation is cut short and no pass runs.
    rec = Recorder{};
    ASSERT_EQ(Run({"-nosound", "-frames", "0"}), 0) << output;
    const size_t wholeLoading = rec.blackFrames.size();
    rec = Recorder{};
    rec.signalOnLoadingStep = 5;
    ASSERT_EQ(Run({"-nosound", "-frames", "50"}), 0) << output;
    EXPECT_EQ(rec.sleeps, std::vector<uint32_t>(15, 50u));
    EXPECT_LT(rec.blackFrames.size() + 10, wholeLoading);
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL) << "the default handling is back";

    // A signal ignored by whoever started the program (a background job's SIGINT) stays so.
    std::signal(SIGINT, SIG_IGN);
    rec = Recorder{};
    rec.signalOnFirstPass = SIGINT;
    ASSERT_EQ(Run({"-nosound", "-frames", "5"}), 0) << output;
    EXPECT_EQ(LoopFrames(), 5u);
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_IGN);
}

TEST_F(FrameLoop, RunEndsWhenTheSongEndsBeforeTheEndMarker) {
    // Each window update plays 10 s of the song; the end marker lies far past its end.
    rec.songFramesPerFrame = 441000;
    ASSERT_EQ(Run({"-nosound", "-frames", "1000", "-demo_setEndTime", "99", "0"}), 0) << output;
    ASSERT_GT(rec.songEndedAt, rec.loadingFrames) << "the song plays " << rec.songSeconds << " s";
    // The pass that heard the end still shows (a fade's pass twice); the next one stops, and
    // the closing black frame follows (twice too while a fade still runs).
    EXPECT_LE(rec.blackFrames.size(), rec.songEndedAt + 1 + 2);
    EXPECT_LT(LoopFrames(), size_t(rec.songSeconds / 10) + 5);
}

TEST_F(FrameLoop, ClosedWindowEndsTheRunAsEscapeDoes) {
    Display_GetWindow().QueueQuit();
    ASSERT_EQ(Run({"-nosound"}), 0) << output;
    EXPECT_EQ(rec.sleeps.size(), 15u);  // the loop never ran a pass
}

TEST_F(FrameLoop, CommandLineMessagesReachTheConsole) {
    ASSERT_EQ(Run({"-nosound", "-frames", "3", "+bogus_cmd", "+set", "bogus_var", "1"}), 0);
    EXPECT_NE(output.find("cmd: unknown command 'bogus_cmd'\n"), std::string::npos) << output;
    EXPECT_NE(output.find("cvar: unknown cvar 'bogus_var'\n"), std::string::npos) << output;
}

// A timeline that moves with the frames shown since the loop's first pass: order 0, then the
// two sync events of order 2 one after the other, then the end marker at order 3 row 0.
void ScriptedPosition(uint16_t* order, uint16_t* row) {
    const size_t shown = s_rec->loadingFrames ? s_rec->blackFrames.size() - s_rec->loadingFrames : 0;
    *order = shown < 30 ? 0 : shown < 90 ? 2 : 3;
    *row = shown < 30 ? uint16_t(shown) : shown < 60 ? 0 : shown < 90 ? 2 : 0;
}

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
    std::vector<uint64_t> runs[2];
    Effects_SetPositionSource(ScriptedPosition);
    for (std::vector<uint64_t>& hashes : runs) {
        rec = Recorder{};
        s_hashes = &hashes;
        // The test's own hooks, which the layers drop at their shutdown.
        Display_SetVirtualClock(true);
        Display_SetSleepObserver(OnSleep);
        Display_GetWindow().SetFrameSink(HashFrame, nullptr);
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        ASSERT_EQ(Run({"-nosound"}), 0) << output;
    }
    Effects_SetPositionSource(nullptr);
    // Each fade presents twice a pass: the two fades of the syncs make the run longer than its passes.
    EXPECT_GT(runs[0].size(), rec.loadingFrames + 90);
    EXPECT_EQ(runs[0].size(), runs[1].size());
    EXPECT_TRUE(runs[0] == runs[1]) << "the second run shows other frames";

}

}  // namespace
