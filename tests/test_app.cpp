// Start-up options, the frame limiter, the key check and the maths services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "app/app.h"
#include "app/key.h"
#include "app/limiter.h"
#include "app/maths.h"
#include "effects/particles.h"
#include "quarn/quarn.h"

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
    EXPECT_STREQ(Parse({"-capture"}).capture, "") << "no PATH is refused, not a real-time run";
}

// The editor's address is optional: what follows "-rocket" is one unless it is an option or a
// console line.
TEST(AppOptions, TheEditorsAddressIsTheNextEntryUnlessItIsAnOption) {
    const struct {
        std::vector<const char*> args;
        const char* rocket;
    } cases[] = {
        {{}, nullptr},
        {{"-rocket"}, ""},
        {{"-rocket", "studio:1400"}, "studio:1400"},
        {{"-rocket", "-nosound"}, ""},
        {{"-rocket", "+set", "muck_minRadius", "1"}, ""},
    };
    for (const auto& c : cases) {
        const AppOptions o = Parse(c.args);
        if (!c.rocket)
            EXPECT_EQ(o.rocket, nullptr);
        else
            EXPECT_STREQ(o.rocket, c.rocket);
    }
}

// The capture's own options, as the film's settings; what cannot be read is an error to say.
TEST(AppOptions, CaptureOptionsBecomeTheFilmsSettings) {
    struct Case {
        std::vector<const char*> args;
        int rate, width, height, scale;
        CapturePreset preset;
        bool noLoading, from, to;
        int fromOrder, fromRow, toOrder, toRow;
        long long frames;
        bool error;
    } cases[] = {
        {{}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, false, false, 0, 0, 0, 0, -1, false},
        {{"-rate", "60", "-size", "1920x1080"}, 60, 1920, 1080, 2, CAPTURE_PRESET_NONE, false, false, false, 0, 0, 0, 0, -1, false},
        {{"-rate", "x"}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, false, false, 0, 0, 0, 0, -1, true},
        {{"-size", "1920"}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, false, false, 0, 0, 0, 0, -1, true},
        {{"-size", "1920x1080p"}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, false, false, 0, 0, 0, 0, -1, true},
        {{"-size", "-2x100"}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, false, false, 0, 0, 0, 0, -1, true},
        {{"-from", "1", "0", "-to", "1", "16", "-frames", "9"}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, true, true, 1, 0, 1, 16, 9, false},
        {{"-from", "1"}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, true, false, 0, 0, 0, 0, -1, true},
        {{"-to", "1", "65536"}, 0, 0, 0, 2, CAPTURE_PRESET_NONE, false, false, true, 0, 0, 0, 0, -1, true},
        {{"-noloading", "-upload"}, 0, 0, 0, 2, CAPTURE_PRESET_UPLOAD, true, false, false, 0, 0, 0, 0, -1, false},
        {{"-archive"}, 0, 0, 0, 1, CAPTURE_PRESET_ARCHIVE, false, false, false, 0, 0, 0, 0, -1, false},  // its own pixels
        {{"-archive", "-scale", "3"}, 0, 0, 0, 3, CAPTURE_PRESET_ARCHIVE, false, false, false, 0, 0, 0, 0, -1, false},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const char* a : c.args) args += std::string(a) + " ";
        SCOPED_TRACE(args);
        const AppOptions o = Parse(c.args);
        const CaptureSettings& f = o.film;
        EXPECT_EQ(f.rate, c.rate);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.scale, c.scale);
        EXPECT_EQ(f.preset, c.preset);
        EXPECT_EQ(f.noLoading, c.noLoading);
        EXPECT_EQ(f.from, c.from);
        EXPECT_EQ(f.to, c.to);
        if (!c.error) {
            EXPECT_EQ(f.fromOrder, c.fromOrder);
            EXPECT_EQ(f.fromRow, c.fromRow);
            EXPECT_EQ(f.toOrder, c.toOrder);
            EXPECT_EQ(f.toRow, c.toRow);
        }
        EXPECT_EQ(f.maxFrames, c.frames);
        EXPECT_EQ(o.filmError[0] != 0, c.error) << o.filmError;
    }
}

// Our own numbers are read whole or refused with their text: a leading number followed by more,
// a blank, a sign, a fraction or a number past the range is not quietly taken for another.
TEST(AppOptions, NumbersAreReadWholeOrRefusedWithTheirText) {
    const struct {
        std::vector<const char*> args;
        const char* said;  // in the error; null: read
        long long frames;
        int rate;
    } cases[] = {
        {{"-rate", "60"}, nullptr, -1, 60},
        {{"-rate", "240"}, nullptr, -1, 240},
        {{"-rate", "60abc"}, "-rate '60abc'", -1, 0},
        {{"-rate", "60.9"}, "-rate '60.9'", -1, 0},
        {{"-rate", "1e400"}, "-rate '1e400'", -1, 0},
        {{"-rate", "2147483648"}, "-rate '2147483648'", -1, 0},
        {{"-rate", "0"}, "-rate '0'", -1, 0},
        {{"-rate", "+60"}, "-rate '+60'", -1, 0},
        {{"-rate"}, "-rate takes a whole number", -1, 0},
        {{"-size", " 640x400"}, "-size ' 640x400'", -1, 0},
        {{"-size", "640x400 "}, "-size '640x400 '", -1, 0},
        {{"-size", "640x+400"}, "-size '640x+400'", -1, 0},
        {{"-from", "1", "0x"}, "-from '1 0x'", -1, 0},
        {{"-from", " 1", "0"}, "-from ' 1 0'", -1, 0},
        {{"-to", "1", "1.5"}, "-to '1 1.5'", -1, 0},
        {{"-frames", "0"}, nullptr, 0, 0},
        {{"-frames", "12"}, nullptr, 12, 0},
        {{"-frames", "nan"}, "-frames 'nan'", -1, 0},
        {{"-frames", "5x"}, "-frames '5x'", -1, 0},
        {{"-frames", "-3"}, "-frames '-3'", -1, 0},
        {{"-frames", "99999999999999999999"}, "-frames '99999999999999999999'", -1, 0},
        {{"-frames", "\x9b" "2J"}, "-frames '\\x9B2J'", -1, 0},  // shown escaped, never raw
    };
    for (const auto& c : cases) {
        std::string args;
        for (const char* a : c.args) args += std::string(a) + " ";
        SCOPED_TRACE(args);
        const AppOptions o = Parse(c.args);
        const std::string error = std::string(o.filmError) + o.error;
        if (!c.said) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
        }
        EXPECT_EQ(o.maxFrames, c.frames);
        EXPECT_EQ(o.film.rate, c.rate);
    }
    EXPECT_EQ(Parse({"-scale", "3x"}).scale, 3) << "-scale keeps the command line's leading-integer rule";
}

TEST(FrameLimiter, WaitsForTheNextMarkOfOneFixedGrid) {
    // Marks at floor(k × 10^9 / 70) ns: 14285714, 28571428, 42857142, …, one second exactly at k = 70.
    struct Case {
        int64_t now, mark;
    } cases[] = {
        {0, 14285714},                  // at a mark: the next one, never the same
        {1, 14285714},
        {14285713, 14285714},
        {14285714, 28571428},
        {14285715, 28571428},
        {20000000, 28571428},           // a short pass sleeps the rest of the period
        {50000000, 57142857},           // ran 2.5 periods late: the next mark after now, no burst
        {985714285, 1000000000},
        {1000000000, 1014285714},
        {int64_t(86400) * 365 * 1000000000 * 200 + 5, int64_t(86400) * 365 * 1000000000 * 200 + 14285714},  // no overflow after 200 years
    };
    for (const Case& c : cases) EXPECT_EQ(Limiter_NextMark(c.now), c.mark) << c.now;
    for (int64_t k = 0; k < 1000; ++k) {
        EXPECT_EQ(Display_TickTime(k), k * 1000000000 / 70) << k;
        EXPECT_EQ(Limiter_NextMark(k * 1000000000 / 70), (k + 1) * 1000000000 / 70) << k;
    }
}

TEST(FrameLimiter, KeepsTheGridWhileOnTimeAndStartsItAgainAfterAnOverrun) {
    // One wait after the other, each at the steady time given: the time it sleeps until.
    struct Step {
        int64_t now, until;
        const char* what;
    } steps[] = {
        {0, 14285714, "a fresh grid: the first tick after now"},
        {20000000, 28571428, "on time: the grid's next mark"},
        {28571428, 42857142, "no work at all: the next mark, a period on"},
        {60000000, 60000000, "past its mark (57142857): no sleep"},
        {61000000, 74285714, "the grid from the overrun: a period after it"},
        {88571428, 88571428, "right at its mark: on time, the grid kept"},
        {102857143, 102857143, "past its mark by a nanosecond: no sleep"},
        {102857143, 117142857, "then a period after that"},
        {1000, 14285714, "the clock started again (a new window): a fresh grid"},
    };
    LimiterGrid grid = {};
    for (const Step& s : steps) EXPECT_EQ(Limiter_Advance(&grid, s.now), s.until) << s.what;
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
    Math_Shutdown();
    Math_Init();  // the table comes back after a shutdown
    EXPECT_FLOAT_EQ(Math_SinCosTable()[1], 1.0f);
    Math_Shutdown();
}

TEST(Maths, TruncateTowardZeroAndOutOfRangeAsTheProcessorDoes) {
    struct Case {
        float value;
        int32_t truncated;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {2.9f, 2},
        {-2.9f, -2},
        {0.999999f, 0},
        {-0.999999f, 0},
        {16777217.0f, 16777216},                    // the float nearest to it
        {2147483520.0f, 2147483520},                // the largest float below 2^31
        {-2147483648.0f, INT32_MIN},                // -2^31 itself fits
        {2147483648.0f, INT32_MIN},                 // 2^31 does not
        {-2147483904.0f, INT32_MIN},                // the float below -2^31
        {1e30f, INT32_MIN},
        {-1e30f, INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MIN},
        {-std::numeric_limits<float>::infinity(), INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
    };
    for (const Case& c : cases) {
        volatile float v = c.value;  // converted at run time, not folded
        EXPECT_EQ(Math_Truncate(v), c.truncated) << c.value;
    }
}

// FNV-1a over bytes: a bit-exact fingerprint.
uint64_t Fingerprint(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The table and the particle rotations are what make a capture byte-identical on Linux, win32
// and win64; one differing bit anywhere changes frames. These fingerprints were taken on Linux.
TEST(Maths, TableAndRotationsAreTheSameBitsOnEveryPlatform) {
    Math_Init();
    EXPECT_EQ(Fingerprint(Math_SinCosTable(), 8192 * 2 * sizeof(float)), 0x677d15f750c961efull);
    uint64_t rotations = 1469598103934665603ull;
    const float zero[3] = {0, 0, 0};
    for (float a = -720.0f; a <= 720.0f; a += 3.7f) {
        const float angles[3] = {a, a * 0.5f + 11.0f, a * -1.25f};
        Transform t;
        Transform_Set(&t, angles, zero);
        rotations = Fingerprint(t.rotation, sizeof t.rotation, rotations);
    }
    EXPECT_EQ(rotations, 0x232838bab01005b1ull);
    Math_Shutdown();
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Maths, InitSetsTheX87ControlWord) {
    Math_SetStartupMode();
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    EXPECT_EQ(cw & 0x0F00, 0x0300) << "extended precision, round to nearest";
    Math_Init();
    asm volatile("fnstcw %0" : "=m"(cw));
    EXPECT_EQ(cw & 0x0F3F, 0x0C3F) << "single precision, toward zero, every exception masked";
    Math_Shutdown();
    Math_SetStartupMode();
}
#endif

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
