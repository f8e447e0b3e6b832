// The key check: keys by their application code (PC keyboard scan-code numbering), as the frame
// loop asks for them; the answer comes from the window layer's key snapshot (quarn/quarn.h).
//
//   if (Key_HasGoneDown(1)) ...      // Escape went down since the window's latest update
//   if (Key_TakePress(1)) break;     // Escape went down since the last ask (the frame loop's check)
#pragma once
#include <cstdint>

bool Key_HasGoneDown(uint8_t code);           // application key code (scan-code numbering); false if not in the table
bool Key_TakePress(uint8_t code);             // the key went down since the last ask (a latched press); clears it
