// The frame limiter over the window layer's steady clock and sleep.
#include "app/limiter.h"

#include "quarn/quarn.h"

namespace {
struct LimiterState {
    LimiterGrid grid;
};
LimiterState s_limiter;
}  // namespace

int64_t Limiter_NextMark(int64_t now) {
    // The mark at or before now, from whole seconds first so that nothing overflows.
    int64_t tick = now / 1000000000 * 70 + now % 1000000000 * 70 / 1000000000;
    while (Display_TickTime(tick) <= now) ++tick;
    return Display_TickTime(tick);
}

int64_t Limiter_Advance(LimiterGrid* grid, int64_t now) {
    if (grid->set) {
        const int64_t mark = grid->origin + Display_TickTime(grid->tick + 1);
        // A mark more than a period ahead means the clock started again (a new window): start afresh.
        if (now <= mark && mark - now <= Display_TickTime(1)) {
            ++grid->tick;
            return mark;
        }
        if (now > mark) {
            // Overran: no sleep, and the next mark is a period from now.
            grid->origin = now;
            grid->tick = 0;
            return now;
        }
    }
    const int64_t mark = Limiter_NextMark(now);
    *grid = LimiterGrid{true, 0, 0};
    // Kept as origin + tick with origin 0, so the grid is Display_TickTime's.
    int64_t tick = mark / 1000000000 * 70 + mark % 1000000000 * 70 / 1000000000;
    while (Display_TickTime(tick) < mark) ++tick;
    grid->tick = tick;
    return mark;
}

void Limiter_Reset() { s_limiter = LimiterState{}; }

void Limiter_Wait() { Display_SleepUntil(Limiter_Advance(&s_limiter.grid, Display_GetSteadyTime())); }
