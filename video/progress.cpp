// The loading display: a bar that fills per loading step, then collapses into a point.
#include "video/progress.h"

#include "app/limiter.h"
#include "base/platform.h"
#include "base/stop.h"
#include "quarn/quarn.h"
#include "video/video.h"

namespace {
struct ProgressState {
    int32_t total;
    int32_t done;
    int64_t stepDeadline;  // steady time at which the latest step's 50 ms began
};
ProgressState s_progress;

const float kInvPhase = 6.6666665f;  // 1 / 0.15 s, the length of each closing phase
const float kPhaseLength = 0.15f;
const int64_t kStepNs = 50000000;  // 50 ms a step

float Clamp01(float s) { return s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s); }

void PlayClosingAnimation() {
    // Collapse: the full bar shrinks to a line.
    // Each pass waits for the next 1/70 s mark, as a frame of the frame loop does: the animation
    // lasts its 0.3 s in some 24 frames instead of spinning through hundreds.
    const float t0 = Display_GetTime();
    for (;;) {
        Limiter_Wait();
        const float e = Display_GetTime() - t0;
        const float s = Clamp01(1.0f - e * kInvPhase);
        float height = s * 40.0f;
        if (height < 1.0f) height = 1.0f;
        Progress_DrawBar(200, static_cast<int32_t>(height));
        if (e > kPhaseLength || Stop_IsRequested()) break;  // a signal cuts the animation short
    }
    // Shrink and fade: the line shrinks to a point while its colour sinks to black.
    const float t1 = Display_GetTime();
    for (;;) {
        Limiter_Wait();
        const float e = Display_GetTime() - t1;
        const float s = Clamp01(1.0f - e * kInvPhase);
        float width = s * 200.0f;
        if (width < 1.0f) width = 1.0f;
        Progress_DrawBar(static_cast<int32_t>(width), 1);
        float level = s * 63.0f;
        if (level > 63.0f) level = 63.0f;
        const uint8_t grey = static_cast<uint8_t>(level);
        Video_SetPaletteEntry(1, grey, grey, grey);
        Video_EndFrame(0.0f);
        if (e > kPhaseLength || Stop_IsRequested()) break;
    }
    Video_FillWords(Video_GetFrameBuffer(0), 0, 16000);
}
}  // namespace

void Progress_Begin(int32_t total) {
    s_progress = ProgressState{};  // nothing done yet, whatever an earlier start-up left
    Limiter_Reset();  // a new start-up: the grid of an earlier one means nothing to this clock
    s_progress.total = total;
    s_progress.stepDeadline = Display_GetSteadyTime();
    Video_SetPaletteEntry(0, 0, 0, 0);
    Video_SetPaletteEntry(1, 63, 63, 63);
    Progress_DrawBar(200, 40);
}

void Progress_DrawBar(int32_t width, int32_t height) {
    const int32_t x0 = (VIDEO_WIDTH - width) >> 1;
    const int32_t y0 = (VIDEO_HEIGHT - height) >> 1;
    uint8_t* frame = Video_GetFrameBuffer(0);
    Video_FillWords(frame, 0, 16000);
    const float p = s_progress.total > 0
                        ? static_cast<float>(s_progress.done) / static_cast<float>(s_progress.total)
                        : 0.0f;
    for (int32_t j = 0; j < height; ++j) {
        const int32_t y = y0 + j;
        if (y < 0 || y >= VIDEO_HEIGHT) continue;
        uint8_t* row = frame + y * VIDEO_WIDTH;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t x = x0 + i;
            if (x < 0 || x >= VIDEO_WIDTH) continue;
            const bool outline = i == 0 || i == width - 1 || j == 0 || j == height - 1;
            if (outline || static_cast<float>(i) / static_cast<float>(width) < p) row[x] = 1;
        }
    }
    Video_EndFrame(0.0f);
}

// A web page holds the bar before its last step until the viewer's click lets it play sound,
// so that the music starts with the demo as everywhere else. Elsewhere nothing waits.
void WaitForViewer() {
    if (Platform_ViewerReady()) return;
    while (!Platform_ViewerReady() && !Stop_IsRequested()) Display_SleepUntil(Display_GetSteadyTime() + kStepNs);
    s_progress.stepDeadline = Display_GetSteadyTime();
}

void Progress_Step() {
    if (Stop_IsRequested()) {
        // A signal ends the run: the loading goes on to its end (the effects must be whole to
        // shut down), but nothing waits for the display any more.
        if (s_progress.done < s_progress.total) ++s_progress.done;
        return;
    }
    if (s_progress.done + 1 == s_progress.total) WaitForViewer();
    // 50 ms from the start of the previous step, not from now: the loading work done between two
    // steps happens inside the wait instead of adding to it. A step whose work overran starts
    // the next 50 ms from now, so no step is ever shown for less.
    s_progress.stepDeadline += kStepNs;
    Display_SleepUntil(s_progress.stepDeadline);
    const int64_t now = Display_GetSteadyTime();
    if (now > s_progress.stepDeadline) s_progress.stepDeadline = now;
    if (s_progress.done < s_progress.total) ++s_progress.done;
    if (s_progress.done > s_progress.total) s_progress.done = s_progress.total;
    Progress_DrawBar(200, 40);
    if (s_progress.done == s_progress.total) PlayClosingAnimation();
}

int32_t Progress_GetDone() { return s_progress.done; }

int32_t Progress_GetTotal() { return s_progress.total; }

void Progress_Reset() { s_progress = ProgressState{}; }
