// The frame limiter: every pass of the frame loop (and of the loading display's closing
// animation) waits for the next 1/70 s mark of the steady clock, so frames are 1/70 s apart.
//
// While passes are on time the marks lie on one grid (the first mark after a reset is one of
// Display_TickTime's, and each later one the grid's next), so the pace is an absolute deadline:
// a short pass sleeps longer, a long one shorter, and the error of one sleep is not carried into
// the next. A pass that overran its mark does not sleep at all, and the grid starts again from
// that moment: 15 ms of work a pass gives a frame every 15 ms (not every second mark), 5 ms
// gives 70 frames a second. The sleep is the platform's (no spinning); on the virtual clock it
// is where the program's time moves on.
//
//   Limiter_Reset();
//   for (;;) { Limiter_Wait(); ...draw and present... }
#pragma once
#include <cstdint>

struct LimiterGrid {
    bool set;                                  // false: the next wait takes the first tick after now
    int64_t origin;                            // steady time of the grid's tick 0
    int64_t tick;                              // the tick last waited for, counted from origin
};

void Limiter_Reset();                         // forgets the grid (each start-up: the clock may have started again)
void Limiter_Wait();                          // sleeps until Limiter_Advance(the limiter's grid, the steady time now)

// For tests: no other module of the program calls these.
int64_t Limiter_NextMark(int64_t now);        // the first 1/70 s mark strictly after now (steady nanoseconds ≥ 0)
int64_t Limiter_Advance(LimiterGrid* grid, int64_t now);  // the time to sleep until (now itself after an
                                              // overrun); moves the grid on to it
