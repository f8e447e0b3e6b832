// The start-up script against the module: the committed data/demo.cfg is the one written from
// the cue table, and run through the real command buffer at 70 frames a second its lines set
// each section's look on the frame where libopenmpt plays that section's first row.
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
#include "effects/muck.h"

namespace {

int32_t s_frame, s_startFrame, s_endOrder, s_endRow;
void DemoStart() { s_startFrame = s_frame; }
void SetEndTime() {
    s_endOrder = int32_t(Cmd_ArgNumber(1));
    s_endRow = int32_t(Cmd_ArgNumber(2));
}
void Ignore() {}

struct Look {
    float spawnTime, spawnCount, radius, minLife, lifeSpeed;
    bool operator==(const Look& o) const {
        return spawnTime == o.spawnTime && spawnCount == o.spawnCount && radius == o.radius && minLife == o.minLife &&
               lifeSpeed == o.lifeSpeed;
    }
};

float Value(const char* name) {
    const Cvar* cvar = Cvar_Find(name);
    EXPECT_NE(cvar, nullptr) << name;
    return cvar ? cvar->value : 0.0f;
}

Look CurrentLook() {
    return {Value("muck_particleSpawnTime"), Value("muck_particleSpawnCount"), Value("muck_minRadius"),
            Value("muck_minLife"), Value("muck_lifeSpeedScale")};
}

class DemoScript : public ::testing::Test {
protected:
    void SetUp() override {
        Cmd_Init();
        Cvar_Init();
        ASSERT_EQ(Muck_Init(0), 1);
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

TEST_F(DemoScript, EachSectionsLookArrivesOnItsFirstFrame) {
    CmdBuf_Append(DemoScript_Build().c_str());
    CmdBuf_Execute();  // the start-up part, before the effect loads
    EXPECT_EQ(Value("muck_maxParticles"), 8192.0f);
    EXPECT_EQ(Value("muck_radiusSpeedScale"), 0.0f) << "the spawn radius is muck_minRadius";
    EXPECT_GE(Value("muck_maxLife"), 200.0f) << "the life ramp never ends, so it overwrites nothing";
    EXPECT_GE(Value("muck_stopSpawningTime"), 200.0f);
    const DronesCue* cues = Drones_Cues();
    EXPECT_EQ(s_endOrder, cues[DRONES_CUE_END].order);
    EXPECT_EQ(s_endRow, cues[DRONES_CUE_END].row);

    // Frames as the frame loop runs them: the buffer first, 1/70 s each.
    const float dt = 1.0f / 70.0f;
    const int32_t frames = int32_t(cues[DRONES_CUE_END].seconds * 70) + 70;
    std::vector<Look> looks;
    for (s_frame = 0; s_frame < frames + 70; ++s_frame) {
        CmdBuf_Update(dt);
        if (s_startFrame >= 0) looks.push_back(CurrentLook());
    }
    ASSERT_GE(s_startFrame, 0) << "demo_start never ran";
    ASSERT_GT(looks.size(), size_t(frames));

    for (int32_t i = 0; i < DRONES_CUE_TITLE; ++i) {
        SCOPED_TRACE(cues[i].name);
        const DemoScriptLook& want = DemoScript_Looks()[i];
        // The frame on which libopenmpt has begun the section's first row.
        const double seconds = openmpt_module_set_position_order_row(module, cues[i].order, cues[i].row);
        ASSERT_GE(seconds, 0.0);
        const int32_t frame = int32_t(std::ceil(seconds * 70 - 1e-6));
        // The first change at the section's start (the accent, if any), the section's own look
        // a beat later.
        const int32_t beatFrames = int32_t(std::lround(Drones_BeatSeconds() * 70));
        auto changeNear = [&](int32_t around) {
            int32_t change = -1;
            for (int32_t f = std::max(around - 1, 1); f <= around + 1 && f < int32_t(looks.size()); ++f)
                if (!(looks[f] == looks[f - 1]) && change < 0) change = f;
            return change;
        };
        const int32_t change = i == 0 ? 0 : changeNear(frame);
        ASSERT_GE(change, 0) << "nothing changes within a frame of the section's start at frame " << frame;
        EXPECT_FLOAT_EQ(looks[change].radius, want.radius);
        if (want.accentCount > 0) {
            EXPECT_EQ(looks[change].spawnCount, want.accentCount);
            EXPECT_FLOAT_EQ(looks[change].minLife, DemoScript_AccentMinLife());
            EXPECT_NEAR(looks[change].spawnTime, Drones_BeatSeconds(), 1e-5);
            EXPECT_TRUE(looks[change + beatFrames - 1] == looks[change]) << "the accent holds a beat";
            EXPECT_FALSE(looks[change + beatFrames] == looks[change]);
        }
        const Look& look = looks[want.accentCount > 0 ? change + beatFrames : change];
        EXPECT_NEAR(look.spawnTime, want.beatsPerBatch * Drones_BeatSeconds(), 1e-5);
        EXPECT_EQ(look.spawnCount, want.spawnCount);
        EXPECT_FLOAT_EQ(look.radius, want.radius);
        EXPECT_FLOAT_EQ(look.minLife, want.minLife);
        // Batches on the beat: a period of a whole or half beat, sections starting on a beat.
        EXPECT_EQ(std::fmod(want.beatsPerBatch * 2.0f, 1.0f), 0.0f);
        EXPECT_NEAR(std::remainder(seconds, Drones_BeatSeconds()), 0.0, 1e-4);
        // ... and one of this section's batches falls on the next section's downbeat.
        const double lookFrom = cues[i].seconds + (want.accentCount > 0 ? Drones_BeatSeconds() : 0.0);
        EXPECT_NEAR(std::remainder(cues[i + 1].seconds - lookFrom, want.beatsPerBatch * Drones_BeatSeconds()), 0.0, 1e-4);
        // The lives ramp to the next section's ceiling.
        if (i + 1 < DRONES_CUE_TITLE) {
            const double next = cues[i + 1].seconds - cues[i].seconds;
            EXPECT_NEAR(want.lifeCeiling + look.lifeSpeed * next, DemoScript_Looks()[i + 1].lifeCeiling, 1e-3);
        }
    }
    EXPECT_FLOAT_EQ(DemoScript_Looks()[0].lifeCeiling, 1.1f) << "where the effect's own ceiling starts";
}

}  // namespace
