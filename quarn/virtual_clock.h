// The virtual clock: the program's own time when no real clock runs it (capture, tests).
//
// Its time is nanoseconds since the window opened, and it moves only when the program sleeps
// (or a test says work took time), never while it works. Every 1/70 s tick that a move
// crosses is handed to the tick sink, one call per tick, with the clock standing at that tick:
// so a run on it is what a 70 Hz screen shows, whatever the work cost. Ticks lie at
// VirtualClock_TickTime(k), k ≥ 1; the frame limiter's marks lie on the same grid.
//
//   VirtualClock_Reset();                          // at Open: time 0
//   VirtualClock_SetTickSink(OnTick, user);
//   VirtualClock_AdvanceTo(VirtualClock_Now() + 50000000);   // a 50 ms sleep: ticks 1, 2, 3
#pragma once
#include <cstdint>

typedef void (*VirtualTickSink)(void* user);

void VirtualClock_Reset();                      // time 0, no tick crossed yet; the sink stays
int64_t VirtualClock_Now();                     // nanoseconds since the reset
void VirtualClock_AdvanceTo(int64_t time);      // ticks in (now, time] go to the sink; the past changes nothing
void VirtualClock_SetTickSink(VirtualTickSink sink, void* user);  // null to stop
int64_t VirtualClock_TickTime(int64_t tick);    // floor(tick × 10^9 / 70) ns, exact for any tick ≥ 0
