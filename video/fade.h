// The palette fades, stepped by the per-frame video step (Video_EndFrame, video/video.h).
//
// One fade at a time; starting one replaces the running one. The fade keeps the palette's
// address, not a copy, so the palette must stay valid while it runs. While a fade runs, every
// Video_EndFrame presents twice: once with the old palette, once after the step.
#pragma once
#include <cstdint>

void Fade_FromBlack(float duration, const uint8_t* palette);                    // black to palette; duration ≤ 0 (or nan): at once; at most 1e6 s
void Fade_ToBlack(float duration, const uint8_t* palette, uint8_t firstIndex);  // entries firstIndex … 255 to black; duration as above
void Fade_Between(float duration, const uint8_t* from, const uint8_t* to);  // one palette into another; duration as above
bool Fade_Step(float dt);                      // a running fade's step, as Video_EndFrame takes it, without
                                               // presenting (a replayed frame); false when none runs
void Fade_Reset();                             // no fade (start-up and tests)

// For tests: no other module of the program calls these.
bool Fade_IsActive();                          // a fade is running
