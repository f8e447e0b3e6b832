// The pictures of "muck.dil", made by code, the same on every run.
//
// The 256 colours are four hue ramps of 64 levels: a byte is ramp × 64 + level, level 0 black,
// level 63 near white. The background's bytes are read as (ramp = material, level = albedo)
// and select lighting-table columns; the lighting table maps (light, ramp, albedo) to the same
// ramp at albedo × light plus a little ambient, so at light 0 the surface is barely visible and
// at light 63 it burns near white. The title card is a finished picture in the same palette.
//
//   Pictures* pictures = new Pictures;  (about 400 KB)
//   Pictures_Build(pictures);
//   uint8_t* file = Pictures_BuildFile(pictures, &size);   entries "background", "title", "lighting_lut",
//                                                          "backdrop" (the same tissue, 640 × 400, to pan over)
#pragma once
#include <cstdint>

enum { PICTURES_RAMPS = 4, PICTURES_LEVELS = 64 };
enum { PICTURES_BACKDROP_WIDTH = 640, PICTURES_BACKDROP_HEIGHT = 400 };
enum { PICTURES_RAMP_SILT = 0, PICTURES_RAMP_EMBER = 1, PICTURES_RAMP_MUD = 2, PICTURES_RAMP_BONE = 3 };

struct Pictures {
    uint8_t palette[768];         // 6-bit red, green, blue
    uint8_t background[64000];    // 320 × 200 lighting-table columns
    uint8_t title[64000];         // 320 × 200 palette indices
    uint8_t lightingLut[16384];   // 64 light rows × 256 columns
    uint8_t backdrop[PICTURES_BACKDROP_WIDTH * PICTURES_BACKDROP_HEIGHT];  // lighting-table columns, to pan over
};

void Pictures_Build(Pictures* pictures);          // fills everything; deterministic
uint8_t* Pictures_BuildFile(const Pictures* pictures, uint32_t* size);  // the image file (Mem_Free): 0 background, 1 title, 2 lighting_lut, 3 backdrop
enum { PICTURES_ICON_SIZE = 64, PICTURES_ICON_MAX = 256 };
// The sides the program's icon is drawn at (the desktop's and Windows' sizes), smallest first.
extern const int32_t kPicturesIconSides[6];
// The program's icon: the title card's first letter with its bevel and glow, side × side
// (1 … PICTURES_ICON_MAX) indices into the pictures' palette, each the colour nearest the mean
// of 4 × 4 samples of the card.
void Pictures_BuildIcon(const Pictures* pictures, int32_t side, uint8_t* icon);
// Light levels (0 … 63, 320 × 200) composed over the background through the table, as the
// effect composes a frame (Video_ComposeBuffers): frame[i] = lut[light[i] × 256 + background[i]].
void Pictures_Compose(const Pictures* pictures, const uint8_t* light, uint8_t* frame);

// The helpers the other scenes' generators share (content/scenes.h), the same code as above.
struct PicturesCell {
    float f1, f2;   // distances to the nearest and second-nearest feature point, in cell units
    uint32_t id;    // hash of the nearest point's cell
};
struct PicturesStop {
    float at;       // 0 … 1 along the ramp; the first at 0, the last at 1
    uint8_t r, g, b;
};
float Pictures_Fbm(float x, float y, int32_t octaves, uint32_t seed);  // value noise, octaves summed: 0 … 1
PicturesCell Pictures_Worley(float x, float y, uint32_t seed);          // cellular noise, one point per unit cell
float Pictures_SmoothStep(float edge0, float edge1, float v);
uint8_t Pictures_Level(float value, int32_t x, int32_t y);              // 0 … 1 to a level 0 … 63, ordered dither
void Pictures_BuildRampPalette(const PicturesStop (*ramps)[8], uint8_t* palette);  // four ramps of 8 stops to 768 bytes
void Pictures_BuildLightingTable(uint8_t* lut);                         // the table described above (16384 bytes)
