// The Muck effect: its record and cvars, the load and its checks, spawning, the life ramp,
// the light stamp, the two pictures and the sync events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/maths.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "effects/muck.h"
#include "effects/particles.h"
#include "effects/vector.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "video/fade.h"
#include "video/image_file.h"
#include "video/video.h"
#include "tests/archive_fixture.h"

namespace {

// A frame of a seventieth of a second, so 70 updates make about one second. The frame counts below
// rest on it: 140 frames are two seconds, 300 about 4.3.
const float DT = 1.0f / 70.0f;

// What goes into the fixture's muck.dil.
struct ImageRecipe {
    // The defaults build a file that Muck_Init(1) accepts, so a test changes just the one field it
    // is about. The backdrop is off because the effect loads without it.
    bool entry0 = true, entry1 = true, lut = true, backdrop = false;
    // Picture entries are 320 wide, so a height of 200 gives the 64000 bytes a screen needs and
    // 199 gives 63680, one row short.
    uint16_t entry0Height = 200, entry1Height = 200, lutWidth = 256, lutHeight = 64;
    const char* lutName = "lighting_lut";
};

// The sources the image files are built from, and the reference the drawn frames are compared with
// later. They are filled once and then left unchanged, since every test in the process shares
// them.
std::vector<uint8_t> s_palette, s_base, s_still, s_lut, s_lutLong, s_backdrop;

void MakeContent() {
    // The palette is the first vector filled, so finding it non-empty means an earlier call has
    // filled all the others too.
    if (!s_palette.empty()) return;
    s_palette.resize(768);
    // Components stay in 0..63, the six-bit range that the tests widen to eight bits before
    // comparing packed colours.
    for (int i = 0; i < 768; ++i) s_palette[i] = static_cast<uint8_t>((i * 7) % 64);
    s_base.resize(64000);
    s_still.resize(64000);
    for (int i = 0; i < 64000; ++i) {
        // The row number is mixed in so that neighbouring rows differ. A picture drawn one row or
        // column off then fails the comparison instead of matching by luck.
        s_base[i] = static_cast<uint8_t>((i * 31 + i / 320) & 255);
        s_still[i] = static_cast<uint8_t>((i / 320 + i % 320) & 255);
    }
    s_backdrop.resize(640 * 400);
    // Twice the screen in each direction, so a 320 x 200 window can be moved by up to 320 across
    // and 200 down.
    for (int i = 0; i < 640 * 400; ++i) s_backdrop[i] = static_cast<uint8_t>((i * 13 + i / 640 * 7) & 255);
    s_lut.resize(16384);
    // Row by light, column by colour. The value keeps the light in its upper six bits and the
    // colour's low two bits below: light 10 with colour 7 gives 43, and light 63 with colour 3
    // gives 255, the largest.
    for (int light = 0; light < 64; ++light)
        for (int colour = 0; colour < 256; ++colour) s_lut[light * 256 + colour] = static_cast<uint8_t>(light * 4 + (colour & 3));
    // The table, then more bytes that no lookup may reach.
    s_lutLong = s_lut;
    s_lutLong.resize(20480, 0xFF);
}

std::vector<uint8_t> BuildImage(const ImageRecipe& recipe) {
    MakeContent();
    std::vector<ImageFileSource> entries;
    if (recipe.entry0) entries.push_back({"background", IMAGE_FLAG_PICTURE, 320, recipe.entry0Height, s_base.data()});
    if (recipe.entry1) entries.push_back({"title", IMAGE_FLAG_PICTURE, 320, recipe.entry1Height, s_still.data()});
    const size_t lutBytes = size_t(recipe.lutWidth) * recipe.lutHeight;
    // The source pointer carries no length of its own here, so a shape larger than the long table
    // would have the builder read past its end.
    EXPECT_LE(lutBytes, s_lutLong.size());
    // The longer source is taken when the claimed shape needs more than 16384 bytes: 256 x 80 is
    // 20480, which the plain table could not supply. Smaller shapes, such as 127 x 128, read just
    // the front of the plain one.
    if (recipe.lut)
        entries.push_back({recipe.lutName, 0, recipe.lutWidth, recipe.lutHeight,
                           lutBytes > s_lut.size() ? s_lutLong.data() : s_lut.data()});
    if (recipe.backdrop) entries.push_back({"backdrop", IMAGE_FLAG_PICTURE, 640, 400, s_backdrop.data()});
    uint32_t size = 0;
    char error[256];
    uint8_t* file = ImageFile_Build(s_palette.data(), entries.data(), static_cast<uint32_t>(entries.size()), &size,
                                    error, sizeof error);
    EXPECT_NE(file, nullptr) << error;
    // The bytes are copied into the vector before the builder's block goes back through Mem_Free,
    // so callers own an ordinary vector and have nothing to release.
    std::vector<uint8_t> bytes(file, file + size);
    Mem_Free(file);
    return bytes;
}

// The prefix must be the one MountArchive passes, because TearDown removes the file at this path
// and would otherwise leave the fixture's archive behind.
std::string ArchivePath() { return Fixture_ArchivePath("test_muck_"); }

void MountArchive(const char* name, const std::vector<uint8_t>& file) {
    Fixture_MountOne("test_muck_", name, file);
}

// How many draws of the random generator lie between two of its states.
int DrawsBetween(uint32_t before, uint32_t after) {
    // Replays the generator from the earlier state until it meets the later one. Equal states give
    // 0, and a state not met within ten million steps gives -1, which also fails the caller's
    // check for a multiple of seven.
    for (int n = 0; n < 10000000; ++n) {
        if (before == after) return n;
        before = before * 214013u + 2531011u;
    }
    return -1;
}

int LiveCount() {
    ParticleSystem* system = Muck_GetParticles();
    int live = 0;
    // A slot is free when the sign bit of its life is set, not when the life is below zero. So
    // -0.0 and a negative not-a-number count as free, while +0.0 still counts as live.
    for (int32_t i = 0; i < system->capacity; ++i) live += std::signbit(system->particles[i].life) ? 0 : 1;
    return live;
}

// Updates one frame and says how many particles it spawned.
int UpdateCountingSpawns(float dt) {
    // Spawning is measured through the random state, so the effect needs no counter. A particle
    // takes seven draws, one for its life, three for its direction and three for its velocity: 20
    // particles move the state by 140. Particles born dead are counted as well, which LiveCount
    // would miss.
    const uint32_t before = Random_GetSeed();
    Muck_Update(dt);
    const int draws = DrawsBetween(before, Random_GetSeed());
    EXPECT_EQ(draws % 7, 0);
    return draws / 7;
}

Cvar* Var(const char* name) {
    // The check does not end the test, so an unknown name is reported here with its text and the
    // caller still receives the null pointer. The lookup ignores case, as the registry test shows
    // by asking in capitals.
    Cvar* cvar = Cvar_Find(name);
    EXPECT_NE(cvar, nullptr) << name;
    return cvar;
}

class Muck : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: commands and cvars come up before Muck_Init(0), which registers the
        // effect's cvars, and the maths tables before anything reads a sine. The fixed seed makes
        // each run draw the same particles.
        Cmd_Init();
        Cvar_Init();
        Math_Init();
        Random_Seed(0);
        Display_SetVirtualClock(true);
        ASSERT_EQ(Video_Init(1, 0, 1), 1);
        Fade_Reset();
        ASSERT_EQ(Muck_Init(0), 1);
    }
    void TearDown() override {
        Muck_Shutdown();
        // Some tests unmount the archive themselves and some never mount one, so the call is made
        // just when something is mounted. Several tests also call TearDown and SetUp in mid-body,
        // so this has to leave everything ready to be started again.
        if (Datafile_IsMounted()) Datafile_Unmount();
        std::remove(ArchivePath().c_str());
        Fade_Reset();
        Video_Shutdown();
        Display_SetVirtualClock(false);
        Math_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
    void Load(const ImageRecipe& recipe = ImageRecipe{}) {
        MountArchive("muck.dil", BuildImage(recipe));
        // A failed assertion returns from this helper alone and the calling test goes on. Tests
        // that must stop there ask HasFatalFailure afterwards.
        ASSERT_EQ(Muck_Init(1), 1);
        ASSERT_NE(Muck_GetParticles(), nullptr);
    }
    Particle& Slot(int i) { return Muck_GetParticles()->particles[i]; }
    void DrawLightsTheBaseImage();
};

// The light buffer with its guard rows, for stamps drawn outside the video system.
struct LightFrame {
    // 200 picture rows and one guard row at each end. A stamp that strays into row -1 or row 200
    // lands in memory the tests own, where counting the non-zero bytes finds it.
    LightFrame() : bytes(202 * 320, 0) {}
    uint8_t* pixels() { return bytes.data() + 320; }
    uint8_t& at(int x, int y) { return pixels()[y * 320 + x]; }
    std::vector<uint8_t> bytes;
};

Particle StampParticle(int32_t x, int32_t y, float life, float initialLife) {
    // Everything else stays zero: the stamp tests depend on the screen position and on the ratio
    // of the two lives, not on position or velocity.
    Particle p = {};
    p.screenX = x;
    p.screenY = y;
    p.life = life;
    p.initialLife = initialLife;
    return p;
}

}  // namespace

TEST_F(Muck, EffectRecord) {
    const Effect* effect = Muck_GetEffect();
    EXPECT_STREQ(effect->name, "Muck");
    EXPECT_EQ(effect->init, Muck_Init);
    EXPECT_EQ(effect->shutdown, Muck_Shutdown);
    EXPECT_EQ(effect->update, Muck_Update);
    EXPECT_EQ(effect->endFrameHook, nullptr);
    EXPECT_EQ(effect->draw, Muck_Draw);
    EXPECT_EQ(effect->start, Muck_Start);
    EXPECT_EQ(effect->flags, EFFECT_REPLAY_DRAWS);  // its light trails from frame to frame
    EXPECT_EQ(Effect_GetTiming(effect).startOrder, 0);  // not registered: all zero
    EXPECT_EQ(Effect_GetTiming(effect).startRow, 0);
    ASSERT_EQ(effect->syncEventCount, 2);
    // Both events share the handler and the argument 0, so the handler can't tell them apart by
    // what it is given. It goes by how often it has been called: the first call shows the still,
    // the second fades it out.
    const uint16_t rows[2] = {0, 2};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(effect->syncEvents[i].order, 2);
        EXPECT_EQ(effect->syncEvents[i].row, rows[i]);
        EXPECT_EQ(effect->syncEvents[i].argument, 0);
        EXPECT_EQ(effect->syncEvents[i].handler, Muck_OnSync);
    }
}

TEST_F(Muck, RegistersTwelveCvarsInOrderWithTheirDefaults) {
    struct Expected { const char* name; const char* text; float value; };
    const Expected expected[12] = {
        {"muck_maxParticles", "2048", 2048}, {"muck_particleSpawnTime", "1.0f", 1},
        {"muck_particleSpawnCount", "20", 20}, {"muck_particleSpawnCountEnd", "50", 50},
        {"muck_blurSpeedScale", "0.5f", 0.5f}, {"muck_lifeSpeedScale", "1.0f", 1},
        {"muck_stopSpawningTime", "3.5f", 3.5f}, {"muck_minLife", "1.0f", 1},
        {"muck_maxLife", "5.0f", 5}, {"muck_radiusSpeedScale", "0.01f", 0.01f},
        {"muck_minRadius", "0.01f", 0.01f}, {"muck_maxRadius", "1.0f", 1},
    };
    // The registry lists the latest first: from the last one on, the reverse order.
    Cvar* listed[32] = {};
    const int32_t n = Cvar_List(listed, 32);
    // Cvars registered after these twelve come earlier in the list, so the walk first skips to
    // muck_maxRadius. From there entry 11 is expected at last and entry 0 at last + 11.
    int32_t last = 0;
    while (last < n && listed[last] != Var("MUCK_MAXRADIUS")) ++last;
    for (int i = 11; i >= 0; --i) {
        const int32_t at = last + (11 - i);
        ASSERT_LT(at, n) << i;
        const Cvar* cvar = listed[at];
        EXPECT_STREQ(cvar->name, expected[i].name);
        EXPECT_STREQ(cvar->text, expected[i].text);
        EXPECT_EQ(cvar->value, expected[i].value) << expected[i].name;
        EXPECT_EQ(cvar->help, nullptr);
    }
}

// Every cvar of Muck at numbers the console's rule reads (nan, the infinities, 1e30), set before
// the load and while it runs: the effect loads or refuses and runs on, with no float cast out of
// range (the sanitizer build stops at one) and no stamp outside the light buffer.
TEST_F(Muck, EveryCvarAtAnyNumberRunsSafely) {
    const char* const values[] = {"nan", "inf", "-inf", "1e30"};
    Cvar* cvars[256];
    const int32_t count = Cvar_List(cvars, 256);
    const std::vector<uint8_t> image = BuildImage(ImageRecipe{});
    for (int32_t i = 0; i < count; ++i) {
        Cvar* cvar = cvars[i];
        if (std::strncmp(cvar->name, "muck_", 5) != 0) continue;
        // A copy is needed, because setting the cvar replaces the text this would otherwise point
        // to.
        const std::string was = cvar->text;
        for (const char* value : values) {
            SCOPED_TRACE(std::string(cvar->name) + " " + value);
            // The first round has the odd value in place when the load reads it. The second loads
            // with the usual text and takes the odd value after eight frames, so the running
            // effect meets a value the load never saw.
            for (const bool beforeLoad : {true, false}) {
                Fade_Reset();
                Cvar_SetText(cvar, beforeLoad ? value : was.c_str());
                testing::internal::CaptureStdout();  // what a refused value says
                MountArchive("muck.dil", image);
                // A refusal is an accepted outcome, so nothing is asserted about it. Muck_Shutdown
                // and the unmount below run either way, which also exercises the shutdown after a
                // load that stopped early.
                if (Muck_Init(1) == 1) {
                    Muck_Start();
                    for (int f = 0; f < 8; ++f) {
                        Muck_Update(DT);
                        Muck_Draw();
                        Video_EndFrame(DT);
                    }
                    Cvar_SetText(cvar, value);
                    for (int f = 0; f < 16; ++f) {
                        Muck_Update(DT);
                        Muck_Draw();
                        Video_EndFrame(DT);
                    }
                }
                testing::internal::GetCapturedStdout();
                Muck_Shutdown();
                Datafile_Unmount();
            }
            // Restored before moving on, so that one cvar at a time holds an odd text and a
            // failure points to the name in the trace.
            Cvar_SetText(cvar, was.c_str());
        }
    }
}

TEST_F(Muck, InitShutdownInitAgain) {
    Load();
    for (int i = 0; i < 300; ++i) Muck_Update(DT);  // past the life ramp, which writes three values
    // The ramp wrote 5 over the default of 1. That makes the later check for 1.0 prove a fresh
    // registration and not a value that was never changed.
    EXPECT_EQ(Var("muck_minLife")->value, 5.0f);
    Muck_Shutdown();
    EXPECT_EQ(Muck_GetParticles(), nullptr);
    Muck_Shutdown();  // nothing left to free
    Datafile_Unmount();

    // The cvar registry is emptied as well, since the ramp's values live there and not in the
    // effect. Muck_Init(0) must then register everything again from its defaults and without
    // printing a complaint.
    Cvar_Shutdown();
    Cmd_Shutdown();
    Cmd_Init();
    Cvar_Init();
    testing::internal::CaptureStdout();
    ASSERT_EQ(Muck_Init(0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Var("muck_minLife")->value, 1.0f);
    EXPECT_EQ(Var("muck_particleSpawnCount")->value, 20.0f);
    Load();
    // A batch in the very first update shows that the second load starts the spawn countdown
    // afresh, and its size of 20 that the ramp's end count of 50 is gone.
    EXPECT_EQ(UpdateCountingSpawns(DT), 20);
}

TEST_F(Muck, FirstUpdateSpawnsTheFirstBatch) {
    Load();
    ASSERT_EQ(Muck_GetParticles()->capacity, 2048);
    EXPECT_EQ(LiveCount(), 0);
    EXPECT_EQ(UpdateCountingSpawns(DT), 20);
    EXPECT_EQ(LiveCount(), 20);
    for (int i = 0; i < 20; ++i) {
        const Particle& p = Slot(i);
        EXPECT_GE(p.initialLife, 1.0f);
        // Early in the ramp the upper limit is 1.1, far below the 5.0 of muck_maxLife.
        EXPECT_LE(p.initialLife, 1.1f);
        // A new particle is aged and moved in the same update that spawns it, so one frame has
        // already been taken off its life.
        EXPECT_FLOAT_EQ(p.life, p.initialLife - DT);
        float born[3];
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(std::fabs(p.velocity[k]), 0.1f);
            // Steps the particle back by one frame of motion to find where it was born. That point
            // must lie on a sphere of muck_minRadius, with a little room because the direction is
            // normalised by an approximate inverse square root.
            born[k] = p.position[k] - p.velocity[k] * DT;
        }
        EXPECT_NEAR(std::sqrt(born[0] * born[0] + born[1] * born[1] + born[2] * born[2]), 0.01f, 0.00005f) << i;
    }
    EXPECT_TRUE(std::signbit(Slot(20).life));

    // The seven draws of the first particle, in their order.
    Random_Seed(0);
    float u[8];
    for (int k = 1; k <= 7; ++k) u[k] = Random_Unit();
    const Particle& p = Slot(0);
    EXPECT_EQ(p.initialLife, (1.0f - u[1]) * 1.0f + u[1] * 1.1f);
    // (1 - u) * -1 + u maps 0..1 onto -1..1: a draw of 0.75 gives -0.25 + 0.75 = 0.5. The velocity
    // uses the same mapping, scaled by 0.1, so that draw would give 0.05.
    float direction[3] = {(1.0f - u[2]) * -1.0f + u[2], (1.0f - u[3]) * -1.0f + u[3], (1.0f - u[4]) * -1.0f + u[4]};
    Vec3_Normalize(direction);
    for (int k = 0; k < 3; ++k) {
        const float velocity = ((1.0f - u[5 + k]) * -1.0f + u[5 + k]) * 0.1f;
        EXPECT_EQ(p.velocity[k], velocity);
        EXPECT_EQ(p.position[k], direction[k] * 0.01f + velocity * DT);
    }
}

TEST_F(Muck, CloudTurnsAndIsProjectedAroundTheCentre) {
    Load();
    float angles[3] = {0, 0, 0};
    for (int frame = 0; frame < 40; ++frame) {
        Muck_Update(DT);
        // The angles are summed frame by frame, not computed as rate times time, so that they
        // collect the same rounding as the effect's and the screen positions can be compared
        // exactly.
        angles[0] += 8.0f * DT;
        angles[1] += 8.0f * DT;
        angles[2] += 4.0f * DT;
    }
    Transform view;
    const float translation[3] = {0, 0, 3.0f};
    Transform_Set(&view, angles, translation);
    // 40 frames are about 0.57 seconds: the next batch is not yet due and the shortest life is one
    // second, so the first 20 slots still hold the first batch.
    for (int i = 0; i < 20; ++i) {
        const Particle& p = Slot(i);
        const float* x = p.position;
        const float (&r)[3][3] = view.rotation;
        // The position is a row vector multiplied by the matrix, so each view coordinate sums down
        // a column of the rotation.
        const float vx = x[0] * r[0][0] + x[1] * r[1][0] + x[2] * r[2][0] + translation[0];
        const float vy = x[0] * r[0][1] + x[1] * r[1][1] + x[2] * r[2][1] + translation[1];
        const float vz = x[0] * r[0][2] + x[1] * r[1][2] + x[2] * r[2][2] + translation[2];
        // Perspective with a factor of 256 over the depth. At depth 3 the factor is about 85.3, so
        // a point 0.3 to the right lands at 160 + 25.6, cut to 185. The vertical term is negated
        // because screen rows count downwards.
        const float f = 256.0f * (1.0f / vz);
        EXPECT_EQ(p.screenX, static_cast<int32_t>(vx * f + 160.0f)) << i;
        EXPECT_EQ(p.screenY, static_cast<int32_t>(-vy * f + 100.0f)) << i;
    }
}

TEST_F(Muck, BatchesEverySecondUntilTheStopTime) {
    Load();
    std::vector<float> batchTimes;
    int total = 0;
    float elapsed = 0;
    for (int frame = 0; frame < 6 * 70; ++frame) {
        const int spawned = UpdateCountingSpawns(DT);
        elapsed += DT;
        if (spawned == 0) continue;
        EXPECT_EQ(spawned, 20) << "at " << elapsed;
        batchTimes.push_back(elapsed);
        total += spawned;
    }
    // With one second between batches and a stop at 3.5, batches fall near 0, 1, 2 and 3 seconds:
    // four times 20. The ramp raises the count to 50 later than that, so no batch of 50 appears in
    // the six seconds.
    EXPECT_EQ(total, 80);
    ASSERT_EQ(batchTimes.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        // The time is noted after the frame has been added, so the first batch reads DT and not 0.
        // The limits leave room for that and for the rounding of the summed steps.
        EXPECT_GE(batchTimes[k], static_cast<float>(k) - DT / 2);
        EXPECT_LE(batchTimes[k], static_cast<float>(k) + 2 * DT);
    }
}

TEST_F(Muck, LifeRampEndsAfterAboutFourSecondsWritingValuesNotTexts) {
    Load();
    float elapsed = 0;
    // The loop stops before a step would reach 3.88, so the values are checked on the near side of
    // the ramp's end. The second loop then crosses it by 3.92, which pins the end to within a few
    // frames.
    while (elapsed + DT < 3.88f) {
        Muck_Update(DT);
        elapsed += DT;
    }
    EXPECT_EQ(Var("muck_minLife")->value, 1.0f);
    EXPECT_EQ(Var("muck_minRadius")->value, 0.01f);
    EXPECT_EQ(Var("muck_particleSpawnCount")->value, 20.0f);
    while (elapsed < 3.92f) {
        Muck_Update(DT);
        elapsed += DT;
    }
    EXPECT_EQ(Var("muck_minLife")->value, 5.0f);
    EXPECT_EQ(Var("muck_minRadius")->value, 0.001f);
    EXPECT_EQ(Var("muck_particleSpawnCount")->value, 50.0f);
    // The ramp stores into the value field directly and leaves the text alone, so the text no
    // longer tells what the effect is using.
    EXPECT_STREQ(Var("muck_minLife")->text, "1.0f");
    EXPECT_STREQ(Var("muck_minRadius")->text, "0.01f");
    EXPECT_STREQ(Var("muck_particleSpawnCount")->text, "20");
    // The writes repeat every frame, reading the end count afresh.
    Cvar_Set("muck_minLife", "2");
    Cvar_Set("muck_particleSpawnCountEnd", "7");
    Muck_Update(DT);
    EXPECT_EQ(Var("muck_minLife")->value, 5.0f);
    EXPECT_EQ(Var("muck_particleSpawnCount")->value, 7.0f);
}

TEST_F(Muck, SpawnCountIsComparedAsAFloat) {
    struct Case { const char* count; int spawned; };
    // The count is compared with the loop index as a float, so a fraction rounds up: 20.5 still
    // admits index 20 and gives 21, and 0.01 admits index 0. Negative counts admit none, and 3000
    // or infinity end when the 2048 slots are full.
    const Case cases[] = {{"20.5", 21}, {"0", 0}, {"1", 1}, {"0.01", 1}, {"-3", 0}, {"3000", 2048}, {"inf", 2048}};
    for (const Case& c : cases) {
        Load();
        // Set after the load, because the count is read when a batch is due and not stored by
        // Muck_Init.
        Cvar_Set("muck_particleSpawnCount", c.count);
        EXPECT_EQ(UpdateCountingSpawns(DT), c.spawned) << c.count;
        EXPECT_EQ(LiveCount(), c.spawned) << c.count;
        Muck_Shutdown();
        Datafile_Unmount();
    }
}

TEST_F(Muck, ANegativeLifeLeavesItsSlotFreeForTheNextParticle) {
    Cvar_Set("muck_minLife", "-1");  // about half the lives come out negative
    Load();
    // All 20 tries happen even though some particles are born dead. Such a particle leaves its
    // slot free, the next try takes that slot again, and so the live ones end up without gaps.
    EXPECT_EQ(UpdateCountingSpawns(DT), 20);
    const int live = LiveCount();
    EXPECT_GT(live, 0);
    EXPECT_LT(live, 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(std::signbit(Slot(i).life), i >= live) << i;  // packed from slot 0
}

TEST_F(Muck, ABatchOfParticlesBornDeadEndsAfterAsManyTriesAsThePoolHasSlots) {
    // Every life comes out not-a-number with its sign set, so the slot found stays free.
    Cvar_Set("muck_minLife", " -nan");
    // The pool is made small so that each count below exceeds it. As no particle ever occupies a
    // slot, the pool never fills, and the limit on tries is what ends the batch.
    Cvar_Set("muck_maxParticles", "100");
    for (const char* count : {"inf", "1e30", "250"}) {
        Cvar_Set("muck_particleSpawnCount", count);
        Load();
        EXPECT_EQ(UpdateCountingSpawns(DT), 100) << count;
        EXPECT_EQ(LiveCount(), 0) << count;
        Muck_Shutdown();
        Datafile_Unmount();
    }
}

TEST_F(Muck, LongFrameSpawnsOneBatchAndTheNextFrameAnother) {
    Load();
    // The longest early life is 1.1 seconds, so none survives a step of 1.5. That step also
    // overruns the one-second spawn time, yet an update spawns at most one batch: the overdue one
    // waits for the next call, and the third call has nothing due.
    EXPECT_EQ(UpdateCountingSpawns(1.5f), 20);  // all die in that same update
    EXPECT_EQ(LiveCount(), 0);
    EXPECT_EQ(UpdateCountingSpawns(0.01f), 20);  // the countdown stayed below 0
    EXPECT_EQ(UpdateCountingSpawns(0.01f), 0);
}

TEST_F(Muck, CapacityFromMaxParticles) {
    struct Case { const char* value; int32_t capacity; int firstBatch; };
    // The value is truncated, so 10.9 gives 10 slots, and negative or not-a-number gives none.
    // 4194304 is the largest size and passes silently; anything above is lowered to it with a
    // message. The first batch is the smaller of 20 and the capacity.
    const Case cases[] = {{"10", 10, 10}, {"10.9", 10, 10}, {"0", 0, 0}, {"-5", 0, 0},
                          {"1", 1, 1}, {"nan", 0, 0}, {"4194304", 4194304, 20}, {"1e12", 4194304, 20}};
    for (const Case& c : cases) {
        // Set before the load, because the pool is allocated there and keeps its size until
        // Muck_Shutdown.
        Cvar_Set("muck_maxParticles", c.value);
        testing::internal::CaptureStdout();
        Load();
        const std::string out = testing::internal::GetCapturedStdout();
        if (std::strcmp(c.value, "1e12") == 0) {
            EXPECT_EQ(out, "effect: muck_maxParticles 1e12 is above 4194304; using 4194304\n");
        } else {
            EXPECT_EQ(out, "") << c.value;
        }
        EXPECT_EQ(Muck_GetParticles()->capacity, c.capacity) << c.value;
        EXPECT_EQ(UpdateCountingSpawns(DT), c.firstBatch) << c.value;
        // Draws nothing where there is nothing, and survives a frame.
        Muck_Start();
        Muck_Draw();
        Muck_Shutdown();
        Datafile_Unmount();
    }
}

TEST_F(Muck, FullPoolTakesSlotsAsTheyFree) {
    Cvar_Set("muck_maxParticles", "10");
    Load();
    EXPECT_EQ(UpdateCountingSpawns(DT), 10);
    // Free slots 3 and 7 by hand; the next batch refills exactly those, lowest first.
    Slot(3).life = -1.0f;
    Slot(7).life = -1.0f;
    // Kept for comparison: a different initial life later proves that the slot received a new
    // particle and did not just have its sign changed.
    const float before7 = Slot(7).initialLife;
    float elapsed = DT;
    int spawned = 0;
    // The second batch is due at about one second. The limit of 1.05 stops the loop should it
    // never come, and the check for two spawns then fails.
    while (spawned == 0 && elapsed < 1.05f) {
        // Keep the others alive until the batch comes.
        for (int i = 0; i < 10; ++i)
            if (i != 3 && i != 7) Slot(i).life = 1.0f;
        spawned = UpdateCountingSpawns(DT);
        elapsed += DT;
    }
    EXPECT_EQ(spawned, 2);
    EXPECT_FALSE(std::signbit(Slot(3).life));
    EXPECT_FALSE(std::signbit(Slot(7).life));
    EXPECT_NE(Slot(7).initialLife, before7);
}

TEST_F(Muck, SpawnRadiusFollowsHalfASine) {
    Cvar_Set("muck_radiusSpeedScale", "0.5");  // radius phase 0.5 after one second
    Cvar_Set("muck_particleSpawnTime", "0.25");
    Cvar_Set("muck_particleSpawnCount", "1");
    Load();
    float phase = 0, radius = 0.01f;  // the radius the next batch gets
    for (int frame = 0; frame < 140; ++frame) {
        // A batch uses the radius left by the previous frame, and the update moves the radius on
        // afterwards. So the expected value is taken before phase and radius advance, beginning
        // with muck_minRadius.
        const float batchRadius = radius;
        const int spawned = UpdateCountingSpawns(DT);
        phase = std::min(phase + DT * 0.5f, 1.0f);
        // The sine table has 8192 steps to a full turn, and 1303.7972 turns radians into steps.
        // Phase 0.5 gives an index near 2048, a quarter turn, so the radius peaks at about 1.0 +
        // 0.01; phase 1 is a half turn and brings it back to 0.01.
        radius = Math_TableSin(static_cast<int32_t>(phase * 3.1415927f * 1303.7972f)) * 1.0f +
                 Var("muck_minRadius")->value;
        if (spawned == 0) continue;
        // The one particle of the batch sits in the highest live slot spawned this frame.
        const ParticleSystem* system = Muck_GetParticles();
        bool found = false;
        for (int32_t i = 0; i < system->capacity && !found; ++i) {
            const Particle& p = system->particles[i];
            // A particle spawned in this frame has been aged exactly once, so its life is its
            // initial life less one DT. Older ones have lost more and are passed over.
            if (std::signbit(p.life) || std::fabs(p.life - (p.initialLife - DT)) > 1e-6f) continue;
            float born[3];
            for (int k = 0; k < 3; ++k) born[k] = p.position[k] - p.velocity[k] * DT;
            // The tolerance grows with the radius, because the approximate normalisation makes a
            // relative error, not a fixed one.
            EXPECT_NEAR(std::sqrt(born[0] * born[0] + born[1] * born[1] + born[2] * born[2]), batchRadius,
                        batchRadius * 0.003f) << "frame " << frame;
            found = true;
        }
        EXPECT_TRUE(found) << "frame " << frame;
    }
    EXPECT_GT(radius, 0.0f);
}

TEST(MuckStamp, ShapeAndAmountsAtHalfLife) {
    // These tests use no fixture, so each sets up the sine table itself and releases it at the
    // end.
    Math_Init();
    LightFrame frame;
    Particle p = StampParticle(100, 50, 0.5f, 1.0f);
    Muck_DrawParticle(&p, frame.pixels());
    // Half the life gives the peak of the sine: 16 for the four inner pixels and 8 for the eight
    // around them. The four corners are left out, which makes twelve changed bytes.
    const uint8_t expected[4][4] = {{0, 8, 8, 0}, {8, 16, 16, 8}, {8, 16, 16, 8}, {0, 8, 8, 0}};
    int changed = 0;
    for (size_t i = 0; i < frame.bytes.size(); ++i) changed += frame.bytes[i] != 0;
    EXPECT_EQ(changed, 12);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(frame.at(100 + c, 50 + r), expected[r][c]) << r << "," << c;
    Math_Shutdown();
}

TEST(MuckStamp, LimitsAre312And192) {
    Math_Init();
    struct Case { int32_t x, y; bool drawn; };
    // A stamp is drawn whole or not at all; it is never clipped. Its corner may lie at 0..311
    // across and 0..191 down, so the furthest pixel is at column 314 and row 194, still inside the
    // picture.
    const Case cases[] = {{311, 10, true}, {312, 10, false}, {10, 191, true}, {10, 192, false},
                          {-1, 10, false}, {10, -1, false}, {0, 0, true}, {311, 191, true},
                          {INT32_MIN, INT32_MIN, false}};
    for (const Case& c : cases) {
        LightFrame frame;
        Particle p = StampParticle(c.x, c.y, 0.5f, 1.0f);
        Muck_DrawParticle(&p, frame.pixels());
        int changed = 0;
        for (uint8_t b : frame.bytes) changed += b != 0;
        EXPECT_EQ(changed, c.drawn ? 12 : 0) << c.x << "," << c.y;
        if (c.drawn) {
            EXPECT_EQ(frame.at(c.x + 1, c.y + 1), 16);
        }
    }
    Math_Shutdown();
}

TEST(MuckStamp, AddsOnlyBelow55WithEightBitWrap) {
    Math_Init();
    struct Case { uint8_t before; float life, initialLife; uint8_t inner; };
    // The threshold looks at the pixel before the addition, so 54 passes and may end at 70. The
    // addition is done in eight bits, which is why a negative amount can lift 10 to 255.
    const Case cases[] = {
        {54, 0.5f, 1.0f, 70},   // 54 + 16
        {55, 0.5f, 1.0f, 55},   // at the threshold: unchanged
        {200, 0.5f, 1.0f, 200},
        {0, 0.5f, 1.0f, 16},
        {10, 1.25f, 1.0f, 255}, // life above its initial life: sine -0.71, b = -11 as 245
        {20, 1.25f, 1.0f, 9},   // 20 + 245 wraps to 9
    };
    for (const Case& c : cases) {
        LightFrame frame;
        std::memset(frame.pixels(), c.before, 64000);
        Particle p = StampParticle(40, 40, c.life, c.initialLife);
        Muck_DrawParticle(&p, frame.pixels());
        EXPECT_EQ(frame.at(41, 41), c.inner) << int(c.before) << " life " << c.life;
        EXPECT_EQ(frame.at(40, 40), c.before);  // a corner is never drawn
    }
    Math_Shutdown();
}

TEST(MuckStamp, BrightnessFollowsTheRemainingLife) {
    Math_Init();
    struct Case { float life, initialLife; uint8_t a, b; };
    // The amounts are 8 and 16 times the sine of π times life over initial life, each cut to a
    // whole number. At a ratio of 0.25 the sine is 0.707, giving 5.66 and 11.3, so 5 and 11. A
    // ratio that is infinite or not a number must be caught before it becomes a table index.
    const Case cases[] = {
        {1.0f, 1.0f, 0, 0},       // birth: entry 4095, a sine that truncates to 0
        {0.5f, 1.0f, 8, 16},      // half life
        {0.25f, 1.0f, 5, 11},     // sin(π/4)
        {0.03f, 1.0f, 0, 1},      // b is 1 from about 0.02, a still 0
        {0.05f, 1.0f, 1, 2},
        {0.0f, 1.0f, 0, 0},       // death
        {0.0f, 0.0f, 0, 0},       // no number: entry 0
        {1.0f, 0.0f, 0, 0},       // infinite: entry 0
        {-0.0f, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        LightFrame frame;
        Particle p = StampParticle(0, 0, c.life, c.initialLife);
        Muck_DrawParticle(&p, frame.pixels());
        EXPECT_EQ(frame.at(1, 0), c.a) << c.life << "/" << c.initialLife;
        EXPECT_EQ(frame.at(1, 1), c.b) << c.life << "/" << c.initialLife;
    }
    Math_Shutdown();
}

TEST(MuckMaths, FastInvSqrtAndNormalize) {
    EXPECT_NEAR(FastInvSqrt(1.0f), 0.99830717f, 1e-6f);
    for (float x : {0.0001f, 0.5f, 2.0f, 4.0f, 3.0f, 1e6f}) {
        // Multiplying by the true root should give 1 at any magnitude, so one tolerance tests the
        // relative error from tiny to large inputs.
        EXPECT_NEAR(FastInvSqrt(x) * std::sqrt(x), 1.0f, 0.002f) << x;
    }
    (void)FastInvSqrt(-4.0f);  // defined, if meaningless
    float v[3] = {3.0f, 4.0f, 0.0f};
    Vec3_Normalize(v);
    EXPECT_NEAR(v[0], 0.6f, 0.002f);
    EXPECT_NEAR(v[1], 0.8f, 0.002f);
    EXPECT_EQ(v[2], 0.0f);
    float zero[3] = {0, 0, 0};
    // A zero vector has no direction and must stay zero. An exact inverse root would be infinite
    // here, and zero times infinity is not a number.
    Vec3_Normalize(zero);
    EXPECT_EQ(zero[0], 0.0f);
}

TEST_F(Muck, StartSetsPaletteAndDrawLightsTheBaseImage) {
    // The table is the entry's first 16384 bytes whatever shape the entry claims.
    const struct { uint16_t width, height; } shapes[] = {{256, 64}, {128, 128}, {16384, 1}, {256, 80}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        // Each shape starts with fresh video, cvars and fades. The fixture's own SetUp is matched
        // by the first of these TearDown calls, and the last SetUp here by the fixture's closing
        // TearDown.
        TearDown();
        SetUp();
        ImageRecipe recipe;
        recipe.lutWidth = shape.width;
        recipe.lutHeight = shape.height;
        Load(recipe);
        DrawLightsTheBaseImage();
        // An assertion inside Load or the drawing helper ends just that helper, so the loop has to
        // ask before going on with the next shape.
        if (HasFatalFailure()) return;
    }
}

void Muck::DrawLightsTheBaseImage() {
    Muck_Start();
    const uint32_t* packed = Video_GetPackedPalette();
    // Widens six bits to eight by repeating the top two bits at the bottom, so 0 stays 0 and 63
    // becomes 255. Palette entry 1 is 21, 28, 35 here, which becomes 85, 113, 142, packed with red
    // highest.
    auto expand = [](uint8_t e) { return static_cast<uint32_t>((e << 2) | (e >> 4)); };
    EXPECT_EQ(packed[1], (expand(s_palette[3]) << 16) | (expand(s_palette[4]) << 8) | expand(s_palette[5]));
    int lit = 0;
    for (int frame = 0; frame < 30; ++frame) {
        Muck_Update(DT);
        uint8_t* before = Video_GetLightBuffer();
        Muck_Draw();
        const uint8_t* light = Video_GetLightBuffer();
        ASSERT_NE(light, before);  // the blur went into the other buffer
        const uint8_t* frame0 = Video_GetFrameBuffer(0);
        lit = 0;
        for (int i = 0; i < 64000; ++i) {
            // The light is the row of a table with 64 rows, so 63 * 256 + 255 = 16383 is its last
            // byte. A larger light would read beyond it.
            ASSERT_LE(light[i], 63);
            ASSERT_EQ(frame0[i], s_lut[light[i] * 256 + s_base[i]]) << i;
            lit += light[i] != 0;
        }
    }
    EXPECT_GT(lit, 100);  // the cloud glows, and the streaks reach outward
}

TEST_F(Muck, SyncEventsShowTheStillAndFadeIt) {
    Load();
    Muck_Start();
    for (int frame = 0; frame < 10; ++frame) {
        Muck_Update(DT);
        Muck_Draw();
    }
    // Both the bytes and the address are kept. Together they show later that drawing the still
    // neither changes the light nor swaps the two buffers.
    std::vector<uint8_t> light(Video_GetLightBuffer(), Video_GetLightBuffer() + 64000);
    uint8_t* lightBuffer = Video_GetLightBuffer();

    Muck_OnSync(0);
    EXPECT_TRUE(Fade_IsActive());
    // A step of no time applies the fade's starting palette without moving it on, which makes the
    // first step visible on its own.
    Video_EndFrame(0.0f);  // the first step of a fade from black: all black
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Video_GetPackedPalette()[i], 0u) << i;
    Muck_Update(DT);
    Muck_Draw();
    // The still is copied as it is: no light table is applied, so the frame equals entry 1 byte
    // for byte.
    EXPECT_EQ(std::memcmp(Video_GetFrameBuffer(0), s_still.data(), 64000), 0);
    EXPECT_EQ(Video_GetLightBuffer(), lightBuffer);
    EXPECT_EQ(std::memcmp(lightBuffer, light.data(), 64000), 0);  // the particles are no longer drawn

    Muck_OnSync(0);
    EXPECT_TRUE(Fade_IsActive());
    Video_EndFrame(0.0f);  // the first step of a fade to black: the full palette
    auto expand = [](uint8_t e) { return static_cast<uint32_t>((e << 2) | (e >> 4)); };
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(Video_GetPackedPalette()[i], (expand(s_palette[i * 3]) << 16) | (expand(s_palette[i * 3 + 1]) << 8) |
                                                   expand(s_palette[i * 3 + 2])) << i;
    }

    // The second event's fade is still pending. It is cleared first, so that an active fade
    // afterwards could only come from the third event.
    Fade_Reset();
    Muck_OnSync(0);  // a third event starts nothing
    EXPECT_FALSE(Fade_IsActive());
    Muck_Draw();
    EXPECT_EQ(std::memcmp(Video_GetFrameBuffer(0), s_still.data(), 64000), 0);
}

// The position the drums are read at, for the light they add.
uint32_t s_at;
uint32_t TestPosition(float* fraction) {
    *fraction = 0.0f;
    return s_at;
}
const ClockSource kTestSource = {TestPosition, nullptr};

// What the script draws around the cloud: the backdrop's window under the light, kept inside
// it; and with no backdrop in the file (or muck_backdrop 0) entry 0 as ever.
TEST_F(Muck, TheBackdropsWindowIsLitWherePannedAndKeptInside) {
    struct Case {
        bool inFile;
        const char* on;
        const char* panX;
        const char* panY;
        int left, top;        // -1: entry 0 is lit
    };
    // The pan is cut to whole pixels, so 10.7 becomes 10, and then held within 0..320 across and
    // 0..200 down, the furthest a 320 x 200 window can move in a 640 x 400 picture. So -5 becomes
    // 0, 900 becomes 200 and 400 becomes 320.
    const Case cases[] = {
        {true, "1", "10.7", "30", 10, 30},    {true, "1", "-5", "900", 0, 200},  {true, "1", "400", "0", 320, 0},
        {true, "0", "10", "10", -1, -1},      {false, "1", "10", "10", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.on) + " " + c.panX + " " + c.panY + (c.inFile ? "" : ", none in the file"));
        TearDown();
        SetUp();
        ImageRecipe recipe;
        recipe.backdrop = c.inFile;
        Load(recipe);
        Cvar_Set("muck_backdrop", c.on);
        Cvar_Set("muck_panX", c.panX);
        Cvar_Set("muck_panY", c.panY);
        Muck_Start();
        for (int frame = 0; frame < 3; ++frame) {
            Muck_Update(DT);
            Muck_Draw();
        }
        const uint8_t* light = Video_GetLightBuffer();
        const uint8_t* frame0 = Video_GetFrameBuffer(0);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const int i = y * 320 + x;
                // Rows of the backdrop are 640 apart while those of the screen are 320. With the
                // window at 10, 30 the top left pixel comes from byte 30 * 640 + 10 = 19210.
                const uint8_t base = c.left < 0 ? s_base[i] : s_backdrop[(c.top + y) * 640 + c.left + x];
                ASSERT_EQ(frame0[i], s_lut[light[i] * 256 + base]) << x << "," << y;
            }
    }
}

// Light added everywhere, and more where the position has a kick or a snare by the drum table,
// never past 63; nothing at all by default.
TEST_F(Muck, AddedLightRisesEverywhereAndOnTheDrumsAtThePosition) {
    Clock_SetSource(&kTestSource);
    Cvar_Set("beat_kicks", "1");    // the bar's first row
    Cvar_Set("beat_snares", "4");   // its third
    auto lightAfter = [&](const char* light, const char* kick, const char* snare, uint32_t at) {
        // A fresh start for each call empties the light buffers, so the result holds one frame of
        // added light and no trail from the call before. It also resets the cvars, so the drum
        // tables have to be set again.
        TearDown();
        SetUp();
        Clock_SetSource(&kTestSource);
        Cvar_Set("beat_kicks", "1");
        Cvar_Set("beat_snares", "4");
        Load();
        Cvar_Set("muck_particleSpawnCount", "0");  // no cloud: the added light alone
        Cvar_Set("muck_light", light);
        Cvar_Set("muck_kickLight", kick);
        Cvar_Set("muck_snareLight", snare);
        // The position must be in place before the frame runs, since the clock source hands out
        // whatever this holds when it is asked.
        s_at = at;
        Muck_Start();
        Muck_Update(DT);
        Muck_Draw();
        const uint8_t* buffer = Video_GetLightBuffer();
        // A copy, because the buffer belongs to the video system, which the next call shuts down.
        return std::vector<uint8_t>(buffer, buffer + 64000);
    };
    const std::vector<uint8_t> none = lightAfter("0", "0", "0", 0);
    EXPECT_EQ(*std::max_element(none.begin(), none.end()), 0) << "by default the cloud's light alone";
    const std::vector<uint8_t> even = lightAfter("20", "0", "0", 0);
    // A row away from the edges: three quarters of the neighbours' 20 after the blur.
    for (int x = 1; x < 319; ++x) ASSERT_EQ(even[100 * 320 + x], 15) << x;
    // Row 8 is the first row of a bar and row 10 its third, so they meet the kick and the snare
    // set above; row 9 meets neither. On a hit 20 + 20 = 40 is added, and the blur leaves 40 - 40
    // / 4 = 30.
    const std::vector<uint8_t> kick = lightAfter("20", "20", "0", Clock_Pack(0, 8));  // a kick's row
    const std::vector<uint8_t> offKick = lightAfter("20", "20", "0", Clock_Pack(0, 9));
    const std::vector<uint8_t> snare = lightAfter("20", "0", "20", Clock_Pack(0, 10));
    EXPECT_EQ(kick[100 * 320 + 160], 30);
    EXPECT_EQ(offKick[100 * 320 + 160], 15) << "half a row on, the kick's light is gone";
    EXPECT_EQ(snare[100 * 320 + 160], 30);
    // 60 + 60 would be 120, so the sum is held at 63 before the blur, which keeps it a valid row
    // of the light table.
    const std::vector<uint8_t> most = lightAfter("60", "60", "0", Clock_Pack(0, 8));
    EXPECT_EQ(*std::max_element(most.begin(), most.end()), 48) << "never more than 63 before the blur: 63 - 63 / 4";
    // The source outlives the fixture and TearDown does not reset it, so later tests would
    // otherwise keep reading this test's position.
    Clock_SetSource(nullptr);
}

// With muck_titleFlash the still lands lit: its first step is its palette that far toward
// white, and a second later it stands in its own palette.
TEST_F(Muck, TheTitleFlashFallsToItsOwnPalette) {
    Load();
    Cvar_Set("muck_titleFlash", "0.5");
    Muck_Start();
    Muck_Update(DT);
    Muck_Draw();
    Muck_OnSync(0);
    Video_EndFrame(DT);
    auto expand = [](uint32_t e) { return (e << 2) | (e >> 4); };
    auto packed = [&](const uint8_t* p) { return (expand(p[0]) << 16) | (expand(p[1]) << 8) | expand(p[2]); };
    for (int i = 0; i < 256; ++i) {
        uint8_t flash[3];
        // Half of the way from each component to 63, in whole numbers: 21 becomes 21 + 42 / 2 =
        // 42. The halving is done in six bits before the widening, and the other order would round
        // differently.
        for (int k = 0; k < 3; ++k) flash[k] = uint8_t(s_palette[3 * i + k] + (63 - s_palette[3 * i + k]) / 2);
        ASSERT_EQ(Video_GetPackedPalette()[i], packed(flash)) << i;
    }
    // 75 frames are a little over one second, enough to finish the fall with some frames to spare.
    for (int frame = 0; frame < 75; ++frame) Video_EndFrame(DT);
    EXPECT_FALSE(Fade_IsActive());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Video_GetPackedPalette()[i], packed(&s_palette[3 * i])) << i;
}

TEST_F(Muck, UnfitDataFailsTheLoadWithAMessage) {
    struct Case { const char* what; const char* archiveName; bool damaged; ImageRecipe recipe; const char* message; };
    ImageRecipe noEntries;
    noEntries.entry0 = noEntries.entry1 = noEntries.lut = false;
    ImageRecipe onlyOne;
    // Entries are numbered by their place in the file. The table has to go too, or it would move
    // up to place 1 and be found there as a short picture instead of a missing one.
    onlyOne.entry1 = false;
    onlyOne.lut = false;
    ImageRecipe shortBase;
    shortBase.entry0Height = 199;
    ImageRecipe shortStill;
    shortStill.entry1Height = 199;
    ImageRecipe noLut;
    noLut.lut = false;
    ImageRecipe wrongCase;
    // Entry names are matched by exact case, unlike the names of cvars.
    wrongCase.lutName = "Lighting_LUT";
    ImageRecipe shortLut;
    shortLut.lutHeight = 63;
    ImageRecipe shortSquareLut;  // 127 x 128: a byte count that no shape makes a table of
    shortSquareLut.lutWidth = 127;
    shortSquareLut.lutHeight = 128;
    // Sizes are judged by the byte count, width times height: 320 x 199 is 63680, 256 x 63 is
    // 16128 and 127 x 128 is 16256. The file without entries lacks all three, and the message
    // names entry 0, so that one is looked for first.
    const Case cases[] = {
        {"missing", "other.dil", false, ImageRecipe{}, "image: 'data/muck.dil' is not in the archive"},
        {"damaged", "muck.dil", true, ImageRecipe{}, "image: 'data/muck.dil' is damaged"},
        {"no entries", "muck.dil", false, noEntries, "effect: 'data/muck.dil' has no entry 0\n"},
        {"one entry", "muck.dil", false, onlyOne, "effect: 'data/muck.dil' has no entry 1\n"},
        {"short base", "muck.dil", false, shortBase, "effect: 'data/muck.dil' entry 0 has 63680 bytes, 64000 needed\n"},
        {"short still", "muck.dil", false, shortStill, "effect: 'data/muck.dil' entry 1 has 63680 bytes, 64000 needed\n"},
        {"no table", "muck.dil", false, noLut, "effect: 'data/muck.dil' has no entry 'lighting_lut'\n"},
        {"table in other case", "muck.dil", false, wrongCase, "effect: 'data/muck.dil' has no entry 'lighting_lut'\n"},
        {"short table", "muck.dil", false, shortLut,
         "effect: 'data/muck.dil' entry 'lighting_lut' has 16128 bytes, 16384 needed\n"},
        {"short square table", "muck.dil", false, shortSquareLut,
         "effect: 'data/muck.dil' entry 'lighting_lut' has 16256 bytes, 16384 needed\n"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = BuildImage(c.recipe);
        // Half the file keeps its start but loses the data behind it, so it is found in the
        // archive and then rejected as damaged, not reported as missing.
        if (c.damaged) file.resize(file.size() / 2);
        MountArchive(c.archiveName, file);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Muck_Init(1), 0) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        // A search, not a comparison, because the expected texts for the missing and the damaged
        // file are just the start of a line.
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        // A failed load must leave no particle pool behind, and the shutdown that follows must
        // cope with a half-finished load. Without that the next case would not start from an empty
        // state.
        EXPECT_EQ(Muck_GetParticles(), nullptr) << c.what;
        Muck_Shutdown();
        Datafile_Unmount();
    }
}
