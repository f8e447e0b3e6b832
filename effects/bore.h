// Bore: a flight down a bored passage. Every pixel looks up its angle round the passage and its
// depth along it in tables made at the load for a view twice the screen's size, so the passage's
// far end can wander by moving a 320 × 200 window over them; the walls are a tiling texture
// under the lighting table, lit by a light that fades with depth, a lamp turning round the
// walls and rings of light that every kick sends rushing toward the viewer; snares flash,
// hats nudge the lamp (effects/beat.h). Four scenes, each its own texture and palette pairing,
// speed and wander, chosen by "bore_scene" (a cut, or a palette cross-fade over "bore_crossFade").
// All data comes from "data/bore.dil".
#pragma once
#include <cstdint>

struct Effect;

enum { BORE_TEXTURE_SIZE = 256, BORE_VIEW_WIDTH = 640, BORE_VIEW_HEIGHT = 400, BORE_SCENES = 4 };

Effect* Bore_GetEffect();                      // the static record ("Bore", no sync events)
int32_t Bore_Init(int32_t phase);              // 0: the cvars, returns 1; else loads and builds the tables: 1, or 0 with a message
void Bore_Start();                             // scene from bore_scene, its palette and table
void Bore_Update(float dt);                    // the drums, the scene cvar, the flight, the rings
void Bore_Draw();                              // the walls into the base image, the light, compose
void Bore_Shutdown();                          // frees the data and tables; safe without a load
