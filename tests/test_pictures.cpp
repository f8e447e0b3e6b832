// The generated pictures: the facts the Muck effect relies on, and that they are made the
// same way every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "base/mem.h"
#include "video/image.h"
#include "content/pictures.h"

namespace {

class PicturesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pictures = static_cast<Pictures*>(Mem_Alloc(sizeof(Pictures)));
        Pictures_Build(s_pictures);
    }
    static void TearDownTestSuite() {
        Mem_Free(s_pictures);
        s_pictures = nullptr;
    }
    // Brightness of a palette index, 0 … 1 (mean of the 6-bit components).
    static float Brightness(uint8_t index) {
        const uint8_t* c = s_pictures->palette + 3 * index;
        return float(c[0] + c[1] + c[2]) / (3.0f * 63.0f);
    }
    static float MeanBrightness(const uint8_t* frame) {
        double sum = 0;
        for (int i = 0; i < 64000; ++i) sum += Brightness(frame[i]);
        return float(sum / 64000);
    }
    static Pictures* s_pictures;
};
Pictures* PicturesTest::s_pictures = nullptr;

}  // namespace

TEST_F(PicturesTest, FileHoldsWhatTheEffectTakes) {
    uint32_t size = 0;
    uint8_t* file = Pictures_BuildFile(s_pictures, &size);
    ASSERT_NE(file, nullptr);
    char error[256] = "";
    Image* image = Image_LoadFromMemory(file, size, error, sizeof error);
    Mem_Free(file);
    ASSERT_NE(image, nullptr) << error;
    ASSERT_EQ(image->entryCount, 4);
    EXPECT_STREQ(image->entries[0].name, "background");
    EXPECT_STREQ(image->entries[1].name, "title");
    EXPECT_EQ(image->entries[0].size, 64000u);
    EXPECT_EQ(image->entries[1].size, 64000u);
    EXPECT_EQ(image->entries[0].width, 320);
    EXPECT_EQ(image->entries[0].height, 200);
    const ImageEntry* lut = Image_FindEntry(image, "lighting_lut");
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut, &image->entries[2]);
    EXPECT_EQ(lut->size, 16384u);
    EXPECT_EQ(0, std::memcmp(image->palette, s_pictures->palette, 768));
    EXPECT_EQ(0, std::memcmp(image->entries[0].data, s_pictures->background, 64000));
    EXPECT_EQ(0, std::memcmp(image->entries[1].data, s_pictures->title, 64000));
    EXPECT_EQ(0, std::memcmp(lut->data, s_pictures->lightingLut, 16384));
    // The backdrop to pan over: larger than the screen, and tissue of its own, not the background.
    const ImageEntry* backdrop = Image_FindEntry(image, "backdrop");
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->width, PICTURES_BACKDROP_WIDTH);
    EXPECT_EQ(backdrop->height, PICTURES_BACKDROP_HEIGHT);
    EXPECT_EQ(0, std::memcmp(backdrop->data, s_pictures->backdrop, sizeof s_pictures->backdrop));
    int same = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) same += backdrop->data[y * PICTURES_BACKDROP_WIDTH + x] == s_pictures->background[y * 320 + x];
    EXPECT_LT(same, 64000 / 4);
    Image_Free(image);
}

TEST_F(PicturesTest, BuiltTheSameEveryTime) {
    std::unique_ptr<Pictures> again(new Pictures);
    std::memset(again.get(), 0x5A, sizeof(Pictures));
    Pictures_Build(again.get());
    EXPECT_EQ(0, std::memcmp(again.get(), s_pictures, sizeof(Pictures)));
}

TEST_F(PicturesTest, PaletteIsFourRampsFromBlackToNearWhite) {
    for (int ramp = 0; ramp < PICTURES_RAMPS; ++ramp) {
        SCOPED_TRACE(ramp);
        const uint8_t* black = s_pictures->palette + 3 * (ramp * 64);
        EXPECT_EQ(black[0] + black[1] + black[2], 0);
        for (int level = 1; level < 64; ++level)
            EXPECT_GE(Brightness(uint8_t(ramp * 64 + level)), Brightness(uint8_t(ramp * 64 + level - 1))) << level;
        for (int c = 0; c < 3; ++c) EXPECT_GE(s_pictures->palette[3 * (ramp * 64 + 63) + c], 56);
    }
    for (int i = 0; i < 768; ++i) ASSERT_LE(s_pictures->palette[i], 63) << i;
}

TEST_F(PicturesTest, LightingTableKeepsTheRampAndRisesWithLight) {
    const uint8_t* lut = s_pictures->lightingLut;
    for (int column = 0; column < 256; ++column)
        for (int light = 0; light < 64; ++light) {
            const uint8_t shown = lut[light * 256 + column];
            ASSERT_EQ(shown / 64, column / 64) << "light " << light << " column " << column;
            if (light > 0) {
                ASSERT_GE(shown, lut[(light - 1) * 256 + column]) << "light " << light << " column " << column;
            }
        }
    // Row 0: the surface barely visible; row 63: everything but the blackest burns near white.
    for (int column = 0; column < 256; ++column) {
        EXPECT_LE(Brightness(lut[column]), 0.08f) << column;
        if (column % 64 >= 16) {
            EXPECT_GE(Brightness(lut[63 * 256 + column]), 0.85f) << column;
        }
    }
}

TEST_F(PicturesTest, LightRevealsTheBackground) {
    std::vector<uint8_t> light(64000), frame(64000);
    float previous = -1.0f;
    for (int level : {0, 8, 16, 32, 63}) {
        std::fill(light.begin(), light.end(), uint8_t(level));
        Pictures_Compose(s_pictures, light.data(), frame.data());
        const float mean = MeanBrightness(frame.data());
        EXPECT_GT(mean, previous) << level;
        previous = mean;
        if (level == 0) {
            EXPECT_LT(mean, 0.03f);
        }
        if (level == 63) {
            EXPECT_GT(mean, 0.8f);
        }
    }
    // A blob of light: bright in its middle, dark far from it, and still textured where lit.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const int d2 = (x - 160) * (x - 160) + (y - 100) * (y - 100);
            light[y * 320 + x] = uint8_t(d2 < 40 * 40 ? 40 - int(std::sqrt(float(d2))) : 0);
        }
    Pictures_Compose(s_pictures, light.data(), frame.data());
    std::set<uint8_t> lit;
    for (int y = 90; y < 110; ++y)
        for (int x = 150; x < 170; ++x) lit.insert(frame[y * 320 + x]);
    EXPECT_GE(lit.size(), 20u);
    float middle = 0.0f;
    for (int y = 95; y < 105; ++y)
        for (int x = 155; x < 165; ++x) middle += Brightness(frame[y * 320 + x]) / 100.0f;
    EXPECT_GT(middle, 0.4f);
    EXPECT_LT(Brightness(frame[10 * 320 + 10]), 0.1f);
}

TEST_F(PicturesTest, BackgroundIsARichTexture) {
    uint32_t ramps[PICTURES_RAMPS] = {};
    std::set<uint8_t> values;
    for (int i = 0; i < 64000; ++i) {
        ++ramps[s_pictures->background[i] / 64];
        values.insert(s_pictures->background[i]);
    }
    for (int ramp = 0; ramp < PICTURES_RAMPS; ++ramp) EXPECT_GT(ramps[ramp], 300u) << ramp;
    EXPECT_GT(ramps[PICTURES_RAMP_SILT], 64000u / 3);  // one material leads
    EXPECT_GE(values.size(), 150u);
}

TEST_F(PicturesTest, TitleCardSpellsTheWordInFourLetters) {
    // Letter metal: bright ember. Each letter is one large connected piece of it (a dark seam
    // parts it from the lit veins behind); the veins make only small pieces.
    auto metal = [](int i) {
        const uint8_t p = s_pictures->title[i];
        return p / 64 == PICTURES_RAMP_EMBER && p % 64 >= 24;
    };
    struct Piece {
        int area, left, right, top, bottom;
    };
    std::vector<Piece> letters;
    std::vector<uint8_t> seen(64000, 0);
    std::vector<int> stack;
    for (int start = 0; start < 64000; ++start) {
        if (seen[start] || !metal(start)) continue;
        Piece piece{0, 320, -1, 200, -1};
        seen[start] = 1;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % 320, y = i / 320;
            ++piece.area;
            piece.left = std::min(piece.left, x);
            piece.right = std::max(piece.right, x);
            piece.top = std::min(piece.top, y);
            piece.bottom = std::max(piece.bottom, y);
            const int next[4] = {x > 0 ? i - 1 : -1, x < 319 ? i + 1 : -1, y > 0 ? i - 320 : -1, y < 199 ? i + 320 : -1};
            for (int n : next)
                if (n >= 0 && !seen[n] && metal(n)) {
                    seen[n] = 1;
                    stack.push_back(n);
                }
        }
        if (piece.area >= 1000) letters.push_back(piece);
    }
    ASSERT_EQ(letters.size(), 4u) << "v, o, r, n";
    std::sort(letters.begin(), letters.end(), [](const Piece& a, const Piece& b) { return a.left < b.left; });
    for (size_t i = 0; i < letters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(letters[i].right - letters[i].left, 40);   // large letters
        EXPECT_GE(letters[i].bottom - letters[i].top, 60);
        if (i > 0) {
            EXPECT_GT(letters[i].left, letters[i - 1].right);
        }
        EXPECT_LE(std::abs(letters[i].bottom - letters[0].bottom), 3);  // on one baseline
    }
    // The o is a ring around a counter; the v is open at the top.
    const Piece& o = letters[1];
    EXPECT_FALSE(metal(((o.top + o.bottom) / 2) * 320 + (o.left + o.right) / 2));
    const Piece& v = letters[0];
    EXPECT_FALSE(metal((v.top + 2) * 320 + (v.left + v.right) / 2));
    EXPECT_TRUE(metal((v.bottom - 4) * 320 + (v.left + v.right) / 2));
    // A finished picture: the letters stand out from a dark surround.
    EXPECT_LT(MeanBrightness(s_pictures->title), 0.3f);
    EXPECT_GT(MeanBrightness(s_pictures->title), 0.05f);
}

// Under the word, three centred lines of pale credits in the small font (6 pixels a
// character): "an audiovisual drift in 320 × 200", "code, music and pictures made by its
// own tools", "2026".
TEST_F(PicturesTest, TitleCardCarriesTheCredits) {
    auto text = [](int x, int y) {
        const uint8_t p = s_pictures->title[y * 320 + x];
        return p / 64 == PICTURES_RAMP_BONE && p % 64 >= 40;
    };
    struct Band {
        int top, bottom, left, right, pixels;
    };
    std::vector<Band> bands;
    bool inBand = false;
    for (int y = 135; y < 200; ++y) {
        int left = 320, right = -1, pixels = 0;
        for (int x = 0; x < 320; ++x)
            if (text(x, y)) left = std::min(left, x), right = std::max(right, x), ++pixels;
        if (pixels == 0) {
            inBand = false;
            continue;
        }
        if (!inBand) bands.push_back({y, y, left, right, 0});
        inBand = true;
        Band& band = bands.back();
        band.bottom = y;
        band.left = std::min(band.left, left);
        band.right = std::max(band.right, right);
        band.pixels += pixels;
    }
    ASSERT_EQ(bands.size(), 3u);
    const int characters[3] = {33, 46, 4};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(bands[i].right - bands[i].left + 1, characters[i] * 6 - 1, 2);
        EXPECT_NEAR((bands[i].left + bands[i].right) / 2.0, 159.5, 2.0);
        EXPECT_LE(bands[i].bottom - bands[i].top + 1, 9) << "one line of the 9-row font";
        EXPECT_GE(bands[i].pixels, characters[i] * 6) << "letters, not a rule";
    }
}

// The densest light is hot but never pure white, and it lifts even the darkest pores, so a
// lit patch has no black specks in it.
TEST_F(PicturesTest, FullLightIsHotButNeverPureWhite) {
    for (int i = 0; i < 16384; ++i) {
        const uint8_t* c = s_pictures->palette + 3 * s_pictures->lightingLut[i];
        ASSERT_FALSE(c[0] == 63 && c[1] == 63 && c[2] == 63) << "light " << i / 256 << " column " << i % 256;
    }
    for (int column = 0; column < 256; ++column)
        EXPECT_GE(Brightness(s_pictures->lightingLut[63 * 256 + column]), 0.15f) << column;
}

TEST_F(PicturesTest, IconIsTheTitlesFirstLetterAtEverySize) {
    for (const int32_t side : kPicturesIconSides) {
        std::vector<uint8_t> icon(size_t(side) * side);
        Pictures_BuildIcon(s_pictures, side, icon.data());
        // Positions in 64ths of the side, so that every size is asked the same.
        auto metal = [&](int x, int y) {
            return icon[size_t(y * side / 64) * side + x * side / 64] / PICTURES_LEVELS == PICTURES_RAMP_EMBER;
        };
        // A "v": two arms at the top with the surface between them, one point at the foot.
        struct Case {
            int x, y;
            bool letter;
        } cases[] = {{18, 16, true}, {32, 16, false}, {46, 16, true}, {32, 52, true}, {8, 52, false}, {56, 52, false}};
        for (const Case& c : cases) EXPECT_EQ(metal(c.x, c.y), c.letter) << side << " px: " << c.x << ", " << c.y;
        int letter = 0;
        for (int i = 0; i < side * side; ++i) letter += icon[size_t(i)] / PICTURES_LEVELS == PICTURES_RAMP_EMBER;
        EXPECT_GT(letter, side * side / 4) << side << " px: the letter fills the icon";
        EXPECT_LT(letter, side * side * 3 / 4) << side;
    }
}
