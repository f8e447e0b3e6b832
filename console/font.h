// The console's bitmap font: ASCII 32 … 126 in cells of FONT_WIDTH × FONT_HEIGHT pixels.
//
//   const uint8_t* rows = Font_Glyph('A');     // FONT_HEIGHT rows, top first
//   lit = rows[y] & (0x10 >> x);               // x 0 … 4; column 5 is the gap between glyphs
#pragma once
#include <cstdint>

enum { FONT_WIDTH = 6, FONT_HEIGHT = 8, FONT_GLYPHS = 95 };

const uint8_t* Font_Glyph(char c);             // the glyph's rows; '?' for a character outside 32 … 126
