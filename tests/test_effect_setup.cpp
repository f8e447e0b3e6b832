// The init(phase) the effects share: which phase registers, which loads, and what a failure gives.
#include <gtest/gtest.h>

#include <iterator>

#include "console/cmd.h"
#include "console/cvar.h"
#include "effects/effect_setup.h"

namespace {

Cvar s_speed = {"glow_speed", nullptr, 1.0f, CVAR_TEXT("1")};
Cvar s_size = {"glow_size", nullptr, 2.0f, CVAR_TEXT("2")};
Cvar* const kCvars[] = {&s_speed, &s_size};
int s_loads, s_shared;
int32_t s_loadResult;
bool s_sharedResult;

int32_t Load() {
    ++s_loads;
    return s_loadResult;
}
bool Shared() {
    ++s_shared;
    return s_sharedResult;
}

TEST(EffectSetup, PhaseZeroRegistersThePhaseOneLoadsAndEitherFails) {
    const struct {
        int32_t phase;
        bool withShared, sharedResult;
        int32_t loadResult;
        int32_t want;
        // Stays true in the row where Shared refuses: the effect's own cvars are found even though
        // init returns 0.
        bool registered;
        int loads, shared;
    } cases[] = {
        {0, true, true, 1, 1, true, 0, 1},
        {0, false, true, 1, 1, true, 0, 0},
        {0, true, false, 1, 0, true, 0, 1},      // the shared cvars refused
        {1, true, true, 1, 1, false, 1, 0},
        {1, true, true, 0, 0, false, 1, 0},      // the load failed
        {0x100, true, true, 1, 1, true, 0, 1},   // only the low byte is the phase
        {0x101, true, true, 1, 1, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " shared " << c.withShared);
        // A fresh console for each case; cvars left from a phase 0 row would break the phase 1
        // rows, which expect none.
        Cmd_Init();
        Cvar_Init();
        s_loads = s_shared = 0;
        s_loadResult = c.loadResult;
        s_sharedResult = c.sharedResult;
        // A null shared callback is allowed: phase 0 then still gives 1.
        const EffectSetup setup = {kCvars, int32_t(std::size(kCvars)), c.withShared ? Shared : nullptr, Load};
        EXPECT_EQ(EffectSetup_Init(c.phase, &setup), c.want);
        EXPECT_EQ(Cvar_Find("glow_speed") != nullptr, c.registered);
        // Looked up in capitals although registered as glow_size, so the match must ignore case.
        EXPECT_EQ(Cvar_Find("GLOW_SIZE") != nullptr, c.registered);
        EXPECT_EQ(s_loads, c.loads);
        EXPECT_EQ(s_shared, c.shared);
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
}

}  // namespace
