// The drum masks, the row watch and the decaying levels.
#include "effects/beat.h"

#include "console/cvar.h"
#include "sequencer/clock.h"

namespace {

Cvar beat_kicks = {"beat_kicks", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar beat_snares = {"beat_snares", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar beat_hats = {"beat_hats", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar beat_fall = {"beat_fall", nullptr, 0.25f, CVAR_TEXT("0.25")};

Cvar* const CVARS[] = {&beat_kicks, &beat_snares, &beat_hats, &beat_fall};

struct BeatState {
    bool heard;           // a row has been read since the reset
    uint16_t order, row;  // the last one
    uint32_t hits;
    float levels[3];      // kick, snare, hat
};
BeatState s_beat;

// A mask is the cvar's value as an integer; anything outside a byte keeps its low 8 bits.
bool Plays(const Cvar& mask, uint16_t row) {
    const float value = mask.value;
    if (!(value >= 0.0f && value < 65536.0f)) return false;
    return ((static_cast<uint32_t>(value) >> (row & 7)) & 1u) != 0;
}

int32_t Slot(uint32_t drum) { return drum == BEAT_KICK ? 0 : drum == BEAT_SNARE ? 1 : 2; }

}  // namespace

bool Beat_Register() {
    return Cvar_RegisterAll(CVARS, int32_t(sizeof CVARS / sizeof CVARS[0]));
}

void Beat_Reset() { s_beat = BeatState{}; }

void Beat_Update(float dt) {
    // A straight fall, not a curve: plain arithmetic gives the same bytes on every system.
    const float fall = beat_fall.value > 0.001f ? beat_fall.value : 0.001f;
    const float step = (dt > 0.0f ? dt : 0.0f) / fall;
    for (float& level : s_beat.levels) level = level > step ? level - step : 0.0f;
    s_beat.hits = 0;
    const uint32_t at = Clock_Read(nullptr);
    if (at == CLOCK_UNKNOWN) return;  // no position: nothing heard
    const uint16_t order = Clock_Order(at), row = Clock_Row(at);
    const bool newRow = !s_beat.heard || order != s_beat.order || row != s_beat.row;
    s_beat.heard = true;
    s_beat.order = order;
    s_beat.row = row;
    if (!newRow) return;
    if (Plays(beat_kicks, row)) s_beat.hits |= BEAT_KICK;
    if (Plays(beat_snares, row)) s_beat.hits |= BEAT_SNARE;
    if (Plays(beat_hats, row)) s_beat.hits |= BEAT_HAT;
    const uint32_t drums[3] = {BEAT_KICK, BEAT_SNARE, BEAT_HAT};
    for (uint32_t drum : drums)
        if (s_beat.hits & drum) s_beat.levels[Slot(drum)] = 1.0f;
}

uint32_t Beat_Hits() { return s_beat.hits; }

float Beat_Level(uint32_t drum) { return s_beat.levels[Slot(drum)]; }

float Beat_LevelAt(uint32_t drum, uint32_t position, float fraction, float fallRows) {
    if (position == CLOCK_UNKNOWN || !(fallRows > 0.0f)) return 0.0f;
    const Cvar& mask = drum == BEAT_KICK ? beat_kicks : drum == BEAT_SNARE ? beat_snares : beat_hats;
    const uint16_t row = Clock_Row(position);
    for (uint16_t back = 0; back <= row && static_cast<float>(back) < fallRows; ++back) {
        if (!Plays(mask, static_cast<uint16_t>(row - back))) continue;
        const float level = 1.0f - (static_cast<float>(back) + fraction) / fallRows;
        return level > 0.0f ? level : 0.0f;
    }
    return 0.0f;
}
