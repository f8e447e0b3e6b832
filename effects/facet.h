// Facet: a faceted tube knotted in space, turning over rings of light that rush outward. The tube
// is a mesh of quads, flat-shaded by a light from the upper left and dithered between the levels
// of the palette's ramps (a byte is ramp × 64 + level), drawn back to front; the rings are the
// first ramp, dithered too. Kicks punch the mesh outward (eased, so it never swims off the beat)
// and brighten the rings, claps flash the facets, hats turn the rings' spokes. Two scenes, each
// its own knot and palette, chosen by "facet_scene" (a cut on the bar). Every frame is a pure
// function of the music's position (rows heard since the effect's start on the timeline) and
// the cvars, so a seek shows the same picture as playing there. All data comes from
// "data/facet.dil" (its palettes).
#pragma once
#include <cstdint>

struct Effect;

enum { FACET_SCENES = 2 };

Effect* Facet_GetEffect();                     // the static record ("Facet", no sync events)
int32_t Facet_Init(int32_t phase);             // 0: the cvars, returns 1; else loads and builds the meshes: 1, or 0 with a message
void Facet_Start();                            // the scene's palette
void Facet_Update(float dt);                   // reads the position: the scene, the turn, the drums
void Facet_Draw();                             // the rings and the mesh into frame buffer 0
void Facet_Shutdown();                         // frees the data and meshes; safe without a load
