// Tracks and cues: interpolations between keys, values through the orders' lengths, the "set"
// refusal, cues run once and rebuilt after a jump, and the script lines they write back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/tracks.h"

namespace {

// A module of orders 16, 8 and 64 rows long.
int32_t Rows(uint16_t order) { return order == 0 ? 16 : order == 1 ? 8 : order == 2 ? 64 : 0; }
uint32_t s_at;
float s_fraction;
uint32_t Read(float* fraction) {
    *fraction = s_fraction;
    return s_at;
}
const ClockSource kSource = {Read, Rows, nullptr, nullptr};

Cvar s_alpha = {"alpha", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar s_beta = {"beta", nullptr, 5.0f, CVAR_TEXT("5")};
std::vector<std::string> s_ran;
void Mark() { s_ran.push_back(Cmd_Arg(1)); }

class Tracks : public ::testing::Test {
protected:
    void SetUp() override {
        Clock_SetSource(&kSource);
        Cmd_Init();
        Cvar_Init();
        Cvar_Register(&s_alpha);
        Cvar_Register(&s_beta);
        Cmd_Register("mark", nullptr, nullptr, Mark);
        Tracks_Init();
        s_ran.clear();
        s_at = 0;
        s_fraction = 0.0f;
    }
    void TearDown() override {
        Tracks_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
        Clock_SetSource(nullptr);
    }
    void Frame(uint16_t order, uint16_t row, float fraction = 0.0f) {
        s_at = Clock_Pack(order, row);
        s_fraction = fraction;
        Tracks_Update(Clock_Read(&fraction), fraction);
    }
    std::string Output(const char* line) {
        testing::internal::CaptureStdout();
        Cmd_Execute(line);
        return testing::internal::GetCapturedStdout();
    }
};

TEST(TrackInterpolation, EachWayFromOneKeyToTheNext) {
    const struct {
        int32_t interpolation;
        float t, want;
    } cases[] = {
        {TRACK_STEP, 0.0f, 2.0f},    {TRACK_STEP, 0.5f, 2.0f},     {TRACK_STEP, 0.999f, 2.0f},
        {TRACK_LINEAR, 0.0f, 2.0f},  {TRACK_LINEAR, 0.25f, 3.0f},  {TRACK_LINEAR, 1.0f, 6.0f},
        {TRACK_SMOOTH, 0.25f, 2.625f}, {TRACK_SMOOTH, 0.5f, 4.0f}, {TRACK_SMOOTH, 0.75f, 5.375f},
        {TRACK_RAMP, 0.25f, 2.25f},  {TRACK_RAMP, 0.5f, 3.0f},     {TRACK_RAMP, 1.0f, 6.0f},
        {TRACK_LINEAR, -1.0f, 2.0f}, {TRACK_LINEAR, 2.0f, 6.0f},   // clamped to the segment
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interpolation << " at " << c.t);
        EXPECT_FLOAT_EQ(Tracks_Interpolate(c.interpolation, c.t, 2.0f, 6.0f), c.want);
    }
}

TEST_F(Tracks, ValuesBetweenKeysCountRowsThroughTheOrdersLengths) {
    ASSERT_TRUE(Tracks_AddKey("alpha", Clock_Pack(0, 8), 0.0f, 10.0f, TRACK_LINEAR));
    ASSERT_TRUE(Tracks_AddKey("alpha", Clock_Pack(1, 4), 0.0f, 22.0f, TRACK_STEP));   // 12 rows on
    ASSERT_TRUE(Tracks_AddKey("alpha", Clock_Pack(2, 0), 0.5f, 30.0f, TRACK_SMOOTH));  // 4.5 rows on
    ASSERT_TRUE(Tracks_AddKey("alpha", Clock_Pack(2, 10), 0.5f, 40.0f, TRACK_STEP));
    const struct {
        uint16_t order, row;
        float fraction, want;
    } cases[] = {
        {0, 0, 0.0f, 10.0f},    // before the first key: the first value
        {0, 8, 0.0f, 10.0f},    {0, 14, 0.0f, 16.0f},  {0, 15, 0.5f, 17.5f},
        {1, 0, 0.0f, 18.0f},    // order 0 has 16 rows
        {1, 3, 0.75f, 21.75f},  {1, 4, 0.0f, 22.0f},   {1, 7, 0.9f, 22.0f},  // a step holds
        {2, 0, 0.5f, 30.0f},    {2, 5, 0.5f, 35.0f},   // halfway of the smooth segment
        {2, 10, 0.25f, 39.981564f}, {2, 10, 0.5f, 40.0f}, {3, 0, 0.0f, 40.0f},  // after the last: held
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.order << " " << c.row << " +" << c.fraction);
        float value = -1.0f;
        ASSERT_TRUE(Tracks_ValueAt("ALPHA", Clock_Pack(c.order, c.row), c.fraction, &value));
        EXPECT_NEAR(value, c.want, 1e-4);
    }
    float unused;
    EXPECT_FALSE(Tracks_ValueAt("beta", 0, 0.0f, &unused)) << "no track";
}

TEST_F(Tracks, EveryFrameSetsTheValueAndTextAndSetIsRefusedWithHowToKey) {
    Cmd_Execute("track_key alpha 0 0 1 linear");
    Cmd_Execute("track_key alpha 0 4 3");
    EXPECT_EQ(s_alpha.value, 1.0f) << "a key sets its cvar at once";
    Tracks_Start(nullptr);
    Frame(0, 1, 0.5f);
    EXPECT_FLOAT_EQ(s_alpha.value, 1.75f);
    EXPECT_STREQ(s_alpha.text, "1.75");
    const std::string refused = Output("set alpha 9");
    EXPECT_NE(refused.find("alpha follows its track"), std::string::npos) << refused;
    EXPECT_NE(refused.find("track_keyNow alpha 9"), std::string::npos) << refused;
    EXPECT_FLOAT_EQ(s_alpha.value, 1.75f);
    Cmd_Execute("set beta 7");  // untracked: as ever
    EXPECT_EQ(s_beta.value, 7.0f);
    // Keying where the music is: the segment keeps its way of moving.
    Cmd_Execute("track_keyNow alpha 2");
    float value;
    ASSERT_TRUE(Tracks_ValueAt("alpha", Clock_Pack(0, 1), 0.75f, &value));
    EXPECT_NEAR(value, 2.0f + (3.0f - 2.0f) * 0.25f / 2.5f, 1e-5);
    Cmd_Execute("track_remove alpha 0 1.5");
    ASSERT_TRUE(Tracks_ValueAt("alpha", Clock_Pack(0, 2), 0.0f, &value));
    EXPECT_FLOAT_EQ(value, 2.0f);
    Cmd_Execute("track_remove alpha");
    EXPECT_FALSE(Tracks_IsTracked("alpha"));
    Cmd_Execute("set alpha 9");
    EXPECT_EQ(s_alpha.value, 9.0f) << "no track, no refusal";
}

TEST_F(Tracks, BadKeysAreRefusedWithAReason) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"track_key gamma 0 0 1", "unknown cvar 'gamma'"},
        {"track_key alpha 70000 0 1", "'70000' is not an order"},
        {"track_key alpha 0 -1 1", "'-1' is not a row"},
        {"track_key alpha 0 1x 1", "'1x' is not a row"},
        {"track_key alpha 0 1. 1", "'1.' is not a row"},
        {"track_key alpha 0 .5 1", "'.5' is not a row"},
        {"track_key alpha 0 65536 1", "'65536' is not a row"},
        {"track_key alpha 0 1e2 1", "'1e2' is not a row"},
        {"track_key alpha 0 1 fast", "'fast' is not a number"},
        {"track_key alpha 0 1 nan", "'nan' is not a number"},
        {"track_key alpha 0 1 1e39", "'1e39' is out of range"},
        {"track_key alpha 0 1 -1e400", "'-1e400' is out of range"},
        {"track_key alpha 0 1", "a key of alpha at order 0 row 1 needs a value"},
        {"track_key alpha 0 16 1", "the music has no order 0 row 16"},   // order 0 has 16 rows
        {"track_key alpha 3 0 1", "the music has no order 3 row 0"},     // nor an order 3
        {"track_key alpha 0 1 1 bounce", "'bounce' is not an interpolation"},
        {"track_remove beta", "'beta' has no track"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(Output(c.line).find(c.message), std::string::npos);
        EXPECT_FALSE(Tracks_IsTracked("alpha"));
    }
    // A fraction whose digits read as a whole row is the last float below it: still this row.
    EXPECT_EQ(Output("track_key alpha 0 3.99999999999 1"), "");
    TrackKeyView key{};
    ASSERT_TRUE(Tracks_GetKey(0, 0, &key));
    EXPECT_EQ(key.position, Clock_Pack(0, 3));
    EXPECT_EQ(key.fraction, std::nextafter(1.0f, 0.0f));
}

TEST_F(Tracks, ACueThatWouldJumpStartWaitOrRunMoreLinesIsRefusedWhenAdded) {
    const char* const refused[] = {
        "demo_seek 1 0", "demo_loop 0 0 1 0", "demo_step 4", "demo_start", "exec other.cfg", "track_write",
        "cue_add 0 2 mark x", "cue_remove 0 2", "wait 1", "waitframe",
        "  demo_seek 1 0",   // as the tokenizer reads the line: leading spaces,
        "demo_seek#1 0",     // and a name cut by a comment still runs
    };
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        std::string command = std::string("cue_add 0 1 ") + line;
        const std::string said = Output(command.c_str());
        EXPECT_NE(said.find("a cue cannot run '"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(Tracks_AddCue(Clock_Pack(0, 1), line));
    }
    EXPECT_EQ(Tracks_Text(), "");
    // Names that only begin like them are other commands.
    EXPECT_TRUE(Tracks_AddCue(Clock_Pack(0, 1), "demo_seeker"));
    EXPECT_TRUE(Tracks_AddCue(Clock_Pack(0, 1), "mark demo_seek"));
    EXPECT_NE(Output("cue_add 1 8 mark a").find("the music has no order 1 row 8"), std::string::npos);
    EXPECT_NE(Output("cue_add 3 0 mark a").find("the music has no order 3 row 0"), std::string::npos);
    EXPECT_EQ(Tracks_Text(), "cue_add 0 1 \"demo_seeker\"\ncue_add 0 1 \"mark demo_seek\"\n");
}

// A line a cue runs that starts the tracks again: counted, and after a few it stops, so that a
// loop that would never end ends here.
int32_t s_restarts;
void Restart() {
    if (++s_restarts < 50) Tracks_Start(nullptr);
}

TEST_F(Tracks, AStartFromWithinACueDoesNotRunTheCuesAgainInTheSameFrame) {
    Cmd_Register("restart", nullptr, nullptr, Restart);
    s_restarts = 0;
    Cmd_Execute("cue_add 0 0 restart");
    Cmd_Execute("cue_add 0 2 mark later");
    Tracks_Start(nullptr);
    Frame(0, 0);
    EXPECT_EQ(s_restarts, 1);
    Frame(0, 3);
    EXPECT_EQ(s_ran, std::vector<std::string>{"later"});
    EXPECT_EQ(s_restarts, 1);
}

TEST_F(Tracks, ATrackHoldsSixtyFiveThousandKeysAndAFullOneSaysSoOnce) {
    static const ClockSource everywhere = {Read, nullptr, nullptr, nullptr};
    Clock_SetSource(&everywhere);
    testing::internal::CaptureStdout();
    for (int32_t k = 0; k < TRACK_KEYS; ++k)
        ASSERT_TRUE(Tracks_AddKey("alpha", Clock_Pack(uint16_t(k / 64), uint16_t(k % 64)), 0.0f, float(k), TRACK_LINEAR));
    EXPECT_FALSE(Tracks_AddKey("alpha", Clock_Pack(1024, 0), 0.0f, 1.0f, TRACK_STEP));
    EXPECT_FALSE(Tracks_AddKey("alpha", Clock_Pack(1024, 1), 0.0f, 1.0f, TRACK_STEP));
    EXPECT_TRUE(Tracks_AddKey("alpha", Clock_Pack(0, 0), 0.0f, 0.0f, TRACK_LINEAR)) << "a key replaced needs no room";
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "track: no room for another key of alpha (65536 at most); keys past it are left out\n");
    const struct {
        uint32_t at;
        float fraction, want;
    } cases[] = {
        {Clock_Pack(0, 0), 0.0f, 0.0f}, {Clock_Pack(0, 63), 0.5f, 63.5f}, {Clock_Pack(512, 17), 0.25f, 32785.25f},
        {Clock_Pack(1023, 63), 0.0f, 65535.0f}, {Clock_Pack(2000, 0), 0.0f, 65535.0f},
    };
    for (const auto& c : cases) {
        float value = -1.0f;
        ASSERT_TRUE(Tracks_ValueAt("alpha", c.at, c.fraction, &value));
        EXPECT_FLOAT_EQ(value, c.want) << Clock_Order(c.at) << " " << Clock_Row(c.at);
    }
}

TEST_F(Tracks, CuesRunOnceAndAJumpRebuildsTheStateTheySet) {
    Cmd_Execute("cue_add 0 4 mark a");
    Cmd_Execute("cue_add 1 0 set beta 20");
    Cmd_Execute("cue_add 1 0 mark b");
    Cmd_Execute("cue_add 2 0 mark c");
    Tracks_Start(nullptr);
    const struct {
        bool seek;
        uint16_t order, row;
        std::vector<std::string> ran;   // cue lines run by this step (a jump's replay included)
        float beta;
    } steps[] = {
        {false, 0, 0, {}, 5.0f},
        {false, 0, 5, {"a"}, 5.0f},          // a frame that skipped row 4 still runs it
        {false, 0, 6, {}, 5.0f},             // once
        {false, 1, 3, {"b"}, 20.0f},
        {true, 0, 2, {}, 5.0f},              // back before both: beta as before the first cue set it
        {false, 0, 4, {"a"}, 5.0f},          // and they run again when reached
        {true, 1, 2, {"a", "b"}, 20.0f},     // forward past them: replayed at once, in order
        {false, 1, 2, {}, 20.0f},
        {true, 1, 0, {"a"}, 5.0f},           // at a cue's own row: it has not run, it runs when heard
        {false, 1, 0, {"b"}, 20.0f},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.seek ? "seek " : "") << step.order << " " << step.row);
        s_ran.clear();
        if (step.seek) {
            Tracks_Seek(Clock_Pack(step.order, step.row));
            s_at = CLOCK_UNKNOWN;  // the jump is not heard yet
            Tracks_Update(CLOCK_UNKNOWN, 0.0f);
        } else {
            Frame(step.order, step.row);
        }
        EXPECT_EQ(s_ran, step.ran);
        EXPECT_EQ(s_beta.value, step.beta);
    }
    // A typed change of an untracked cvar no cue touches survives every jump.
    Cmd_Execute("set alpha 3");
    Tracks_Seek(Clock_Pack(0, 0));
    Tracks_Update(CLOCK_UNKNOWN, 0.0f);
    EXPECT_EQ(s_alpha.value, 3.0f);
    EXPECT_NE(Output("cuelist").find("4 cues"), std::string::npos);
    EXPECT_NE(Output("cue_remove 1 0").find("removed 2 cues"), std::string::npos);
    // The cues replaced (a script saved again), then a jump before them: what they changed is
    // rebuilt from the same start.
    Frame(1, 5);
    EXPECT_EQ(s_beta.value, 5.0f) << "the cue setting it was removed";
    Cmd_Execute("set beta 20");
    Tracks_Clear();
    Cmd_Execute("cue_add 1 0 set beta 40");
    Tracks_Seek(Clock_Pack(0, 9));
    Tracks_Update(CLOCK_UNKNOWN, 0.0f);
    EXPECT_EQ(s_beta.value, 5.0f) << "as before the first cue that set it";
    Frame(1, 0);
    EXPECT_EQ(s_beta.value, 40.0f);
}

TEST_F(Tracks, ACvarTwoCuesSetIsRebuiltFromItsValueBeforeTheFirst) {
    Cmd_Execute("cue_add 0 2 set beta 20");
    Cmd_Execute("cue_add 0 4 set beta 40");
    Tracks_Start(nullptr);
    const struct {
        bool seek;
        uint16_t row;
        float beta;
    } steps[] = {
        {false, 0, 5.0f},
        {false, 5, 40.0f},
        {true, 1, 5.0f},    // back before both: as before the first cue, not as after it
        {false, 3, 20.0f},
        {false, 6, 40.0f},
        {false, 1, 5.0f},   // the song went back by itself (no jump of ours): as a jump there
        {false, 2, 20.0f},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.seek ? "seek " : "") << step.row);
        if (step.seek) {
            Tracks_Seek(Clock_Pack(0, step.row));
            s_at = CLOCK_UNKNOWN;
            Tracks_Update(CLOCK_UNKNOWN, 0.0f);
        } else {
            Frame(0, step.row);
        }
        EXPECT_EQ(s_beta.value, step.beta);
    }
}

TEST_F(Tracks, RemovingACueThatRanLeavesTheNextToRunWhenReached) {
    Cmd_Execute("cue_add 0 1 mark a");
    Cmd_Execute("cue_add 0 3 mark b");
    Tracks_Start(nullptr);
    Frame(0, 2);
    EXPECT_EQ(s_ran, std::vector<std::string>{"a"});
    Output("cue_remove 0 1");
    Frame(0, 4);
    EXPECT_EQ(s_ran, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Tracks, TheWrittenLinesReadBackAsTheSameTracksAndCues) {
    Cmd_Execute("track_key beta 0 0 0.1 smooth");
    Cmd_Execute("track_key beta 1 2.25 1e-07 ramp");
    Cmd_Execute("track_key alpha 2 63 -12345.678");
    Cmd_Execute("cue_add 1 0 mark two words");
    const std::string text = Tracks_Text();
    EXPECT_EQ(text,
              "track_key beta 0 0 0.1 smooth\n"
              "track_key beta 1 2.25 1e-07 ramp\n"
              "track_key alpha 2 63 -12345.678 step\n"
              "cue_add 1 0 \"mark two words\"\n");
    Tracks_Clear();
    EXPECT_EQ(Tracks_Text(), "");
    CmdBuf_Append(text.c_str());
    CmdBuf_Execute();
    EXPECT_EQ(Tracks_Text(), text);
    const std::string listed = Output("tracklist b");
    EXPECT_NE(listed.find("beta"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("alpha"), std::string::npos) << listed;
}

TEST_F(Tracks, TheStateAtAPositionIsTheSameHoweverItWasReached) {
    Cmd_Execute("track_key alpha 0 0 0 smooth");
    Cmd_Execute("track_key alpha 0 8 8");
    Cmd_Execute("cue_add 0 3 set beta 30");
    Cmd_Execute("cue_add 0 6 set beta 60");
    // Each way to arrive at order 0 row 5 and a quarter: frames of a quarter row (a jump lands
    // on a row's start), a pause that stops the frames for a while.
    struct Step {
        char kind;  // 'f' a frame at the position, 's' a jump there (heard a frame later)
        uint16_t order, row;
        float fraction;
    };
    const struct {
        const char* route;
        std::vector<Step> steps;
    } routes[] = {
        {"played", {{'f', 0, 0, 0.0f}, {'f', 0, 2, 0.5f}, {'f', 0, 4, 0.0f}, {'f', 0, 5, 0.25f}}},
        {"jumped", {{'f', 0, 0, 0.0f}, {'s', 0, 5, 0.0f}, {'f', 0, 5, 0.25f}}},
        {"jumped back", {{'f', 0, 0, 0.0f}, {'f', 0, 7, 0.5f}, {'f', 1, 2, 0.0f}, {'s', 0, 5, 0.0f}, {'f', 0, 5, 0.25f}}},
        {"looped", {{'f', 0, 0, 0.0f}, {'f', 0, 5, 0.25f}, {'f', 0, 6, 0.0f}, {'s', 0, 4, 0.0f}, {'f', 0, 5, 0.25f}}},
        {"paused", {{'f', 0, 0, 0.0f}, {'f', 0, 5, 0.25f}, {'f', 0, 5, 0.25f}, {'f', 0, 5, 0.25f}}},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.route);
        Cvar_Set("beta", "5");
        Tracks_Start(nullptr);
        for (const Step& step : r.steps) {
            if (step.kind == 's') {
                Tracks_Seek(Clock_Pack(step.order, step.row));
                Tracks_Update(CLOCK_UNKNOWN, 0.0f);
            } else {
                Frame(step.order, step.row, step.fraction);
            }
        }
        // 5.25 rows of 8 along the smooth segment from 0 to 8.
        const float t = 5.25f / 8.0f;
        EXPECT_FLOAT_EQ(s_alpha.value, 8.0f * t * t * (3.0f - 2.0f * t));
        EXPECT_EQ(s_beta.value, 30.0f) << "the cue of row 3 has run, the one of row 6 not";
    }
}

TEST_F(Tracks, ExtremeKeysStayExactAndFinite) {
    // A fraction far below a row's resolution in a double, and values that would overflow a
    // difference, at the last position a packed one can name (a source of every position).
    static const ClockSource everywhere = {Read, nullptr, nullptr, nullptr};
    Clock_SetSource(&everywhere);
    Cmd_Execute("track_key alpha 65535 65535.0000001 -3e+38 linear");
    Cmd_Execute("track_key alpha 65535 65535.5 3e+38");
    const std::string text = Tracks_Text();
    EXPECT_EQ(text, "track_key alpha 65535 65535.0000001 -3e+38 linear\ntrack_key alpha 65535 65535.5 3e+38 step\n");
    Tracks_Clear();
    CmdBuf_Append(text.c_str());
    CmdBuf_Execute();
    EXPECT_EQ(Tracks_Text(), text);
    float value = 0.0f;
    ASSERT_TRUE(Tracks_ValueAt("alpha", Clock_Pack(65535, 65535), 0.0000001f, &value));
    EXPECT_EQ(value, -3e38f);
    ASSERT_TRUE(Tracks_ValueAt("alpha", Clock_Pack(65535, 65535), 0.25f, &value));
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_NEAR(value, 0.0f, 3e33f);
}

// What another format's writer and reader see and do: the tracks by first key, their keys by
// position; a key or a track taken away, the cvar left as it stood.
TEST_F(Tracks, TracksReadAsViewsAndLoseKeysOneByOneOrWhole) {
    ASSERT_TRUE(Tracks_AddKey("beta", Clock_Pack(1, 0), 0.0f, 2.0f, TRACK_RAMP));
    ASSERT_TRUE(Tracks_AddKey("alpha", Clock_Pack(0, 4), 0.5f, 1.0f, TRACK_LINEAR));
    ASSERT_TRUE(Tracks_AddKey("beta", Clock_Pack(0, 2), 0.0f, 3.0f, TRACK_STEP));
    ASSERT_EQ(Tracks_TrackCount(), 2);
    EXPECT_STREQ(Tracks_TrackCvarName(0), "beta");
    EXPECT_STREQ(Tracks_TrackCvarName(1), "alpha");
    EXPECT_EQ(Tracks_TrackCvarName(2), nullptr);
    ASSERT_EQ(Tracks_KeyCount(0), 2);
    TrackKeyView key;
    ASSERT_TRUE(Tracks_GetKey(0, 0, &key));
    EXPECT_EQ(key.position, Clock_Pack(0, 2));
    EXPECT_EQ(key.value, 3.0f);
    ASSERT_TRUE(Tracks_GetKey(0, 1, &key));
    EXPECT_EQ(key.interpolation, TRACK_RAMP);
    ASSERT_TRUE(Tracks_GetKey(1, 0, &key));
    EXPECT_EQ(key.fraction, 0.5f);
    EXPECT_FALSE(Tracks_GetKey(1, 1, &key));
    EXPECT_FALSE(Tracks_GetKey(-1, 0, &key));

    EXPECT_FALSE(Tracks_RemoveKey("beta", Clock_Pack(1, 0), 0.5f)) << "no key there";
    EXPECT_TRUE(Tracks_RemoveKey("beta", Clock_Pack(0, 2), 0.0f));
    EXPECT_EQ(s_beta.value, 2.0f) << "the key left rules the cvar";
    EXPECT_TRUE(Tracks_RemoveKey("beta", Clock_Pack(1, 0), 0.0f));
    EXPECT_FALSE(Tracks_IsTracked("beta")) << "a track without keys goes";
    EXPECT_EQ(s_beta.value, 2.0f);
    EXPECT_TRUE(Tracks_RemoveTrack("ALPHA"));
    EXPECT_FALSE(Tracks_RemoveTrack("alpha"));
    EXPECT_EQ(Tracks_TrackCount(), 0);
}

// The song as the clock knows it: its orders until the first of unknown length.
TEST_F(Tracks, TheSongsRowsEndAtTheFirstOrderOfUnknownLength) {
    EXPECT_EQ(Clock_SongRows(), 16u + 8u + 64u);
    const ClockSource none = {Read, nullptr, nullptr, nullptr};
    Clock_SetSource(&none);
    EXPECT_EQ(Clock_SongRows(), 0u);
    Clock_SetSource(&kSource);
}

TEST_F(Tracks, InitShutdownInitLeavesNoTracksNorGuard) {
    Cmd_Execute("track_key alpha 0 0 1");
    Tracks_Shutdown();
    Cmd_Execute("set alpha 4");
    EXPECT_EQ(s_alpha.value, 4.0f) << "no guard after shutdown";
    EXPECT_EQ(Tracks_Text(), "");
}

}  // namespace
