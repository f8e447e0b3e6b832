// The sequencer: a script of music positions to the current effect and the events fired.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console/cmd.h"
#include "console/cvar.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/tracks.h"
#include "video/progress.h"
#include "video/video.h"

namespace {

std::vector<std::string> s_calls;
uint16_t s_order, s_row;

uint32_t Position(float*) { return Clock_Pack(s_order, s_row); }
const ClockSource kSource = {Position, nullptr};

void AStart() { s_calls.push_back("A.start"); }
void AUpdate(float) { s_calls.push_back("A.update"); }
void ADraw() { s_calls.push_back("A.draw"); }
void AEnd(float) { s_calls.push_back("A.end"); }
void BStart() { s_calls.push_back("B.start"); }
void BUpdate(float) { s_calls.push_back("B.update"); }
void BDraw() { s_calls.push_back("B.draw"); }
void Sync(uint32_t argument) { s_calls.push_back("sync" + std::to_string(argument)); }
int32_t s_failPhase = -1;
int32_t AInit(int32_t phase) {
    s_calls.push_back("A.init" + std::to_string(phase));
    return phase == s_failPhase ? 0 : 1;
}

SyncEvent s_events[2];
Effect s_a, s_b, s_end;

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override {
        Display_SetVirtualClock(true);
        ASSERT_EQ(Video_Init(1, 0, 1), 1);
        Progress_Reset();
        Progress_Begin(1000);  // room for every init step
        Cmd_Init();
        s_events[0] = {2, 0, 7, Sync};
        s_events[1] = {2, 2, 8, Sync};
        s_a = {"Alpha", AInit, nullptr, AUpdate, AEnd, ADraw, AStart, 0, 2, s_events};
        s_b = {"Beta", nullptr, nullptr, BUpdate, nullptr, BDraw, BStart, 0, 0, nullptr};
        s_end = {"demo_end", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr};
        Effect* table[] = {&s_a, &s_b, &s_end};
        Clock_SetSource(&kSource);
        Effects_RegisterTable(table, 3);
        s_failPhase = -1;
        ASSERT_TRUE(Effects_Init(Progress_Step));
        s_calls.clear();
        s_order = s_row = 0;
    }
    void TearDown() override {
        Effects_Shutdown();
        Clock_SetSource(nullptr);
        Cmd_Shutdown();
        Video_Shutdown();
        Display_SetVirtualClock(false);
    }
    // One frame at the given position: update, then the end-of-frame switch.
    bool Frame(uint16_t order, uint16_t row) {
        s_order = order;
        s_row = row;
        const bool running = Effects_Update(0.01f);
        Effects_EndFrame(0.01f);
        return running;
    }
};

TEST_F(Sequencer, StartUpdateSyncDrawInOrderAndEventsFireOnce) {
    Cmd_Execute("demo_start");
    ASSERT_EQ(Effects_GetCurrent(), &s_a);
    Frame(0, 0);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"A.start", "A.update", "A.draw", "A.end"}));
    s_calls.clear();
    Frame(2, 5);  // both events are due at once, in table order
    EXPECT_EQ(s_calls, (std::vector<std::string>{"A.update", "sync7", "sync8", "A.draw", "A.end"}));
    s_calls.clear();
    Frame(2, 6);
    Cmd_Execute("demo_start");  // neither the events nor the start run again
    Frame(2, 7);
    for (const std::string& call : s_calls) EXPECT_TRUE(call != "sync7" && call != "sync8" && call != "A.start");
}

// A second start-up in the same process sees the records as the first did: events not
// fired, the effect not started, start positions and the end marker's flag as registered.
TEST_F(Sequencer, ShutdownLeavesNothingOfTheRunForTheNextStartUp) {
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; ++run) {
        if (run > 0) {
            Effects_Shutdown();
            Effect* table[] = {&s_a, &s_b, &s_end};
            Effects_RegisterTable(table, 3);
            ASSERT_TRUE(Effects_Init(Progress_Step));
        }
        s_calls.clear();
        EXPECT_EQ(Effect_GetTiming(&s_a).startOrder, 0);
        EXPECT_EQ(Effect_GetTiming(&s_end).startOrder, 0);
        EXPECT_EQ(s_end.flags & EFFECT_END_MARKER, EFFECT_END_MARKER);
        Cmd_Execute("effect_setTime Beta 3 0");
        Cmd_Execute("demo_setEndTime 4 0");
        Cmd_Execute("demo_start");
        Frame(2, 0);
        Frame(2, 2);
        Frame(3, 0);
        Frame(4, 0);
        EXPECT_FALSE(Frame(4, 1)) << "run " << run;
        runs.push_back(s_calls);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(std::count(runs[1].begin(), runs[1].end(), "sync7"), 1);
    EXPECT_EQ(std::count(runs[1].begin(), runs[1].end(), "sync8"), 1);
    EXPECT_EQ(std::count(runs[1].begin(), runs[1].end(), "B.start"), 1);

    // A record that ended one table is no end marker once it sits elsewhere in the next.
    Effects_Shutdown();
    Effect* other[] = {&s_b, &s_end};
    Effects_RegisterTable(other, 2);
    Effects_Shutdown();
    Effect* again[] = {&s_end, &s_a};
    Effects_RegisterTable(again, 2);
    EXPECT_EQ(s_end.flags & EFFECT_END_MARKER, 0);
    EXPECT_EQ(s_a.flags & EFFECT_END_MARKER, EFFECT_END_MARKER);
    ASSERT_TRUE(Effects_Init(Progress_Step));
}

TEST_F(Sequencer, EventsNeedTheirOrderAndRowAndIgnoreTheErrorRow) {
    Cmd_Execute("demo_start");
    Frame(2, 0xFFFF);
    Frame(2, 1);
    EXPECT_EQ(std::count(s_calls.begin(), s_calls.end(), "sync7"), 1);
    EXPECT_EQ(std::count(s_calls.begin(), s_calls.end(), "sync8"), 0);
    Frame(3, 4);  // the music left order 2: the second event never fires
    EXPECT_EQ(std::count(s_calls.begin(), s_calls.end(), "sync8"), 0);
}

TEST_F(Sequencer, SwitchesAtOrPastTheStartAndEndsAtTheMarker) {
    Cmd_Execute("effect_setTime beta 1 4");
    Cmd_Execute("demo_setEndTime 10 0");
    Cmd_Execute("demo_start");
    EXPECT_TRUE(Frame(1, 3));
    EXPECT_EQ(Effects_GetCurrent(), &s_a);
    EXPECT_TRUE(Frame(0xFFFF, 0xFFFF));  // unknown: no switch
    EXPECT_EQ(Effects_GetCurrent(), &s_a);
    s_calls.clear();
    EXPECT_TRUE(Frame(1, 5));  // a frame that skipped the start's row still switches, and is Beta's
    EXPECT_EQ(Effects_GetCurrent(), &s_b);
    ASSERT_FALSE(s_calls.empty());
    EXPECT_EQ(s_calls.front(), "B.start");
    EXPECT_EQ(s_calls.back(), "B.draw");
    EXPECT_EQ(std::count(s_calls.begin(), s_calls.end(), "A.update"), 0);
    s_calls.clear();
    EXPECT_TRUE(Frame(9, 63));
    EXPECT_EQ(s_calls, (std::vector<std::string>{"B.update", "B.draw"}));
    s_calls.clear();
    EXPECT_FALSE(Frame(10, 0));  // the end's own frame is the marker's: nothing of Beta runs
    EXPECT_TRUE(s_calls.empty());
    EXPECT_FALSE(Frame(10, 1));
}

// A start changed while the demo runs counts from the next frame on, even one moved ahead of
// the start that was next (an end given on the command line, run after "demo_start").
TEST_F(Sequencer, StartsChangedWhileRunningAreFollowed) {
    Cmd_Execute("effect_setTime beta 1 4");
    Cmd_Execute("demo_setEndTime 10 0");
    Cmd_Execute("demo_start");
    EXPECT_TRUE(Frame(0, 1));
    Cmd_Execute("demo_setEndTime 0 16");  // now before Beta
    EXPECT_TRUE(Frame(0, 15));
    EXPECT_EQ(Effects_GetCurrent(), &s_a);
    EXPECT_FALSE(Frame(0, 16)) << "the end marker, not Beta";
    Effects_Seek(0, 0);
    Cmd_Execute("demo_setEndTime 10 0");
    Cmd_Execute("effect_setTime beta 0 2");  // moved earlier, still ahead of the position
    EXPECT_TRUE(Frame(0, 2));
    EXPECT_EQ(Effects_GetCurrent(), &s_b);
}

// A cue that moves a start, then jumps: the frame at a position shows the effect that playing
// there would, so the replay puts the starts back before the cues run again and chooses the
// table afresh after them.
TEST_F(Sequencer, AJumpReplaysTheCuesWithTheStartsTheyMoved) {
    Cvar_Init();
    Tracks_Init();
    Cmd_Execute("effect_setTime beta 3 0");
    Cmd_Execute("demo_setEndTime 10 0");
    Cmd_Execute("cue_add 1 0 effect_setTime beta 1 4");
    Cmd_Execute("demo_start");
    Frame(0, 0);
    Frame(1, 0);
    EXPECT_EQ(Effect_GetTiming(&s_b).startOrder, 1) << "the cue ran";
    Frame(1, 5);
    EXPECT_EQ(Effects_GetCurrent(), &s_b);

    const struct {
        uint16_t order, row;
        uint16_t betaStartOrder;
        const char* frame;
    } jumps[] = {
        {0, 2, 3, "A.start A.update A.draw A.end "},  // before the cue: Beta's start as "demo_start" set it
        {1, 6, 1, "B.start B.update B.draw "},        // past it: the cue again, and Beta already this frame
        {2, 0, 1, "B.start B.update B.draw "},
    };
    for (const auto& j : jumps) {
        SCOPED_TRACE(testing::Message() << "jump to " << j.order << " " << j.row);
        Effects_Seek(j.order, j.row);
        Tracks_Seek(Clock_Pack(j.order, j.row));
        s_calls.clear();
        Frame(j.order, j.row);
        // The effect's frames from its start up to the jump's are run again first: one "update" here
        // stands for all of them.
        std::string calls;
        for (size_t i = 0; i < s_calls.size(); ++i)
            if (i == 0 || s_calls[i] != s_calls[i - 1] || s_calls[i].find(".update") == std::string::npos)
                calls += s_calls[i] + " ";
        EXPECT_EQ(calls, j.frame);
        EXPECT_EQ(Effect_GetTiming(&s_b).startOrder, j.betaStartOrder);
    }
    Tracks_Shutdown();
    Cvar_Shutdown();
}

TEST_F(Sequencer, FirstEffectCommand) {
    testing::internal::CaptureStdout();
    Cmd_Execute("effect_setFirst");
    Cmd_Execute("effect_setFirst BETA");
    Cmd_Execute("effect_setFirst");
    Cmd_Execute("effect_setFirst nope");
    Cmd_Execute("effect_setFirst");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no first effect set\nfirst effect is 'Beta'\nno first effect set\n");
    Cmd_Execute("effect_setFirst demo_end");
    Cmd_Execute("demo_start");
    EXPECT_FALSE(Frame(0, 0));
}

TEST_F(Sequencer, TimelineCommandsRefuseUnknownNamesAndWrongCounts) {
    testing::internal::CaptureStdout();
    Cmd_Execute("effect_setTime Nope 1 2");
    Cmd_Execute("effect_setTime Beta 2");
    Cmd_Execute("demo_setEndTime 5");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "effect: couldn't find effect 'Nope'\n");
    EXPECT_EQ(Effect_GetTiming(&s_b).sortKey, 0u);
    Cmd_Execute("effect_setTime Beta 3x 7");
    EXPECT_EQ(Effect_GetTiming(&s_b).startOrder, 3);
    EXPECT_EQ(Effect_GetTiming(&s_b).startRow, 7);
    EXPECT_EQ(Effect_GetTiming(&s_b).sortKey, (3u << 16) | 7u);
}

// A run writes nothing into the records (their run is the sequencer's), but for the end marker's
// flag, which shutdown takes back; the events keep what the effect gave them.
TEST_F(Sequencer, ARunLeavesTheRecordsAsTheEffectsWroteThem) {
    const Effect a = s_a, b = s_b;
    const SyncEvent events[2] = {s_events[0], s_events[1]};
    Effect_SetStart("Beta", "3", "0");
    Cmd_Execute("demo_start");
    Frame(0, 0);
    Frame(2, 5);
    Frame(3, 0);
    ASSERT_EQ(Effects_GetCurrent(), &s_b);
    EXPECT_TRUE(Effect_HasFired(&s_a, 0) && Effect_HasFired(&s_a, 1));
    EXPECT_FALSE(Effect_HasFired(&s_a, 2));  // past the table: none
    for (const auto& pair : {std::make_pair(&a, &s_a), std::make_pair(&b, &s_b)}) {
        const Effect& was = *pair.first;
        const Effect& is = *pair.second;
        EXPECT_TRUE(was.name == is.name && was.init == is.init && was.start == is.start && was.flags == is.flags &&
                    was.syncEventCount == is.syncEventCount && was.syncEvents == is.syncEvents)
            << is.name;
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(events[i].order == s_events[i].order && events[i].row == s_events[i].row &&
                    events[i].argument == s_events[i].argument && events[i].handler == s_events[i].handler);
    EXPECT_EQ(s_end.flags, EFFECT_END_MARKER);
    Effects_Shutdown();
    EXPECT_EQ(s_end.flags, 0);
    EXPECT_EQ(Effect_GetTiming(&s_b).sortKey, 0u);  // no longer in a table

    // An effect with more sync events than the run has room for is refused, the rest registered.
    static SyncEvent many[EFFECT_MAX_SYNC_EVENTS + 1];
    Effect crowded = {"Crowded", nullptr, nullptr, BUpdate, nullptr, BDraw, BStart, 0, EFFECT_MAX_SYNC_EVENTS + 1, many};
    Effect* table[] = {&s_a, &crowded, &s_end};
    testing::internal::CaptureStdout();
    Effects_RegisterTable(table, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "effect: 'Crowded' has 65 sync events, more than 64\n");
    EXPECT_EQ(Effects_Count(), 2);
    EXPECT_EQ(Effect_Find("crowded"), nullptr);
}

TEST_F(Sequencer, NextEffectIsTheSmallestLaterKeyEarliestRegisteredOnTies) {
    Effect_SetStart("Beta", "1", "0");
    Effect_SetStart("demo_end", "1", "0");
    EXPECT_EQ(Effect_FindNext(&s_a), &s_b);
    EXPECT_EQ(Effect_FindNext(&s_b), nullptr);
}

TEST_F(Sequencer, FirstEffectLaterOnTheTimelineSkipsEarlierOnes) {
    Effect_SetStart("Alpha", "5", "0");
    Effect_SetStart("Beta", "1", "0");
    Effect_SetStart("demo_end", "6", "0");
    Cmd_Execute("effect_setFirst alpha");
    Cmd_Execute("demo_start");
    Frame(1, 0);
    EXPECT_EQ(Effects_GetCurrent(), &s_a);
    Frame(6, 0);
    EXPECT_EQ(Effects_GetCurrent(), &s_end);
}

TEST_F(Sequencer, NothingAtTheTopOfTheTimelineWaitsForTheEarliestStart) {
    Effect_SetStart("Alpha", "0", "4");
    Effect_SetStart("Beta", "1", "0");
    Effect_SetStart("demo_end", "2", "0");
    Cmd_Execute("demo_start");
    EXPECT_EQ(Effects_GetCurrent(), nullptr);
    EXPECT_TRUE(Frame(0, 3));
    EXPECT_TRUE(s_calls.empty());
    Frame(0, 4);
    EXPECT_EQ(Effects_GetCurrent(), &s_a);
    Frame(1, 0);
    EXPECT_EQ(Effects_GetCurrent(), &s_b);
}

TEST_F(Sequencer, WithoutDemoStartNothingRuns) {
    EXPECT_TRUE(Frame(0, 0));
    EXPECT_TRUE(Frame(2, 2));
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(Sequencer, InitPassesStepTheDisplayAndReportFailure) {
    Effect_SetStart("Beta", "1", "0");  // Beta runs after Alpha: both will have started
    Cmd_Execute("demo_start");
    Frame(0, 0);
    ASSERT_TRUE(Effect_GetTiming(&s_a).started);
    Frame(1, 0);
    Frame(1, 1);
    ASSERT_TRUE(Effect_GetTiming(&s_b).started);
    const int32_t before = Progress_GetDone();
    s_failPhase = 1;
    s_calls.clear();
    EXPECT_FALSE(Effects_Load(Progress_Step));
    EXPECT_EQ(Progress_GetDone() - before, 3);  // one step per effect, failure or not
    EXPECT_EQ(s_calls, (std::vector<std::string>{"A.init1"}));
    EXPECT_FALSE(Effect_GetTiming(&s_a).started);  // even the one that failed
    EXPECT_FALSE(Effect_GetTiming(&s_b).started);
}

// A clock of whole rows of 21 ticks (0.3 s), read as the music's is: at a tick.
int64_t s_tick;
double TimedRowSeconds(uint16_t order, uint16_t row) { return (order * 64.0 + row) * 0.3; }
uint32_t TimedPositionAt(double seconds, float* fraction) {
    const int64_t ticks = int64_t(seconds * 70.0 + 0.5);
    *fraction = float(ticks % 21) / 21.0f;
    const int64_t row = ticks / 21;
    return Clock_Pack(uint16_t(row / 64), uint16_t(row % 64));
}
bool s_unheard;  // a jump not heard yet
uint32_t TimedRead(float* fraction) {
    if (s_unheard) return CLOCK_UNKNOWN;
    return TimedPositionAt(double(s_tick) / 70.0, fraction);
}
const ClockSource kTimedSource = {TimedRead, nullptr, TimedRowSeconds, TimedPositionAt};

std::vector<std::string> s_log;
void LogUpdate(float dt) {
    float fraction = 0.0f;
    const uint32_t at = Clock_Read(&fraction);
    s_log.push_back("u " + std::to_string(Clock_Row(at)) + "+" + std::to_string(int(fraction * 21.0f + 0.5f)) +
                    " dt " + std::to_string(int(dt * 70.0f + 0.5f)) + " t " + std::to_string(int(Effects_Time() * 70.0f + 0.5f)));
}
void LogDraw() { s_log.push_back("d"); }
void LogStart() { s_log.push_back("start"); }
void LogSync(uint32_t) { s_log.push_back("sync"); }

// A jump past an effect's start brings it there by running its frames again from its start, a
// tick each, as the played frames ran: the same positions, steps and sync events, and its draws
// too when its picture carries over from frame to frame; then the frame itself.
TEST_F(Sequencer, AJumpRunsTheEffectsFramesFromItsStartAgain) {
    for (const uint8_t flags : {uint8_t(0), uint8_t(EFFECT_REPLAY_DRAWS)}) {
        SCOPED_TRACE(int(flags));
        SyncEvent events[1] = {{0, 6, 0, LogSync}};
        Effect c = {"Gamma", nullptr, nullptr, LogUpdate, nullptr, LogDraw, LogStart, flags, 1, events};
        Effect end = {"demo_end", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr};
        Effect* table[] = {&c, &end};
        Effects_Shutdown();
        Effects_RegisterTable(table, 2);
        ASSERT_TRUE(Effects_Init(Progress_Step));
        Clock_SetSource(&kTimedSource);
        Effect_SetStart("Gamma", "0", "4");
        Effect_SetStart("demo_end", "1", "0");
        s_tick = 0;
        Cmd_Execute("demo_start");
        // Played: a frame every tick from before its start to row 7 and 5 ticks.
        std::vector<std::string> played;
        const int64_t target = 7 * 21 + 5;
        for (s_tick = 0; s_tick <= target; ++s_tick) {
            s_log.clear();
            Effects_Update(CLOCK_TICK);
            Effects_EndFrame(CLOCK_TICK);
            for (const std::string& line : s_log)
                if (line != "d" || flags || s_tick == target) played.push_back(line);
        }
        ASSERT_EQ(played.front(), "start");
        EXPECT_EQ(played[1], "u 4+0 dt 1 t 0") << "its first frame is at its start";
        EXPECT_EQ(std::count(played.begin(), played.end(), "sync"), 1);
        // The same position reached by a jump: one frame brings it there.
        s_log.clear();
        s_tick = 2 * 21;
        Effects_Seek(0, 2);
        Effects_Update(CLOCK_TICK);  // before its start: nothing of it
        EXPECT_TRUE(s_log.empty());
        Effects_Seek(0, 7);
        s_unheard = true;  // the jump is not heard yet: nothing of the effect runs
        Effects_Update(CLOCK_TICK);
        s_unheard = false;
        EXPECT_TRUE(s_log.empty());
        s_tick = target;
        Effects_Update(CLOCK_TICK);
        EXPECT_EQ(s_log, played);
        EXPECT_EQ(Effects_ReplayedSteps(), int32_t(target - 4 * 21));
        EXPECT_FLOAT_EQ(Effects_FrameStep(), CLOCK_TICK);
        // Frames that hear no new tick move its time by nothing; two ticks at once, by two.
        s_log.clear();
        Effects_Update(CLOCK_TICK);
        s_tick += 2;
        Effects_Update(CLOCK_TICK);
        EXPECT_EQ(s_log, (std::vector<std::string>{"u 7+5 dt 0 t 68", "d", "u 7+7 dt 2 t 70", "d"}));
    }
}

}  // namespace
