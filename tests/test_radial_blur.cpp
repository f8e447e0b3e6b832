// The radial blur: the passes, their order, and the fast factor-2 path against a plain version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "effects/radial_blur.h"

namespace {

enum { W = 320, H = 200, N = W * H };

// A frame with a guard row above and below, as the light buffers have.
struct Frame {
    Frame() : bytes((H + 2) * W, 0xA5) {}
    uint8_t* pixels() { return bytes.data() + W; }
    uint8_t& at(int x, int y) { return pixels()[y * W + x]; }
    bool GuardsIntact() const {
        for (int i = 0; i < W; ++i)
            if (bytes[i] != 0xA5 || bytes[(H + 1) * W + i] != 0xA5) return false;
        return true;
    }
    std::vector<uint8_t> bytes;
};

void FillRandom(uint8_t* pixels, uint32_t seed, int maxValue) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, maxValue);
    for (int i = 0; i < N; ++i) pixels[i] = static_cast<uint8_t>(value(rng));
}

// The blur as written down: table from the formula, four passes pixel by pixel.
void ReferenceBlur(uint8_t* buffer, float factor) {
    std::vector<uint32_t> table(N);
    const float k = 1.0f / factor;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // A source off the screen (a factor below 1) is its nearest pixel on it.
            const int sx = std::clamp(static_cast<int>(static_cast<float>(160 - x) * k + static_cast<float>(x)), 0, W - 1);
            const int sy = std::clamp(static_cast<int>(static_cast<float>(100 - y) * k + static_cast<float>(y)), 0, H - 1);
            table[y * W + x] = static_cast<uint32_t>(sy * W + sx);
        }
    auto visit = [&](int x, int y) {
        const int p = y * W + x;
        buffer[p] = static_cast<uint8_t>((buffer[table[p]] + buffer[p]) >> 1);
    };
    for (int y = 99; y >= 1; --y)
        for (int x = 160; x <= 319; ++x) visit(x, y);
    for (int y = 99; y >= 1; --y)
        for (int x = 159; x >= 0; --x) visit(x, y);
    for (int y = 100; y <= 198; ++y)
        for (int x = 159; x >= 0; --x) visit(x, y);
    for (int y = 100; y <= 198; ++y)
        for (int x = 160; x <= 319; ++x) visit(x, y);
}

}  // namespace

TEST(RadialBlur, MatchesThePlainPassesOnRandomData) {
    // Factor 2 takes the fast path; the others the table-driven one.
    for (float factor : {2.0f, 1.0f, 1.5f, 3.0f, 7.25f}) {
        RadialBlur_BuildTable(factor);
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            Frame frame;
            FillRandom(frame.pixels(), seed, seed == 4 ? 70 : 255);
            std::vector<uint8_t> expected(frame.pixels(), frame.pixels() + N);
            ReferenceBlur(expected.data(), factor);
            // Several frames in a row, as the effect applies it.
            for (int pass = 0; pass < 3; ++pass) {
                if (pass > 0) ReferenceBlur(expected.data(), factor);
                RadialBlur_Apply(frame.pixels());
                ASSERT_EQ(std::memcmp(frame.pixels(), expected.data(), N), 0)
                    << "factor " << factor << " seed " << seed << " application " << pass;
            }
            EXPECT_TRUE(frame.GuardsIntact());
        }
    }
}

TEST(RadialBlur, LeavesRowsZeroAndLastAlone) {
    RadialBlur_BuildTable(2.0f);
    Frame frame;
    FillRandom(frame.pixels(), 7, 255);
    std::vector<uint8_t> before(frame.pixels(), frame.pixels() + N);
    RadialBlur_Apply(frame.pixels());
    EXPECT_EQ(std::memcmp(frame.pixels(), before.data(), W), 0);
    EXPECT_EQ(std::memcmp(frame.pixels() + 199 * W, before.data() + 199 * W, W), 0);
    EXPECT_TRUE(frame.GuardsIntact());
}

TEST(RadialBlur, CentreAndCornerPixels) {
    RadialBlur_BuildTable(2.0f);
    Frame frame;
    FillRandom(frame.pixels(), 11, 255);
    const uint8_t centre = frame.at(160, 100), corner = frame.at(0, 0), belowCorner = frame.at(0, 1);
    RadialBlur_Apply(frame.pixels());
    EXPECT_EQ(frame.at(160, 100), centre);  // its own source
    EXPECT_EQ(frame.at(0, 0), corner);      // never visited
    // (80, 50) is visited before (0, 1) in the same pass, so its new value is the one read.
    EXPECT_EQ(frame.at(0, 1), (belowCorner + frame.at(80, 50)) >> 1);
}

TEST(RadialBlur, UniformBufferIsUnchanged) {
    RadialBlur_BuildTable(2.0f);
    for (int value : {0, 1, 63, 200, 255}) {
        Frame frame;
        std::memset(frame.pixels(), value, N);
        RadialBlur_Apply(frame.pixels());
        for (int i = 0; i < N; ++i) ASSERT_EQ(frame.pixels()[i], value) << "value " << value << " at " << i;
    }
}

TEST(RadialBlur, AveragesWithTheSourceTruncating) {
    RadialBlur_BuildTable(2.0f);
    Frame frame;
    std::memset(frame.pixels(), 0, N);
    frame.at(160, 100) = 100;  // its own source: stays 100
    frame.at(161, 100) = 200;  // source (160, 100)
    frame.at(159, 99) = 9;     // its own source
    frame.at(158, 99) = 0;     // source (159, 99): (0 + 9) / 2 truncated
    RadialBlur_Apply(frame.pixels());
    EXPECT_EQ(frame.at(161, 100), 150);
    EXPECT_EQ(frame.at(160, 100), 100);
    EXPECT_EQ(frame.at(158, 99), 4);
    EXPECT_EQ(frame.at(159, 99), 9);
}

TEST(RadialBlur, FactorsBelowOneStayInsideTheBuffer) {
    for (float factor : {0.5f, 0.0f, -2.0f}) {
        RadialBlur_BuildTable(factor);
        Frame frame;
        FillRandom(frame.pixels(), 3, 255);
        std::vector<uint8_t> before(frame.pixels(), frame.pixels() + N);
        RadialBlur_Apply(frame.pixels());
        EXPECT_TRUE(frame.GuardsIntact()) << "factor " << factor;
        EXPECT_EQ(std::memcmp(frame.pixels(), before.data(), W), 0) << "factor " << factor;
        if (factor != 0.0f) {  // a factor of 0 has no number to compare with
            ReferenceBlur(before.data(), factor);
            EXPECT_EQ(std::memcmp(frame.pixels(), before.data(), N), 0) << "factor " << factor;
        }
    }
    RadialBlur_BuildTable(2.0f);
}
