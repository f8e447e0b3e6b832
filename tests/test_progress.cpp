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

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        Display_SetVirtualClock(true);
        ASSERT_EQ(Video_Init(1, 0, 1), 1);
        Fade_Reset();
        Progress_Reset();
        Display_GetWindow().SetFrameSink(Record, &shown);
    }
    void TearDown() override {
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
    const int64_t begun = Display_GetSteadyTime();
    Progress_Step();
    EXPECT_EQ(Display_GetSteadyTime() - begun, 50000000);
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

// The bar of frame buffer 0 as each frame is shown: its box, palette entry 1 and the time.
struct Bar {
    int width, height;
    uint32_t colour;
    int64_t time;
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
    s_bars.push_back({right - left + 1, bottom - top + 1, Video_GetPackedPalette()[1], Display_GetSteadyTime()});
}

TEST_F(Progress, ClosingAnimationPassesAtSeventyFramesASecond) {
    Progress_Begin(1);
    s_bars.clear();
    Display_GetWindow().SetFrameSink(RecordBar, nullptr);
    Progress_Step();
    // The full bar 50 ms after the start, then each pass on the next 1/70 s mark: tick 4 is
    // the first after 50 ms. Collapse passes draw once, shrink passes twice (the bar with the
    // old entry 1, then the darker one); each phase lasts its 0.15 s, some twelve passes.
    ASSERT_GE(s_bars.size(), 2u);
    EXPECT_EQ(s_bars[0].time, 50000000);
    // The passes, as the presents made at one time: one per tick, ticks 4, 5, 6, … in a row.
    std::vector<std::vector<Bar>> passes;
    for (size_t i = 1; i < s_bars.size(); ++i) {
        if (passes.empty() || passes.back()[0].time != s_bars[i].time) passes.emplace_back();
        passes.back().push_back(s_bars[i]);
    }
    size_t collapse = 0;
    while (collapse < passes.size() && passes[collapse].size() == 1) ++collapse;
    const size_t shrink = passes.size() - collapse;
    EXPECT_GE(collapse, 11u);
    EXPECT_LE(collapse, 13u);
    EXPECT_GE(shrink, 11u);
    EXPECT_LE(shrink, 13u);
    Bar previous = s_bars[0];
    for (size_t p = 0; p < passes.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(passes[p][0].time, Display_TickTime(4 + int64_t(p)));
        const Bar& drawn = passes[p][0];
        if (p < collapse) {
            EXPECT_EQ(drawn.width, 200);
            EXPECT_LE(drawn.height, previous.height);
            EXPECT_EQ(drawn.colour, 0xFFFFFFu);
        } else {
            ASSERT_EQ(passes[p].size(), 2u);  // the bar with the old entry 1, then the darker one
            EXPECT_EQ(drawn.height, 1);
            EXPECT_LE(drawn.width, previous.width);
            EXPECT_EQ(passes[p][1].width, drawn.width);
            EXPECT_LE(passes[p][1].colour, drawn.colour);
        }
        previous = passes[p].back();
    }
    EXPECT_EQ(s_bars.back().width, 1);
    EXPECT_EQ(s_bars.back().colour, 0u);
    for (int k = 0; k < 64000; ++k) ASSERT_EQ(Video_GetFrameBuffer(0)[k], 0);  // cleared, not shown
}

TEST_F(Progress, StepsBeyondTheTotalStayAtTheTotal) {
    // Every such step is a last step: its bar and the whole closing animation again.
    Progress_Begin(0);
    size_t before = shown.frames.size();
    Progress_Step();
    EXPECT_EQ(Progress_GetDone(), 0);
    const size_t once = shown.frames.size() - before;
    EXPECT_GT(once, 30u);
    Progress_Begin(1);
    Progress_Step();
    before = shown.frames.size();
    Progress_Step();
    EXPECT_EQ(Progress_GetDone(), 1);
    EXPECT_NEAR(double(shown.frames.size() - before), double(once), 2.0);  // a pass more or less, as the marks fall
}

TEST_F(Progress, StepsKeepFiftyMillisecondsFromStepToStep) {
    // Work between steps is done inside the 50 ms, not added to it; a step whose work overran
    // is drawn at once and the next 50 ms count from then.
    Progress_Begin(15);
    std::vector<int64_t> times;
    Progress_Step();
    times.push_back(Display_GetSteadyTime());
    Display_SpendVirtualTime(20000000);  // 20 ms of loading work
    Progress_Step();
    times.push_back(Display_GetSteadyTime());
    Display_SpendVirtualTime(80000000);  // 80 ms: longer than a step
    Progress_Step();
    times.push_back(Display_GetSteadyTime());
    Progress_Step();
    times.push_back(Display_GetSteadyTime());
    EXPECT_EQ(times, (std::vector<int64_t>{50000000, 100000000, 180000000, 230000000}));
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
