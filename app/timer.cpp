// The frame timer over the window clock.
#include "app/timer.h"

#include "quarn/quarn.h"

namespace {
struct TimerState {
    float lastTime;
};
TimerState s_timer;
}  // namespace

void Timer_Reset() { s_timer.lastTime = Display_GetTime(); }

float Timer_GetDelta() {
    const float now = Display_GetTime();
    const float dt = now - s_timer.lastTime;
    s_timer.lastTime = now;
    return dt;
}
