// The key check: keys by their application code (PC keyboard scan-code numbering), as the frame
// loop asks for them; the answer comes from the window layer's key snapshot (quarn/quarn.h).
//
//   if (Key_HasGoneDown(1)) break;   // Escape went down since the window's latest update
#pragma once
#include <cstdint>

bool Key_HasGoneDown(uint8_t code);           // application key code (scan-code numbering); false if not in the table
