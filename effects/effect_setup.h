// The init(phase) every effect's record points at, written once: phase 0 registers the effect's
// cvars (and those of a module it shares, such as the drum hits'), phase 1 loads its data. The
// phase's low byte is the phase; the bits above it are the caller's.
//
//   Cvar* const CVARS[] = {&glow_speed, &glow_size};
//   const EffectSetup kSetup = {CVARS, int32_t(std::size(CVARS)), Beat_Register, Load};
//   int32_t Glow_Init(int32_t phase) { s_glow = GlowState{}; return EffectSetup_Init(phase, &kSetup); }
#pragma once
#include <cstdint>

struct Cvar;

struct EffectSetup {
    Cvar* const* cvars;                        // the effect's own, registered in phase 0
    int32_t cvarCount;
    bool (*registerShared)();                  // optional: more cvars in phase 0 (false: refused)
    int32_t (*load)();                         // phase 1: reads the data; nonzero is success
};

int32_t EffectSetup_Init(int32_t phase, const EffectSetup* setup);  // the record's init(phase); 1 on success, 0 when
                                               // a cvar is refused (the registry says why) or the load fails
