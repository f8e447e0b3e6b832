// The per-frame video step and the palette fades, counted in window updates on the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/quarn.h"
#include "video/fade.h"
#include "video/video.h"

namespace {

uint32_t Packed(uint32_t r, uint32_t g, uint32_t b) {
    return (r << 2 | r >> 4) << 16 | (g << 2 | g >> 4) << 8 | (b << 2 | b >> 4);
}

void KeepFirstPixel(const uint32_t* pixels, int32_t, int32_t, void* user) {
    static_cast<std::vector<uint32_t>*>(user)->push_back(pixels[0]);
}

// Frame 0 is all palette index 20; every frame shown is recorded by its first pixel.
class Fade : public ::testing::Test {
protected:
    void SetUp() override {
        Display_SetVirtualClock(true);
        Display_GetWindow().SetFrameSink(KeepFirstPixel, &shown);
        ASSERT_EQ(Video_Init(1, 0, 1), 1);
        Fade_Reset();
        for (int i = 0; i < 256; ++i) {
            palette[3 * i] = 63;
            palette[3 * i + 1] = 32;
            palette[3 * i + 2] = 1;
        }
        Video_FillWords(Video_GetFrameBuffer(0), 0x14141414u, 16000);
        shown.clear();
    }
    void TearDown() override {
        Fade_Reset();
        Video_Shutdown();
        Display_GetWindow().SetFrameSink(nullptr, nullptr);
        Display_SetVirtualClock(false);
    }
    static uint32_t Entry(int index) { return Video_GetPackedPalette()[index]; }
    // The palette entry a fade gives for the components 63, 32, 1 scaled by f.
    static uint32_t Faded(float f) {
        return Packed(static_cast<uint32_t>(63.0f * f), static_cast<uint32_t>(32.0f * f),
                      static_cast<uint32_t>(1.0f * f));
    }
    uint8_t palette[768];
    std::vector<uint32_t> shown;
};

TEST_F(Fade, FromBlackStepsToThePaletteAndEnds) {
    Fade_FromBlack(1.0f, palette);
    const uint32_t reds[] = {0, 15, 31, 47, 63};  // t = 0, 0.25, 0.5, 0.75, 1
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        Video_EndFrame(0.25f);
        EXPECT_EQ(Entry(20) >> 16, reds[step] << 2 | reds[step] >> 4);
        EXPECT_EQ(Entry(255), Entry(0));  // every entry, firstIndex plays no part
        EXPECT_EQ(Fade_IsActive(), step < 4);
    }
    EXPECT_EQ(Entry(20), Packed(63, 32, 1));  // exactly the palette at t = 1
    EXPECT_EQ(shown.size(), 10u);             // two window updates per fading frame

    Video_EndFrame(0.25f);  // idle again: one update, the palette stays
    EXPECT_EQ(shown.size(), 11u);
    EXPECT_EQ(Entry(20), Packed(63, 32, 1));
}

TEST_F(Fade, ToBlackLeavesTheEntriesBelowFirstIndex) {
    for (int i = 0; i < 16; ++i) Video_SetPaletteEntry(static_cast<uint8_t>(i), 5, 6, 7);
    Fade_ToBlack(1.0f, palette, 16);
    Video_EndFrame(0.5f);
    EXPECT_EQ(Entry(20), Packed(63, 32, 1));  // t = 0 sets the palette itself
    Video_EndFrame(0.5f);
    EXPECT_EQ(Entry(20), Packed(31, 16, 0));  // t = 0.5
    Video_EndFrame(0.5f);
    EXPECT_FALSE(Fade_IsActive());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(Entry(i), i < 16 ? Packed(5, 6, 7) : 0u) << i;
}

TEST_F(Fade, NewFadeReplacesTheRunningOne) {
    Fade_FromBlack(1.0f, palette);
    for (int i = 0; i < 3; ++i) Video_EndFrame(0.25f);  // last step at t = 0.5
    EXPECT_EQ(Entry(20), Faded(0.5f));
    Fade_ToBlack(1.0f, palette, 0);
    shown.clear();
    Video_EndFrame(0.25f);
    // The half-faded palette is shown first, then the full one (t = 0 of the fade to black).
    EXPECT_EQ(shown, (std::vector<uint32_t>{Faded(0.5f), Packed(63, 32, 1)}));
    Video_EndFrame(0.25f);
    EXPECT_EQ(Entry(20), Faded(0.75f));
}

TEST_F(Fade, ZeroStepRepeatsTheStepAndStillPresentsTwice) {
    Fade_FromBlack(1.0f, palette);
    Video_EndFrame(0.25f);  // t = 0
    Video_EndFrame(0.0f);   // t = 0.25
    Video_EndFrame(0.0f);   // t = 0.25 again: remaining did not move
    EXPECT_EQ(Entry(20), Faded(0.25f));
    EXPECT_EQ(shown.size(), 6u);
    EXPECT_TRUE(Fade_IsActive());
    Video_EndFrame(0.75f);  // t = 0.25 a third time; now nothing remains
    Video_EndFrame(0.0f);   // t = 1, the last step
    EXPECT_EQ(Entry(20), Packed(63, 32, 1));
    EXPECT_FALSE(Fade_IsActive());
}

TEST_F(Fade, WithoutAFadeEachFrameIsOneWindowUpdate) {
    for (int i = 0; i < 3; ++i) Video_EndFrame(0.1f);
    EXPECT_EQ(shown.size(), 3u);

    Fade_FromBlack(1.0f, palette);
    Fade_Reset();  // no fade any more
    EXPECT_FALSE(Fade_IsActive());
    Video_EndFrame(0.1f);
    EXPECT_EQ(shown.size(), 4u);
}

TEST_F(Fade, KeyDownSeenByTheFirstOfTwoUpdatesIsLost) {
    Fade_FromBlack(1.0f, palette);
    Display_GetWindow().QueueKey(Quarn::VKEY_ESCAPE, true);
    Video_EndFrame(0.25f);  // the second update already copied the key into the snapshot
    EXPECT_FALSE(Display_HasKeyGoneDown(Quarn::KEY_ESCAPE));
    Display_GetWindow().QueueKey(Quarn::VKEY_ESCAPE, false);
    Video_EndFrame(0.25f);
}


}  // namespace

TEST_F(Fade, BetweenMovesFromOnePaletteToTheOtherAndEndsOnIt) {
    uint8_t from[768];
    for (int i = 0; i < 768; ++i) from[i] = 0;
    for (int i = 0; i < 256; ++i) from[3 * i + 2] = 41;  // blue 41 to palette's 1
    Fade_Between(1.0f, from, palette);
    const uint32_t reds[] = {0, 16, 32, 47, 63};  // t = 0, 0.25, 0.5, 0.75, 1, rounded
    const uint32_t blues[] = {41, 31, 21, 11, 1};
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        Video_EndFrame(0.25f);
        EXPECT_EQ(Entry(20) >> 16, reds[step] << 2 | reds[step] >> 4);
        EXPECT_EQ(Entry(20) & 255, blues[step] << 2 | blues[step] >> 4);
        EXPECT_EQ(Fade_IsActive(), step < 4);
    }
    EXPECT_EQ(Entry(255), Packed(63, 32, 1));
}
