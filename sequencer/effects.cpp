// The sequencer: the effect table, the timeline by music position, the timeline commands.
#include "sequencer/effects.h"

#include <cstring>

#include "base/ascii.h"
#include "app/log.h"
#include "base/mem.h"
#include "base/number.h"
#include "base/steady_clock.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "music/music.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"
#include "video/fade.h"

namespace {


// An entry's run: its timing, its fired sync events (bit i: event i), and whether registration
// gave it the end marker's flag (taken back at shutdown).
struct EffectRun {
    EffectTiming timing;
    uint64_t fired;
    bool markedEnd;
    int64_t originTick;    // music tick of its time 0: its start (or its first frame, when current before it)
    int64_t lastTick;      // the tick its last update stood at
};

struct SequencerState {
    Effect** table;
    EffectRun runs[EFFECT_CAPACITY];  // one per table entry
    int32_t count;
    Effect* first;
    Effect* current;
    Effect* next;
    bool demoStarted;      // "demo_start" has run
    float frameStep;       // seconds of music the current effect moved this frame
    uint32_t framePosition;  // the position of the frame's update, and its fraction
    float frameFraction;
    int32_t replayedSteps; // ticks the last fresh start replayed
    double replaySeconds;  // and how long that took
    bool pausedLookKnown;  // while paused: what the frame shown depends on, at its last drawing
    uint64_t pausedLook;
    bool replaying;        // a replay's frames are running
    EffectTiming starts[EFFECT_CAPACITY];  // each entry's timing when "demo_start" ran
};
SequencerState s_seq;

// The run of a table entry; null for an effect not in the table.
EffectRun* RunOf(const Effect* effect) {
    for (int32_t i = 0; i < s_seq.count; ++i)
        if (s_seq.table[i] == effect) return &s_seq.runs[i];
    return nullptr;
}

uint32_t SortKey(const Effect* effect) {
    const EffectRun* run = RunOf(effect);
    return run ? run->timing.sortKey : 0;
}

bool RunInitPass(int32_t phase, void (*step)()) {
    bool result = true;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        const bool ok = effect->init ? effect->init(phase) != 0 : true;
        s_seq.runs[i].timing.started = false;
        if (step) step();
        if (!ok) result = false;
    }
    return result;
}

void FireSyncEvents(Effect* effect, uint32_t at) {
    if (at == CLOCK_UNKNOWN) return;
    const uint16_t order = Clock_Order(at), row = Clock_Row(at);
    EffectRun* run = RunOf(effect);
    for (int32_t i = 0; i < effect->syncEventCount; ++i) {
        const SyncEvent& event = effect->syncEvents[i];
        const uint64_t bit = uint64_t(1) << i;
        if (!(run->fired & bit) && order == event.order && row >= event.row) {
            run->fired |= bit;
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
        if (effect && (!earliest || s_seq.runs[i].timing.sortKey < SortKey(earliest))) earliest = effect;
    }
    return earliest;
}

// The table's side of the cues' replay (sequencer/tracks.h): every start back to what it was at
// "demo_start", and the table chosen again at a position.
void RestoreStarts() {
    if (!s_seq.demoStarted) return;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        EffectTiming& timing = s_seq.runs[i].timing;
        timing.startOrder = s_seq.starts[i].startOrder;
        timing.startRow = s_seq.starts[i].startRow;
        timing.sortKey = s_seq.starts[i].sortKey;
    }
}
void SeekToPosition(uint32_t position) { Effects_Seek(Clock_Order(position), Clock_Row(position)); }
const TracksReplay kReplay = {RestoreStarts, SeekToPosition};

void Command_Start() {
    s_seq.demoStarted = true;
    for (int32_t i = 0; i < s_seq.count; ++i) s_seq.starts[i] = s_seq.runs[i].timing;
    Tracks_Start(&kReplay);
    Music_Play();
    Effect* current = s_seq.first;
    if (!current) {
        for (int32_t i = 0; i < s_seq.count && !current; ++i) {
            Effect* effect = s_seq.table[i];
            const EffectTiming& timing = s_seq.runs[i].timing;
            if (effect && timing.startOrder == 0 && timing.startRow == 0) current = effect;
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
    if (effect->syncEventCount > EFFECT_MAX_SYNC_EVENTS) {
        Log_Printf("effect: '%s' has %d sync events, more than %d\n", effect->name, int(effect->syncEventCount),
                   int(EFFECT_MAX_SYNC_EVENTS));
        return;
    }
    s_seq.runs[s_seq.count] = EffectRun{};
    s_seq.table[s_seq.count++] = effect;
}

}  // namespace

void Effects_RegisterTable(Effect* const* effects, int32_t count) {
    s_seq = SequencerState{};
    s_seq.table = static_cast<Effect**>(Mem_Alloc(EFFECT_CAPACITY * sizeof(Effect*)));
    for (int32_t i = 0; i < EFFECT_CAPACITY; ++i) s_seq.table[i] = nullptr;
    for (int32_t i = 0; i < count; ++i) AddEffect(effects[i]);
    if (s_seq.count > 0) {
        Effect* last = s_seq.table[s_seq.count - 1];
        s_seq.runs[s_seq.count - 1].markedEnd = !(last->flags & EFFECT_END_MARKER);
        last->flags |= EFFECT_END_MARKER;
    }
}

int32_t Effects_Count() { return s_seq.count; }

bool Effects_Init(void (*step)()) {
    Cmd_Register("effect_setFirst", "<effect_name>", "get/set the effect to start from", Command_SetFirst);
    Cmd_Register("effect_setTime", "<effect_name> <order> <row>", "set an effect's start time",
                 Command_SetTime);
    Cmd_Register("demo_start", nullptr, "start the demo", Command_Start);
    Cmd_Register("demo_setEndTime", "<order> <row>", "set the demo's end order and row", Command_SetEndTime);
    return RunInitPass(0, step);
}

bool Effects_Load(void (*step)()) { return RunInitPass(1, step); }

namespace {
// At or past the next start: a frame that skipped the start's row still switches, and one that
// passed several starts goes to the latest of them.
void SwitchAt(uint32_t at) {
    if (at == CLOCK_UNKNOWN) return;
    while (s_seq.next && at >= SortKey(s_seq.next)) {
        s_seq.current = s_seq.next;
        s_seq.next = Effect_FindNext(s_seq.current);
    }
}

// One step of a replay: the frame at that tick as a capture runs it, drawn only when the
// effect's picture carries over from frame to frame (the last step is the live frame's).
void ReplayStep(Effect* effect, EffectRun* run, int64_t tick) {
    run->lastTick = tick;
    float fraction = 0.0f;
    const uint32_t at = Clock_PositionAtTick(tick, &fraction);
    Clock_Hold(at, fraction);
    Tracks_ReplayAt(at, fraction);
    effect->update(CLOCK_TICK);
    if (effect->syncEvents) FireSyncEvents(effect, at);
    if (effect->flags & EFFECT_REPLAY_DRAWS) effect->draw();
    Fade_Step(CLOCK_TICK);
}

// The effect from its beginning: no palette fade of before stands (its start sets what it
// shows), and its frames from its start to the one before this are run again.
void StartAfresh(Effect* effect, EffectRun* run, int64_t tick) {
    run->timing.started = true;
    const int64_t start = Clock_Tick(run->timing.sortKey, 0.0f);
    run->originTick = start >= 0 && (tick < 0 || start <= tick) ? start : tick;
    run->lastTick = run->originTick - 1;
    run->fired = 0;
    Fade_Reset();
    effect->start();
    s_seq.replayedSteps = 0;
    if (tick < 0 || run->originTick < 0 || tick - 1 <= run->lastTick) return;
    const uint64_t began = SteadyClock_Ns();
    Tracks_BeginReplay();
    s_seq.replaying = true;
    for (int64_t t = run->lastTick + 1; t < tick; ++t) ReplayStep(effect, run, t);
    s_seq.replaying = false;
    Clock_Release();
    Tracks_EndReplay();
    s_seq.replaySeconds = double(SteadyClock_Ns() - began) / 1e9;
    s_seq.replayedSteps = int32_t(tick - run->originTick);
}
}  // namespace

namespace {
// What the picture at a position depends on besides the position: every cvar's value, every key
// and cue, and whether the current effect must start afresh (a jump, a reload).
uint64_t LookNow() {
    uint64_t hash = Tracks_Fingerprint();
    Cvar* cvars[256];
    const int32_t count = Cvar_List(cvars, 256);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &cvars[i]->value, sizeof bits);
        hash = (hash ^ bits ^ uint64_t(uintptr_t(cvars[i]))) * 1099511628211ull;
    }
    const EffectRun* run = s_seq.current ? RunOf(s_seq.current) : nullptr;
    hash = (hash ^ uint64_t(uintptr_t(s_seq.current)) ^ (run && run->timing.started ? 1u : 2u)) * 1099511628211ull;
    return hash;
}
}  // namespace

bool Effects_UpdatePaused() {
    if (!s_seq.demoStarted) return false;
    const uint64_t look = LookNow();
    if (s_seq.pausedLookKnown && look == s_seq.pausedLook) return false;
    const bool first = !s_seq.pausedLookKnown;
    s_seq.pausedLookKnown = true;
    s_seq.pausedLook = look;
    if (first) return false;  // the frame shown is the position's own
    // The position may not be heard yet (a jump while paused): drawn once it is.
    if (Clock_Read(nullptr) == CLOCK_UNKNOWN) {
        s_seq.pausedLookKnown = false;
        return false;
    }
    if (s_seq.current) RunOf(s_seq.current)->timing.started = false;
    Effects_Update(0.0f);
    s_seq.pausedLook = LookNow();
    s_seq.pausedLookKnown = true;
    return true;
}

bool Effects_Update(float) {
    s_seq.pausedLookKnown = false;
    // One reading of the clock serves the tracks, the cues and the sync events of the frame;
    // the tracks come first, so the effect's update sees this position's values.
    float fraction = 0.0f;
    const uint32_t at = s_seq.demoStarted ? Clock_Read(&fraction) : CLOCK_UNKNOWN;
    s_seq.frameStep = 0.0f;
    s_seq.framePosition = at;
    s_seq.frameFraction = fraction;
    if (s_seq.demoStarted) Tracks_Update(at, fraction);
    // The frame at a start is the starting effect's, however the music came there.
    SwitchAt(at);
    Effect* effect = s_seq.current;
    if (!effect) return true;
    if (effect->flags & EFFECT_END_MARKER) return false;
    EffectRun* run = RunOf(effect);
    int64_t tick = Clock_Tick(at, fraction);
    // The music went back with no jump of ours (the song began again): from the start.
    if (run->timing.started && tick >= 0 && tick < run->lastTick) run->timing.started = false;
    // A jump not heard yet: the effect starts once its position is known, the picture standing
    // meanwhile (started now, its first heard frame would take all the time up to it at once).
    if (!run->timing.started && tick < 0) return true;
    if (!run->timing.started) StartAfresh(effect, run, tick);
    if (tick < 0) tick = run->lastTick;  // no position: the effect's time stands
    // Its time is the music's: each frame moves it by the ticks heard since the last.
    const int64_t steps = tick - run->lastTick;
    s_seq.frameStep = steps > 0 ? static_cast<float>(steps) * CLOCK_TICK : 0.0f;
    run->lastTick = tick;
    effect->update(s_seq.frameStep);
    if (effect->syncEvents) FireSyncEvents(effect, at);
    effect->draw();
    return true;
}

float Effects_FrameStep() { return s_seq.frameStep; }

float Effects_Time() {
    const Effect* effect = s_seq.current;
    const EffectRun* run = effect ? RunOf(effect) : nullptr;
    if (!run || !run->timing.started || run->lastTick < run->originTick) return 0.0f;
    return static_cast<float>(run->lastTick - run->originTick) / static_cast<float>(CLOCK_TICKS_PER_SECOND);
}

int32_t Effects_ReplayedSteps() { return s_seq.replayedSteps; }

double Effects_ReplaySeconds() { return s_seq.replaySeconds; }

bool Effects_IsReplaying() { return s_seq.replaying; }

void Effects_EndFrame(float dt) {
    Effect* effect = s_seq.current;
    if (!effect && !s_seq.next) return;
    if (effect && effect->endFrameHook) effect->endFrameHook(dt);
    SwitchAt(Clock_Read(nullptr));
}

void Effects_Shutdown() {
    for (int32_t i = 0; i < s_seq.count; ++i)
        if (s_seq.table[i]->shutdown) s_seq.table[i]->shutdown();
    for (int32_t i = 0; i < s_seq.count; ++i)
        if (s_seq.runs[i].markedEnd) s_seq.table[i]->flags &= uint8_t(~EFFECT_END_MARKER);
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
    EffectTiming& timing = RunOf(effect)->timing;
    timing.startOrder = Number_WrapToInt32(Number_LeadingInteger(orderText));
    timing.startRow = Number_WrapToInt32(Number_LeadingInteger(rowText));
    timing.sortKey = (static_cast<uint32_t>(timing.startOrder) << 16) | static_cast<uint32_t>(timing.startRow);
    // Once running, the next switch is looked for again: a start moved ahead of the one that was
    // next (an end given on the command line) would otherwise be passed by.
    if (s_seq.demoStarted) s_seq.next = s_seq.current ? Effect_FindNext(s_seq.current) : EarliestEffect();
}

Effect* Effect_FindNext(const Effect* reference) {
    Effect* best = nullptr;
    uint32_t bestKey = 0;
    const uint32_t referenceKey = SortKey(reference);
    for (int32_t i = 0; i < s_seq.count; ++i) {
        Effect* effect = s_seq.table[i];
        const uint32_t key = s_seq.runs[i].timing.sortKey;
        if (!effect || effect == reference || key <= referenceKey) continue;
        if (!best || key < bestKey) {
            best = effect;
            bestKey = key;
        }
    }
    return best;
}

EffectTiming Effect_GetTiming(const Effect* effect) {
    const EffectRun* run = RunOf(effect);
    return run ? run->timing : EffectTiming{};
}

bool Effect_HasFired(const Effect* effect, int32_t event) {
    const EffectRun* run = RunOf(effect);
    return run && event >= 0 && event < effect->syncEventCount && (run->fired >> event & 1u) != 0;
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
        EffectRun& run = s_seq.runs[i];
        if (run.timing.sortKey <= key && (!current || run.timing.sortKey > SortKey(current))) current = effect;
        run.fired = 0;
        for (int32_t e = 0; e < effect->syncEventCount; ++e) {
            const SyncEvent& event = effect->syncEvents[e];
            if ((uint32_t(event.order) << 16 | event.row) < key) run.fired |= uint64_t(1) << e;
        }
    }
    s_seq.current = current;
    if (current) {
        RunOf(current)->timing.started = false;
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
        s_seq.runs[i].timing.started = false;
    }
    return ok;
}

bool Effects_KeepStarts() {
    bool changed = false;
    for (int32_t i = 0; i < s_seq.count; ++i) {
        const EffectTiming& timing = s_seq.runs[i].timing;
        changed = changed || s_seq.starts[i].sortKey != timing.sortKey;
        s_seq.starts[i] = timing;
    }
    return changed;
}
