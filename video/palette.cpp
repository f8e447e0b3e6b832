// The whole-palette form of the 6-to-8-bit expansion.
#include "video/palette.h"

void Palette_ExpandTo8(const uint8_t* palette6, uint8_t* palette8) {
    for (int i = 0; i < 768; ++i) palette8[i] = Palette_Expand6To8(palette6[i]);
}
