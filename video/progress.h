// The loading display: a 200 × 40 bar in the middle of the screen that fills step by step,
// 50 ms per step, and collapses into a point when the last step is done.
#pragma once
#include <cstdint>

void Progress_Begin(int32_t total);            // palette entries 0 black, 1 white; draws the empty bar
void Progress_Step();                          // waits until 50 ms after the previous step began, one step more; the last plays the closing animation
                                               // (after a stop request: one step more, no waiting, no drawing)

// For tests: no other module of the program calls these.
void Progress_DrawBar(int32_t width, int32_t height);  // clears frame 0, draws the bar, shows it
int32_t Progress_GetDone();                    // steps done
int32_t Progress_GetTotal();                   // steps in all
void Progress_Reset();                         // back to idle
