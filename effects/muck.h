// Muck: a turning cloud of particles that stamps light into the light buffer; the light is
// smeared outward, blurred, decayed and lights the background through the lighting table. Two
// sync events replace the picture with a still that fades in and then out. All data comes from
// "data/muck.dil"; twelve cvars tune it.
#pragma once
#include <cstdint>

struct Effect;
struct Particle;

Effect* Muck_GetEffect();                      // the static effect record
int32_t Muck_Init(int32_t phase);              // 0: registers the cvars; else loads (0 with a message if the data is unfit)
void Muck_Start();
void Muck_Update(float dt);
void Muck_Draw();
void Muck_OnSync(uint32_t argument);
void Muck_Shutdown();
void Muck_DrawParticle(Particle* particle, void* lightBuffer);
void Vec3_Normalize(float* v);
float FastInvSqrt(float x);
