// The sequencer: which effect runs on each frame, by the music's position.
//
// Effects are static records known by index and name; "demo_start" makes the first one current,
// and at the end of each frame the next one on the timeline becomes current when the music
// stands at or past its start. The end marker "demo_end" ends the run when it becomes current.
// Sync events fire once, on the first frame of their effect that reads a position in their
// order at or past their row.
#pragma once
#include <cstdint>

// What an effect fills in. Its run (the start on the timeline, whether it has started, which
// sync events have fired) is the sequencer's own, kept beside the table: the records are never
// written but for the end marker's flag, so every start-up sees them as the first one did.
struct SyncEvent {
    uint16_t order;
    uint16_t row;
    uint16_t argument;
    void (*handler)(uint32_t argument);
};

struct Effect {
    const char* name;
    int32_t (*init)(int32_t phase);            // optional; nonzero is success
    void (*shutdown)();                        // optional
    void (*update)(float dt);
    void (*endFrameHook)(float dt);            // optional
    void (*draw)();
    void (*start)();
    uint8_t flags;                             // EFFECT_END_MARKER (the table's last entry gets it, and loses it
                                               // again at shutdown)
    int32_t syncEventCount;                    // at most EFFECT_MAX_SYNC_EVENTS
    SyncEvent* syncEvents;
};

// EFFECT_REPLAY_DRAWS: the effect's picture carries over from frame to frame (its light), so a
// replay draws every step; without it a replay runs the updates alone.
enum { EFFECT_END_MARKER = 1, EFFECT_REPLAY_DRAWS = 2, EFFECT_CAPACITY = 32, EFFECT_MAX_SYNC_EVENTS = 64 };

// An effect's run as the sequencer keeps it.
struct EffectTiming {
    int32_t startOrder;                        // "effect_setTime"; 0, 0 at registration
    int32_t startRow;
    uint32_t sortKey;                          // (startOrder << 16) | startRow: orders the timeline
    bool started;                              // its start entry has run since it last became current afresh
};

void Effects_Register();                       // the production's table: Muck, Seam, Bore, Facet, Roll, then the
                                               // end marker; defined with the effects (effects/production.cpp), so
                                               // that the sequencer never names one
int32_t Effects_Count();
bool Effects_Init(void (*step)());             // registers the four commands, phase-0 init of every effect, calling
                                               // step (may be null; start-up's loading display) after each
bool Effects_Load(void (*step)());             // phase-1 init of every effect, step (may be null) after each
// Each frame: after "demo_start" the tracks and cues first (sequencer/tracks.h), then the switch at
// or past the next start, then the current effect. An effect's time is music time: its update is
// given the seconds of music heard since its last (whole ticks of 1/70 s; 0 when none passed),
// and an effect that starts afresh (its start, a jump, a reload) past its start is first
// brought there by running its frames again from its start, one tick each, before this one.
// False once the end marker is current. The frame's own step is Effects_FrameStep.
bool Effects_Update(float dt);
// While paused, each pass: when anything the frame at the paused position depends on has changed
// since it was drawn (a cvar, a key or a cue, a jump, a reload), that frame is drawn again, as the
// position has it (the effect run again from its start); true when it was.
bool Effects_UpdatePaused();
float Effects_FrameStep();                     // seconds of music the current effect moved this frame
float Effects_Time();                          // the current effect's time: seconds of music since its start
int32_t Effects_ReplayedSteps();               // ticks the latest fresh start ran again
double Effects_ReplaySeconds();                // the time that took
bool Effects_IsReplaying();                    // those frames are running: a draw may leave out what only shows
void Effects_EndFrame(float dt);               // end-of-frame hook, then the switch at or past the next start
void Effects_Shutdown();                       // every shutdown entry; the end marker's flag as registered; then the
                                               // table and the run (starts, started, fired) go
EffectTiming Effect_GetTiming(const Effect* effect);  // all zero for an effect not in the table
bool Effects_HasStarted();                     // "demo_start" has run since the table was registered
// The timeline at another position (the music has been moved there): the effect whose start is
// the latest at or before it becomes current and starts afresh on the next frame; every sync
// event before the position counts as fired, every other one as not yet fired.
void Effects_Seek(uint16_t order, uint16_t row);
bool Effects_ReloadData();                     // every effect's data again (shutdown, phase-1 init), started afresh;
                                               // false when an effect's load failed
bool Effects_KeepStarts();                     // the starts of now become those of "demo_start"; true if any moved

// For tests: no other module of the program calls these.
void Effects_RegisterTable(Effect* const* effects, int32_t count);  // another table; the last is the end marker;
                                               // an effect with more than EFFECT_MAX_SYNC_EVENTS is refused
void Effect_SetStart(const char* name, const char* orderText, const char* rowText);
Effect* Effect_FindNext(const Effect* reference);  // smallest sort key above the reference's
bool Effect_HasFired(const Effect* effect, int32_t event);  // the sync event has fired (false out of range)
Effect* Effects_GetCurrent();
Effect* Effect_Find(const char* name);         // ASCII case folded
