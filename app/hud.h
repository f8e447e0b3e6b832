// Where am I: one line over the picture for a maker tuning the demo, and the "where" command that
// prints it. The line: order:row, seconds of music, the current effect and its time, and the
// tracked cvar whose track changed it last, with its value:
//
//   1:250  146.70 s  Muck 12.30 s  muck_minRadius 0.42
//
// Shown by "-hud" or F2 (Hud_Toggle); drawn into the window's pixels after the frame sink, as the
// console is, so it is never in a capture or a screenshot.
#pragma once
#include <cstddef>
#include <cstdint>

void Hud_Init(bool shown);                     // registers "where"; the line shown or not
void Hud_Shutdown();                           // hidden
void Hud_Toggle();                             // F2
bool Hud_IsShown();
void Hud_Format(char* out, size_t size);       // the line as it stands now
void Hud_Draw(uint32_t* pixels, int32_t width, int32_t height);  // the line at the foot, when shown
