// The start-up script against the module: the committed data/demo.cfg is the one written from
// the cue table, and run through the real command buffer it keys each section's look on the
// section's first rows, where libopenmpt plays them, with nothing left waiting after the start.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/cmd.h"
#include "console/cvar.h"
#include "content/demo_script.h"
#include "content/drones.h"
#include "effects/bore.h"
#include "effects/muck.h"
#include "effects/roll.h"
#include "effects/seam.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"

namespace {

int32_t s_frame, s_startFrame, s_endOrder, s_endRow;
void DemoStart() { s_startFrame = s_frame; }
void SetEndTime() {
    s_endOrder = int32_t(Cmd_ArgNumber(1));
    s_endRow = int32_t(Cmd_ArgNumber(2));
}
void Ignore() {}

float Value(const char* name) {
    const Cvar* cvar = Cvar_Find(name);
    EXPECT_NE(cvar, nullptr) << name;
    return cvar ? cvar->value : 0.0f;
}

class DemoScript : public ::testing::Test {
protected:
    void SetUp() override {
        Cmd_Init();
        Cvar_Init();
        ASSERT_EQ(Muck_Init(0), 1);
        ASSERT_EQ(Seam_Init(0), 1);  // the scenes' and the drums' cvars have tracks too
        ASSERT_EQ(Bore_Init(0), 1);
        ASSERT_EQ(Roll_Init(0), 1);
        Tracks_Init();
        Cmd_Register("effect_setTime", nullptr, nullptr, Ignore);
        Cmd_Register("demo_setEndTime", nullptr, nullptr, SetEndTime);
        Cmd_Register("demo_start", nullptr, nullptr, DemoStart);
        s_frame = 0;
        s_startFrame = s_endOrder = s_endRow = -1;
        std::vector<uint8_t> bytes;
        char error[256] = "";
        ASSERT_TRUE(Drones_Write(&bytes, error, sizeof error)) << error;
        module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module) openmpt_module_destroy(module);
        Muck_Shutdown();
        Tracks_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
    openmpt_module* module = nullptr;
};

TEST_F(DemoScript, CommittedScriptIsTheOneWrittenFromTheCues) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/data/demo.cfg", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string committed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(committed, DemoScript_Build()) << "regenerate it: vorn-gen-music --script data/demo.cfg";
    EXPECT_LT(committed.size(), 8192u - 1) << "the whole script fits the command buffer";
}

// What each section of the particle part should look like, written down here rather than
// read from the table the script is made from, so that a slip in that table shows.
struct WantedLook {
    float beatsPerBatch, spawnCount, radius, minLife, lifeCeiling, growth, accentCount;
};
const WantedLook kWanted[] = {
    {2.0f, 294.0f, 0.55f, 1.60f, 1.1f, 1.5f, 0.0f},     // opening
    {1.0f, 252.0f, 0.30f, 0.25f, 1.0f, 1.3f, 1260.0f},  // pulse
    {1.0f, 560.0f, 0.50f, 0.30f, 1.2f, 1.0f, 1820.0f},  // groove
    {1.0f, 420.0f, 0.70f, 1.50f, 1.6f, 0.9f, 2100.0f},  // break
    {1.0f, 630.0f, 0.45f, 0.30f, 1.2f, 1.2f, 2100.0f},  // build
    {0.5f, 300.0f, 0.42f, 0.30f, 1.0f, 1.5f, 1800.0f},  // rise: the particles' own part, where Muck begins
};
const float kWantedAccentMinLife = 0.4f;
const float kWantedCeilingAtTitle = 1.1f;  // where the still picture takes over

TEST_F(DemoScript, EachSectionsLookIsKeyedOnItsFirstRowsAndNothingWaitsAfterTheStart) {
    ASSERT_EQ(sizeof kWanted / sizeof kWanted[0], size_t(DRONES_CUE_TITLE));
    const std::string text = DemoScript_Build();
    CmdBuf_Append(text.c_str());
    CmdBuf_Execute();  // the start-up part, before the effect loads
    EXPECT_EQ(Value("muck_maxParticles"), 8192.0f);
    EXPECT_EQ(Value("muck_radiusSpeedScale"), 0.0f) << "the spawn radius is muck_minRadius";
    EXPECT_GE(Value("muck_maxLife"), 200.0f) << "the life ramp never ends, so it overwrites nothing";
    EXPECT_GE(Value("muck_stopSpawningTime"), 200.0f);
    const DronesCue* cues = Drones_Cues();
    EXPECT_EQ(s_endOrder, cues[DRONES_CUE_END].order);
    EXPECT_EQ(s_endRow, cues[DRONES_CUE_END].row);
    EXPECT_FLOAT_EQ(Value("muck_minRadius"), kWanted[0].radius) << "the opening's look at load";

    // The first frame runs the rest: "demo_start", after which the buffer is empty, so the
    // command line's "-" lines run in that frame too.
    EXPECT_LT(s_startFrame, 0);
    CmdBuf_Update(1.0f / 70);
    CmdBuf_Update(1.0f / 70);
    EXPECT_EQ(s_startFrame, 0);
    CmdBuf_Append("demo_setEndTime 0 16\n");
    CmdBuf_Update(1.0f / 70);
    EXPECT_EQ(s_endRow, 16) << "nothing holds a line queued after the start";
    EXPECT_EQ(text.find("\nwait "), std::string::npos);

    const float beat = float(Drones_BeatSeconds());
    auto at = [](const char* name, uint32_t position) {
        float value = -1.0f;
        EXPECT_TRUE(Tracks_ValueAt(name, position, 0.0f, &value)) << name;
        return value;
    };
    for (int32_t i = 0; i < DRONES_CUE_TITLE; ++i) {
        SCOPED_TRACE(cues[i].name);
        const WantedLook& want = kWanted[i];
        const uint32_t first = DemoScript_SectionPosition(i);
        EXPECT_EQ(first, Clock_Pack(cues[i].order, cues[i].row));
        const uint32_t look = DemoScript_LookPosition(i);
        const uint32_t half = DemoScript_HalfwayPosition(i);
        // The first row: the accent, if any; the radius and the ramp of the lives at once.
        EXPECT_FLOAT_EQ(at("muck_minRadius", first), want.radius);
        if (want.accentCount > 0) {
            EXPECT_EQ(look, first + 2) << "a beat is two rows";
            EXPECT_EQ(at("muck_particleSpawnCount", first), want.accentCount);
            EXPECT_FLOAT_EQ(at("muck_minLife", first), kWantedAccentMinLife);
            EXPECT_NEAR(at("muck_particleSpawnTime", first), beat, 1e-5);
            EXPECT_EQ(at("muck_particleSpawnCount", look - 1), want.accentCount) << "the accent holds a beat";
        } else {
            EXPECT_EQ(look, first);
        }
        // Its own look, and the growth halfway.
        EXPECT_NEAR(at("muck_particleSpawnTime", look), want.beatsPerBatch * beat, 1e-5);
        EXPECT_EQ(at("muck_particleSpawnCount", look), want.spawnCount);
        EXPECT_FLOAT_EQ(at("muck_minLife", look), want.minLife);
        EXPECT_NEAR(at("muck_particleSpawnCount", half), want.spawnCount * want.growth, 1e-3);
        EXPECT_EQ(at("muck_particleSpawnCount", half - 1), want.spawnCount);
        // The row before the section still has the one before's look.
        if (i > 0) {
            EXPECT_FLOAT_EQ(at("muck_minRadius", first - 1), kWanted[i - 1].radius);
        }
        // Batches on the beat, where libopenmpt plays the rows: a period of a whole or half
        // beat, sections starting on a beat, and one of this section's batches on the next
        // section's downbeat.
        const double seconds = openmpt_module_set_position_order_row(module, cues[i].order, cues[i].row);
        ASSERT_GE(seconds, 0.0);
        EXPECT_NEAR(seconds, cues[i].seconds, 1e-3);
        EXPECT_EQ(std::fmod(want.beatsPerBatch * 2.0f, 1.0f), 0.0f);
        EXPECT_NEAR(std::remainder(seconds, Drones_BeatSeconds()), 0.0, 1e-4);
        const double lookFrom = cues[i].seconds + (want.accentCount > 0 ? Drones_BeatSeconds() : 0.0);
        EXPECT_NEAR(std::remainder(cues[i + 1].seconds - lookFrom, want.beatsPerBatch * Drones_BeatSeconds()), 0.0, 1e-4);
        // The lives ramp to the next section's ceiling (the last one's to the title's).
        const double next = cues[i + 1].seconds - cues[i].seconds;
        const float nextCeiling = i + 1 < DRONES_CUE_TITLE ? kWanted[i + 1].lifeCeiling : kWantedCeilingAtTitle;
        EXPECT_NEAR(want.lifeCeiling + at("muck_lifeSpeedScale", first) * next, nextCeiling, 1e-3);
    }
}

TEST_F(DemoScript, WrittenBackItIsItselfAndATunedKeyChangesOnlyItsLine) {
    const std::string text = DemoScript_Build();
    CmdBuf_Append(text.c_str());
    CmdBuf_Execute();
    EXPECT_EQ(Tracks_MergeIntoScript(text.c_str()), text);
    Cmd_Execute("track_key muck_minRadius 1 0 0.05");
    Cmd_Execute("cue_add 2 0 echo title");
    const std::string tuned = Tracks_MergeIntoScript(text.c_str());
    std::string want = text;
    const std::string before = "track_key muck_minRadius 1 0 0.7 step\n";
    ASSERT_NE(want.find(before), std::string::npos);
    want.replace(want.find(before), before.size(), "track_key muck_minRadius 1 0 0.05 step\n");
    // The cue after the last track's keys.
    const size_t tracksEnd = want.find("\n\n# start the music");
    ASSERT_NE(tracksEnd, std::string::npos);
    want.insert(tracksEnd + 1, "cue_add 2 0 \"echo title\"\n");
    EXPECT_EQ(tuned, want);
    // A script without the marker line gets one, with the tracks after its own lines.
    EXPECT_EQ(Tracks_MergeIntoScript("set muck_maxLife 9\ntrack_key muck_minLife 0 0 1\n")
                  .rfind("set muck_maxLife 9\n\n# tracks and cues\ntrack_key muck_minRadius 0 0 0.55 step\n", 0),
              0u);
}

}  // namespace
