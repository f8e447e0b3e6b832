// Start-up options, the frame limiter, the key check and the maths services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "app/key.h"
#include "app/maths.h"

namespace {

AppOptions Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vorn");
    return App_ParseOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()));
}

TEST(AppOptions, ScaleFullscreenAndOurOwnOptions) {
    struct Case {
        std::vector<const char*> args;
        bool fullscreen;
        int scale;
        long long frames;
    } cases[] = {
        {{}, false, 2, -1},
        {{"-scale", "3", "-scale", "1"}, false, 1, -1},
        {{"-scale"}, false, 2, -1},
        {{"-scale", "-fullscreen"}, false, 0, -1},  // the entry after -scale is only a value
        {{"-FULLSCREEN"}, false, 2, -1},
        {{"-fullscreen", "-scale", "3"}, true, 3, -1},
        {{"-scale", " +4x"}, false, 4, -1},
        {{"-frames", "5", "-nosound"}, false, 2, 5},
    };
    for (const Case& c : cases) {
        const AppOptions o = Parse(c.args);
        EXPECT_EQ(o.fullscreen, c.fullscreen);
        EXPECT_EQ(o.scale, c.scale);
        EXPECT_EQ(o.maxFrames, c.frames);
    }
    EXPECT_STREQ(Parse({"-capture", "out.mp4"}).capture, "out.mp4");
    EXPECT_EQ(Parse({}).capture, nullptr);
}

TEST(FrameLimiter, SleepsWhatIsLeftOfTheFramePeriod) {
    struct Case {
        float dt;
        uint32_t ms;
    } cases[] = {{0.0f, 14}, {0.010f, 4}, {0.0005f, 13}, {0.02f, 0}, {0.014285714f, 0}, {0.005f, 9}};
    for (const Case& c : cases) EXPECT_EQ(App_LimiterSleepMs(c.dt), c.ms) << c.dt;
}

TEST(KeyCheck, CodesOutsideTheTableAreNeverDown) {
    // Code 2 is not in the table, so the window is not even asked.
    EXPECT_FALSE(Key_HasGoneDown(2));
    EXPECT_FALSE(Key_HasGoneDown(0));
}

TEST(Maths, SineTableAndTruncation) {
    Math_Init();
    const float* table = Math_SinCosTable();
    EXPECT_FLOAT_EQ(table[0], 0.0f);
    EXPECT_FLOAT_EQ(table[1], 1.0f);
    EXPECT_NEAR(table[2048 * 2], 1.0f, 1e-6);
    EXPECT_NEAR(table[2048 * 2 + 1], 0.0f, 1e-6);
    EXPECT_NEAR(table[4096 * 2 + 1], -1.0f, 1e-6);
    EXPECT_NEAR(table[6144 * 2], -1.0f, 1e-6);
    EXPECT_EQ(Math_TableSin(8192), table[0]);
    EXPECT_EQ(Math_TableSin(-1), table[8191 * 2]);
    volatile float a = 2.9f, b = -2.9f;
    EXPECT_EQ(static_cast<int>(a), 2);
    EXPECT_EQ(static_cast<int>(b), -2);
    Math_Shutdown();
    Math_Init();  // the table comes back after a shutdown
    EXPECT_FLOAT_EQ(Math_SinCosTable()[1], 1.0f);
    Math_Shutdown();
}

TEST(Maths, RandomSequenceFromSeedZero) {
    Random_Seed(0);
    EXPECT_EQ(Random_Unit(), 38.0f * (1.0f / 32767.0f));
    EXPECT_EQ(Random_GetSeed(), 2531011u);
    EXPECT_EQ(Random_Unit(), 7719.0f * (1.0f / 32767.0f));
    EXPECT_EQ(Random_GetSeed(), 505908858u);
    float lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 100000; ++i) {
        const float u = Random_Unit();
        lo = std::fmin(lo, u);
        hi = std::fmax(hi, u);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
}

}  // namespace
