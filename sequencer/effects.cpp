// The sequencer: the effect table, the timeline by music position, the timeline commands.
#include "sequencer/effects.h"

#include "app/ascii.h"
#include "app/log.h"
#include "app/mem.h"
#include "app/number.h"
#include "console/cmd.h"
#include "effects/bore.h"
#include "effects/muck.h"
#include "effects/roll.h"
#include "effects/seam.h"
#include "music/music.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"
#include "video/progress.h"

namespace {

Effect s_endMarker = {"demo_end", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0,
                      nullptr};

// What a record held when it was registered: a run's changes are undone at shutdown, so that
// the next start-up sees the records as the first one did.
struct RecordDefaults {
    int32_t startOrder;
    int32_t startRow;
    uint32_t sortKey;
    uint8_t flags;
};

struct SequencerState {
    Effect** table;
    RecordDefaults defaults[EFFECT_CAPACITY];  // one per table entry
    int32_t count;
    Effect* first;
    Effect* current;
    Effect* next;
    bool demoStarted;      // "demo_start" has run
    RecordDefaults starts[EFFECT_CAPACITY];  // each entry's start when "demo_start" ran
};
SequencerState s_seq;

bool RunInitPass(int32_t phase) {
    bool result = true;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        const bool ok = effect->init ? effect->init(phase) != 0 : true;
        effect->started = 0;
        Progress_Step();
        if (!ok) result = false;
    }
    return result;
}

void FireSyncEvents(Effect* effect, uint32_t at) {
    if (at == CLOCK_UNKNOWN) return;
    const uint16_t order = Clock_Order(at), row = Clock_Row(at);
    for (int32_t i = 0; i < effect->syncEventCount; ++i) {
        SyncEvent& event = effect->syncEvents[i];
        if (event.fired == 0 && order == event.order && row >= event.row) {
            event.fired = 1;
            event.handler(event.argument);
        }
    }
}

void Command_SetFirst() {
    if (Cmd_ArgCount() == 2) {
        s_seq.first = Effect_Find(Cmd_Arg(1));
        return;
    }
    if (s_seq.first)
        Log_Printf("first effect is '%s'\n", s_seq.first->name);
    else
        Log_Printf("no first effect set\n");
}

void Command_SetTime() {
    if (Cmd_ArgCount() == 4) Effect_SetStart(Cmd_Arg(1), Cmd_Arg(2), Cmd_Arg(3));
}

// The effect whose start comes first on the timeline; null when none is registered.
Effect* EarliestEffect() {
    Effect* earliest = nullptr;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        if (effect && (!earliest || effect->sortKey < earliest->sortKey)) earliest = effect;
    }
    return earliest;
}

void Command_Start() {
    s_seq.demoStarted = true;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        const Effect* effect = s_seq.table[i];
        s_seq.starts[i] = RecordDefaults{effect->startOrder, effect->startRow, effect->sortKey, effect->flags};
    }
    Tracks_Start();
    Music_Play();
    Effect* current = s_seq.first;
    if (!current) {
        for (int32_t i = 0; i < s_seq.count && !current; ++i) {
            Effect* effect = s_seq.table[i];
            if (effect && effect->startOrder == 0 && effect->startRow == 0) current = effect;
        }
    }
    s_seq.current = current;
    if (current) {
        s_seq.next = Effect_FindNext(current);
        return;
    }
    // Nothing starts at the top of the timeline: wait for the earliest start instead, so the
    // first effect begins when the music reaches it.
    s_seq.next = EarliestEffect();
}

void Command_SetEndTime() {
    if (Cmd_ArgCount() == 3) Effect_SetStart("demo_end", Cmd_Arg(1), Cmd_Arg(2));
}

void AddEffect(Effect* effect) {
    if (s_seq.count >= EFFECT_CAPACITY) {
        Log_Printf("effect: no room for effect '%s'\n", effect->name);
        return;
    }
    s_seq.defaults[s_seq.count] = RecordDefaults{effect->startOrder, effect->startRow, effect->sortKey, effect->flags};
    s_seq.table[s_seq.count++] = effect;
}

// The record as registered, not started, none of its sync events fired.
void RestoreRecord(Effect* effect, const RecordDefaults& defaults) {
    effect->startOrder = defaults.startOrder;
    effect->startRow = defaults.startRow;
    effect->sortKey = defaults.sortKey;
    effect->flags = defaults.flags;
    effect->started = 0;
    for (int32_t i = 0; i < effect->syncEventCount; ++i) effect->syncEvents[i].fired = 0;
}

}  // namespace

void Effects_Register() {
    // Muck first, as it always was; the scene effects after it, then the end marker.
    Effect* table[5] = {Muck_GetEffect(), Seam_GetEffect(), Bore_GetEffect(), Roll_GetEffect(), &s_endMarker};
    Effects_RegisterTable(table, 5);
}

void Effects_RegisterTable(Effect* const* effects, int32_t count) {
    s_seq = SequencerState{};
    s_seq.table = static_cast<Effect**>(Mem_Alloc(EFFECT_CAPACITY * sizeof(Effect*)));
    for (int32_t i = 0; i < EFFECT_CAPACITY; ++i) s_seq.table[i] = nullptr;
    for (int32_t i = 0; i < count; ++i) AddEffect(effects[i]);
    if (s_seq.count > 0) s_seq.table[s_seq.count - 1]->flags |= EFFECT_END_MARKER;
}

int32_t Effects_Count() { return s_seq.count; }

bool Effects_Init() {
    Cmd_Register("effect_setFirst", "<effect_name>", "get/set the effect to start from", Command_SetFirst);
    Cmd_Register("effect_setTime", "<effect_name> <order> <row>", "set an effect's start time",
                 Command_SetTime);
    Cmd_Register("demo_start", nullptr, "start the demo", Command_Start);
    Cmd_Register("demo_setEndTime", "<order> <row>", "set the demo's end order and row", Command_SetEndTime);
    return RunInitPass(0);
}

bool Effects_Load() { return RunInitPass(1); }

bool Effects_Update(float dt) {
    // One reading of the clock serves the tracks, the cues and the sync events of the frame;
    // the tracks come first, so the effect's update sees this position's values.
    float fraction = 0.0f;
    const uint32_t at = s_seq.demoStarted ? Clock_Read(&fraction) : CLOCK_UNKNOWN;
    if (s_seq.demoStarted) Tracks_Update(at, fraction);
    Effect* effect = s_seq.current;
    if (!effect) return true;
    if (effect->flags & EFFECT_END_MARKER) return false;
    if (!effect->started) {
        effect->started = 1;
        effect->start();
    }
    effect->update(dt);
    if (effect->syncEvents) FireSyncEvents(effect, at);
    effect->draw();
    return true;
}

void Effects_EndFrame(float dt) {
    Effect* effect = s_seq.current;
    if (!effect && !s_seq.next) return;
    if (effect && effect->endFrameHook) effect->endFrameHook(dt);
    const uint32_t at = Clock_Read(nullptr);
    if (at == CLOCK_UNKNOWN) return;
    // At or past the next start: a frame that skipped the start's row still switches, and one
    // that passed several starts goes to the latest of them.
    while (s_seq.next && at >= s_seq.next->sortKey) {
        s_seq.current = s_seq.next;
        s_seq.next = Effect_FindNext(s_seq.current);
    }
}

void Effects_Shutdown() {
    for (int32_t i = 0; i < s_seq.count; ++i)
        if (s_seq.table[i]->shutdown) s_seq.table[i]->shutdown();
    for (int32_t i = 0; i < s_seq.count; ++i) RestoreRecord(s_seq.table[i], s_seq.defaults[i]);
    Mem_Free(s_seq.table);
    s_seq = SequencerState{};
}

Effect* Effect_Find(const char* name) {
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        if (effect && Ascii_EqualFolded(effect->name, name)) return effect;
    }
    return nullptr;
}

void Effect_SetStart(const char* name, const char* orderText, const char* rowText) {
    Effect* effect = Effect_Find(name);
    if (!effect) {
        Log_Printf("effect: couldn't find effect '%s'\n", name);
        return;
    }
    effect->startOrder = Number_WrapToInt32(Number_LeadingInteger(orderText));
    effect->startRow = Number_WrapToInt32(Number_LeadingInteger(rowText));
    effect->sortKey = (static_cast<uint32_t>(effect->startOrder) << 16) | static_cast<uint32_t>(effect->startRow);
}

Effect* Effect_FindNext(const Effect* reference) {
    Effect* best = nullptr;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        if (!effect || effect == reference || effect->sortKey <= reference->sortKey) continue;
        if (!best || effect->sortKey < best->sortKey) best = effect;
    }
    return best;
}

Effect* Effects_GetCurrent() { return s_seq.current; }

bool Effects_HasStarted() { return s_seq.demoStarted; }

void Effects_Seek(uint16_t order, uint16_t row) {
    const uint32_t key = uint32_t(order) << 16 | row;
    Effect* current = nullptr;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        if (!effect) continue;
        // Between equal starts the earlier-registered one wins, as on the way forward.
        if (effect->sortKey <= key && (!current || effect->sortKey > current->sortKey)) current = effect;
        for (int32_t e = 0; e < effect->syncEventCount; ++e) {
            SyncEvent& event = effect->syncEvents[e];
            event.fired = (uint32_t(event.order) << 16 | event.row) < key ? 1 : 0;
        }
    }
    s_seq.current = current;
    if (current) {
        current->started = 0;
        s_seq.next = Effect_FindNext(current);
        return;
    }
    // Before every start: wait for the earliest, as "demo_start" does.
    s_seq.next = EarliestEffect();
}

bool Effects_ReloadData() {
    bool ok = true;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        if (effect->shutdown) effect->shutdown();
        if (effect->init && effect->init(1) == 0) ok = false;
        effect->started = 0;
    }
    return ok;
}

bool Effects_KeepStarts() {
    bool changed = false;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        const Effect* effect = s_seq.table[i];
        changed = changed || s_seq.starts[i].sortKey != effect->sortKey;
        s_seq.starts[i] = RecordDefaults{effect->startOrder, effect->startRow, effect->sortKey, effect->flags};
    }
    return changed;
}

void Effects_RestoreStarts() {
    if (!s_seq.demoStarted) return;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        effect->startOrder = s_seq.starts[i].startOrder;
        effect->startRow = s_seq.starts[i].startRow;
        effect->sortKey = s_seq.starts[i].sortKey;
    }
}
