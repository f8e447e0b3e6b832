// What the scene effects (Seam, Bore, Roll) share: their data checks, with the messages Muck's
// load gives, the light they stamp into the video layer's light buffer, and the change of
// palette between scenes. Light levels written here never pass 63, so the blur's packed sums
// cannot carry into a neighbour and the composition never wraps a bright pixel to black.
//
//   const ImageEntry* lut = Scene_Entry(image, "data/seam.dil", "lighting_lut", 256, 64);
//   Scene_Disc(Video_GetLightBuffer(), x, y, 60, 40);  Video_BlurLight();
//   Scene_ShowPalette(next, 0.0f);                     a cut; or a cross-fade over seconds
#pragma once
#include <cstdint>

struct Image;
struct ImageEntry;

// The entry of that name, exactly width × height; else null and "effect: 'FILE' has no entry
// 'NAME'" or "effect: 'FILE' entry 'NAME' is WxH; WxH needed".
const ImageEntry* Scene_Entry(const Image* image, const char* file, const char* name, uint32_t width,
                              uint32_t height);
struct SceneEntry {
    const char* name;
    uint32_t width, height;
};
// Image_Load plus the entries: null (with the loader's or the check's message) unless every
// entry exists in its size; found[i] receives entry i.
Image* Scene_Load(const char* file, const SceneEntry* entries, int32_t count, const ImageEntry** found);

// A round light of radius r (pixels) and peak level (0 … 63) at (x, y), falling off as
// (1 - d² / r²)²: each pixel of the 320 × 200 buffer keeps the larger of its level and the disc's.
void Scene_Disc(uint8_t* light, int32_t x, int32_t y, int32_t radius, int32_t peak);
float Scene_Turns(float y, float x);            // atan2 in turns (0 … 1) by a polynomial: the same bytes everywhere
void Scene_Raise(uint8_t* light, int32_t amount);   // every level plus amount (0 … 63), at most 63

// The palette shown from now on: at once when seconds is 0 (a running fade stops), else a
// cross-fade from the one shown now (the last set). Both palettes must stay valid meanwhile.
void Scene_ShowPalette(const uint8_t* palette, const uint8_t* shown, float seconds);
