// The loading display, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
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

// The bar of frame buffer 0 as each frame is shown: its box, and palette entry 1 with it.
struct Bar {
    int width, height;
    uint32_t colour;
};
std::vector<Bar> s_bars;
void RecordBar(const uint32_t*, int32_t, int32_t, void*) {
    const uint8_t* frame = Video_GetFrameBuffer(0);
    int left = 320, right = -1, top = 200, bottom = -1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (frame[y * 320 + x]) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    s_bars.push_back({right - left + 1, bottom - top + 1, Video_GetPackedPalette()[1]});
}

TEST_F(Progress, ClosingAnimationPassesAtSeventyFramesASecond) {
    Progress_Begin(1);
    s_bars.clear();
    Display_GetWindow().SetFrameSink(RecordBar, nullptr);
    Progress_Step();
    // The full bar, then one frame per collapse pass: 40 × s for e = 0, 1/70, ... up to the
    // first pass past 0.15 s, never below one row.
    const int heights[] = {40, 40, 36, 32, 28, 24, 20, 17, 13, 9, 5, 1, 1};
    // Two frames per shrink pass (the bar with the old entry 1, then the darker one): 200 × s
    // for e = 0, 2/70, ... 12/70, never below one pixel.
    const int widths[] = {200, 161, 123, 85, 47, 9, 1};
    ASSERT_EQ(s_bars.size(), 13u + 14u);
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(s_bars[i].width, 200) << i;
        EXPECT_EQ(s_bars[i].height, heights[i]) << i;
        EXPECT_EQ(s_bars[i].colour, 0xFFFFFFu) << i;
    }
    for (int pass = 0; pass < 7; ++pass) {
        SCOPED_TRACE(pass);
        const Bar& drawn = s_bars[13 + 2 * pass];
        const Bar& darkened = s_bars[14 + 2 * pass];
        EXPECT_EQ(drawn.width, widths[pass]);
        EXPECT_EQ(drawn.height, 1);
        EXPECT_EQ(darkened.width, widths[pass]);
        EXPECT_EQ(drawn.colour, pass == 0 ? 0xFFFFFFu : s_bars[12 + 2 * pass].colour);
        if (pass > 0) {
            EXPECT_LT(darkened.colour, drawn.colour);
        }
    }
    EXPECT_EQ(s_bars.back().colour, 0u);
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(Video_GetFrameBuffer(0)[i], 0);  // cleared, not shown
}

TEST_F(Progress, StepsBeyondTheTotalStayAtTheTotal) {
    // Every such step is a last step: its bar and the whole closing animation (27 frames).
    Progress_Begin(0);
    size_t before = shown.frames.size();
    Progress_Step();
    EXPECT_EQ(Progress_GetDone(), 0);
    EXPECT_EQ(shown.frames.size() - before, 27u);
    Progress_Begin(1);
    Progress_Step();
    before = shown.frames.size();
    Progress_Step();
    EXPECT_EQ(Progress_GetDone(), 1);
    EXPECT_EQ(shown.frames.size() - before, 27u);
}

// A second start-up in the same process begins with an empty bar, not the last run's full one.
TEST_F(Progress, BeginStartsFromNothingDone) {
    Progress_Begin(2);
    Progress_Step();
    Progress_Step();  // full: the closing animation ran
    Progress_Begin(15);
    EXPECT_EQ(Progress_GetDone(), 0);
    EXPECT_EQ(Progress_GetTotal(), 15);
    const size_t before = shown.frames.size();
    Progress_Step();
    EXPECT_EQ(shown.frames.size(), before + 1) << "one bar, no closing animation";
}

}  // namespace
