// The frame limiter over the window layer's steady clock and sleep.
#include "app/limiter.h"

#include "quarn/quarn.h"

int64_t Limiter_NextMark(int64_t now) {
    // The mark at or before now, from whole seconds first so that nothing overflows.
    int64_t tick = now / 1000000000 * 70 + now % 1000000000 * 70 / 1000000000;
    while (Display_TickTime(tick) <= now) ++tick;
    return Display_TickTime(tick);
}

void Limiter_Wait() { Display_SleepUntil(Limiter_NextMark(Display_GetSteadyTime())); }
