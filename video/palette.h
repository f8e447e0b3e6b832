// Palette components from the 6-bit form of image files and the fades (0 … 63) to the 8-bit
// form of the screen, PNG files and previews (0 … 255): e becomes (e << 2) | (e >> 4), so 0
// stays 0, 32 becomes 130 and 63 becomes 255. A component above 63 (a damaged file) gives 255.
//
//   uint8_t rgb8[768];
//   Palette_ExpandTo8(image->palette, rgb8);
#pragma once
#include <cstdint>

inline uint8_t Palette_Expand6To8(uint8_t component) {  // one component
    const uint32_t value = uint32_t(component) << 2 | uint32_t(component) >> 4;
    return uint8_t(value > 255 ? 255 : value);
}
void Palette_ExpandTo8(const uint8_t* palette6, uint8_t* palette8);  // 768 components, red, green, blue
