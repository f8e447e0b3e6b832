// The loading display, on the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/quarn.h"
#include "video/fade.h"
#include "video/progress.h"
#include "video/video.h"

namespace {

struct Shown {
    std::vector<std::vector<uint32_t>> frames;
};

void Record(const uint32_t* pixels, int32_t width, int32_t height, void* user) {
    static_cast<Shown*>(user)->frames.emplace_back(pixels, pixels + width * height);
}

std::vector<uint32_t> s_sleeps;
void NoteSleep(uint32_t ms) { s_sleeps.push_back(ms); }

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        Display_SetVirtualClock(true);
        ASSERT_EQ(Video_Init(1, 0, 1), 1);
        Fade_Reset();
        Progress_Reset();
        Display_GetWindow().SetFrameSink(Record, &shown);
        s_sleeps.clear();
        Display_SetSleepObserver(NoteSleep);
    }
    void TearDown() override {
        Display_SetSleepObserver(nullptr);
        Display_GetWindow().SetFrameSink(nullptr, nullptr);
        Video_Shutdown();
        Display_SetVirtualClock(false);
    }
    // Which pixels of frame buffer 0 are lit (value 1), as a set of (x, y).
    static int Pixel(int x, int y) { return Video_GetFrameBuffer(0)[y * 320 + x]; }
    Shown shown;
};

TEST_F(Progress, BeginShowsTheEmptyOutline) {
    Progress_Begin(15);
    int lit = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool outline = (x >= 60 && x <= 259 && (y == 80 || y == 119)) ||
                                 (y >= 80 && y <= 119 && (x == 60 || x == 259));
            EXPECT_EQ(Pixel(x, y), outline ? 1 : 0) << x << "," << y;
            lit += Pixel(x, y);
        }
    EXPECT_EQ(lit, 2 * 200 + 2 * 38);
    ASSERT_EQ(shown.frames.size(), 1u);
    EXPECT_EQ(shown.frames[0][80 * 320 + 60], 0xFFFFFFu);  // white through palette entry 1
    EXPECT_EQ(shown.frames[0][0], 0u);
}

TEST_F(Progress, FirstStepFillsFourteenColumnsAfterSleeping) {
    Progress_Begin(15);
    Progress_Step();
    ASSERT_EQ(s_sleeps.size(), 1u);
    EXPECT_EQ(s_sleeps[0], 50u);
    for (int x = 60; x < 80; ++x) EXPECT_EQ(Pixel(x, 100), x <= 73 ? 1 : 0) << x;
}

TEST_F(Progress, BarOfOnePixel) {
    Progress_Begin(15);
    Progress_DrawBar(1, 1);
    int lit = 0;
    for (int i = 0; i < 64000; ++i) lit += Video_GetFrameBuffer(0)[i];
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(Pixel(159, 99), 1);
}

TEST_F(Progress, LastStepCollapsesFadesAndClears) {
    Progress_Begin(3);
    Progress_Step();
    Progress_Step();
    const size_t before = shown.frames.size();
    Progress_Step();
    EXPECT_EQ(Progress_GetDone(), 3);
    // 0.15 s per phase at 70 frames per second: at least ten collapse frames and the shrink.
    EXPECT_GT(shown.frames.size(), before + 20);
    const uint32_t last = Video_GetPackedPalette()[1];
    EXPECT_EQ(last, 0u);  // entry 1 ends black
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(Video_GetFrameBuffer(0)[i], 0);
    // The collapse frames shrink in height: the first one after the full bar is a solid block.
    const std::vector<uint32_t>& collapse = shown.frames[before + 1];
    EXPECT_EQ(collapse[100 * 320 + 160], 0xFFFFFFu);
}

TEST_F(Progress, StepsBeyondTheTotalStayAtTheTotal) {
    Progress_Begin(0);
    Progress_Step();
    EXPECT_EQ(Progress_GetDone(), 0);
    Progress_Begin(1);
    Progress_Step();
    Progress_Step();
    EXPECT_EQ(Progress_GetDone(), 1);
}

}  // namespace
