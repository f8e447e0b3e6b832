// Seam: lanterns carried over a wall of folded strata larger than the screen, the camera
// panning and breathing across it. The lanterns stamp round lights into the light buffer, which
// the video layer blurs and composes through the lighting table; the light is made afresh each
// frame from the effect's time alone, so a position shows one picture however it is reached. Kicks swell the lanterns, snares jolt the camera and flash, hats strike sparks
// (effects/beat.h). Three scenes, each its own framing and palette, chosen by "seam_scene":
// a change cuts to the new framing and cuts or cross-fades the palette ("seam_crossFade").
// All data comes from "data/seam.dil".
#pragma once
#include <cstdint>

struct Effect;

enum { SEAM_SURFACE_WIDTH = 640, SEAM_SURFACE_HEIGHT = 400, SEAM_SCENES = 3 };

Effect* Seam_GetEffect();                      // the static record ("Seam", no sync events)
int32_t Seam_Init(int32_t phase);              // 0: the cvars, returns 1; else loads: 1, or 0 with a message
void Seam_Start();                             // scene from seam_scene and its palette; the light rises over seam_fadeIn
void Seam_Update(float dt);                    // the drums, the scene cvar, the camera and lanterns
void Seam_Draw();                              // the framing into the base image, the lights, blur and compose
void Seam_Shutdown();                          // frees the data; safe without a load
