/*
 * Splits an effect's start-up into registering cvars and loading data.
 */
#include "effects/effect_setup.h"

#include "console/cvar.h"

int32_t EffectSetup_Init(int32_t phase, const EffectSetup* setup) {
    // Any nonzero low byte loads: 0x100 still registers, 0x102 loads.
    if ((phase & 0xFF) != 0) return setup->load();
    if (!Cvar_RegisterAll(setup->cvars, setup->cvarCount)) return 0;
    if (setup->registerShared && !setup->registerShared()) return 0;
    return 1;
}
