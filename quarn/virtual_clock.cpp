// The virtual clock's time and its 1/70 s ticks.
#include "quarn/virtual_clock.h"

namespace {
struct VirtualClockState {
    int64_t now;           // nanoseconds since the reset
    int64_t nextTick;      // the first tick not yet handed to the sink
    VirtualTickSink sink;
    void* user;
};
VirtualClockState s_clock = {0, 1, nullptr, nullptr};
}  // namespace

void VirtualClock_Reset() {
    s_clock.now = 0;
    s_clock.nextTick = 1;
}

int64_t VirtualClock_Now() { return s_clock.now; }

void VirtualClock_AdvanceTo(int64_t time) {
    while (VirtualClock_TickTime(s_clock.nextTick) <= time) {
        s_clock.now = VirtualClock_TickTime(s_clock.nextTick++);
        if (s_clock.sink) s_clock.sink(s_clock.user);
    }
    if (time > s_clock.now) s_clock.now = time;
}

void VirtualClock_SetTickSink(VirtualTickSink sink, void* user) {
    s_clock.sink = sink;
    s_clock.user = user;
}

int64_t VirtualClock_TickTime(int64_t tick) {
    // Whole seconds apart, so that k × 10^9 cannot overflow for any time a clock reaches.
    return tick / 70 * 1000000000 + tick % 70 * 1000000000 / 70;
}
