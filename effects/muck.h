// Muck: a turning cloud of particles that stamps light into the light buffer; the light is
// smeared outward, blurred, decayed and lights the background through the lighting table. Two
// sync events replace the picture with a still that fades in and then out. All data comes from
// "data/muck.dil"; twelve cvars tune it ("muck_maxParticles" counts only at the load, the others
// are read afresh whenever used). Seven more, all 0 by default (where the effect is as above),
// let the script draw around the cloud: a larger "backdrop" picture panned under the light
// ("muck_backdrop", "muck_panX", "muck_panY"), light added everywhere and on the drums
// ("muck_light", "muck_kickLight", "muck_snareLight", by the drum table at the position heard),
// and the title lit on its first frame, fading down to its own palette ("muck_titleFlash").
//
// The sequencer drives it through the effect record: init phase 0 (cvars) and phase 1 (load),
// then per frame start (once), update, sync handlers, draw; shutdown at the end.
#pragma once
#include <cstdint>

struct Effect;
struct Particle;
struct ParticleSystem;

Effect* Muck_GetEffect();                      // the static effect record ("Muck", two sync events in order 2)
int32_t Muck_Init(int32_t phase);              // clears the state; 0: registers the cvars, returns 1; else loads and
                                               // returns 1, or 0 with a message when the data is missing or unfit
void Muck_Start();                             // palette, base image, lighting table, radial blur table
void Muck_Update(float dt);                    // spawns, turns the cloud, moves and projects the particles
void Muck_Draw();                              // particles into the light buffer and the lit frame; the still after a sync
void Muck_Shutdown();                          // frees the image and the particles; safe without a load
void Muck_DrawParticle(Particle* particle, void* lightBuffer);  // the 12-pixel light stamp at the screen position

// For tests: no other module of the program calls these.
void Muck_OnSync(uint32_t argument);           // 1st: still fades in from black; 2nd: fades out; later ones nothing
ParticleSystem* Muck_GetParticles();           // the pool of the latest load, or null
