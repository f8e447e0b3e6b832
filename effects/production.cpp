// The production's effect table, kept with the effects: the sequencer (sequencer/effects.h)
// declares Effects_Register and knows the effects only through the records it is handed.
#include "sequencer/effects.h"

#include "effects/bore.h"
#include "effects/facet.h"
#include "effects/muck.h"
#include "effects/roll.h"
#include "effects/seam.h"

namespace {
Effect s_endMarker = {"demo_end", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr};
}  // namespace

void Effects_Register() {
    // Muck first, as it always was; the scene effects after it, then the end marker.
    Effect* table[] = {Muck_GetEffect(), Seam_GetEffect(), Bore_GetEffect(), Facet_GetEffect(), Roll_GetEffect(),
                       &s_endMarker};
    Effects_RegisterTable(table, int32_t(sizeof table / sizeof table[0]));
}
