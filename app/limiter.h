// The frame limiter: every pass of the frame loop (and of the loading display's closing
// animation) waits for the next 1/70 s mark of the steady clock, so frames are 1/70 s apart.
//
// The marks lie on one fixed grid (Display_TickTime), so the pace is an absolute deadline: a
// short pass sleeps longer, a long one shorter, and the error of one sleep is not carried into
// the next. A pass that overran its mark waits for the next mark after now; the frames it
// missed are dropped, never caught up in a burst. The sleep is the platform's (no spinning);
// on the virtual clock it is where the program's time moves on.
//
//   for (;;) { Limiter_Wait(); ...draw and present... }
#pragma once
#include <cstdint>

int64_t Limiter_NextMark(int64_t now);        // the first 1/70 s mark strictly after now (steady nanoseconds ≥ 0)
void Limiter_Wait();                          // sleeps until Limiter_NextMark(the steady time now)
