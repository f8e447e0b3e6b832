// Tracks and cues: what a maker tunes, keyed on the music's position (sequencer/clock.h).
//
// A track belongs to one cvar and holds keys: a position (order, row and a fraction of a row),
// a value and the way it moves toward the next key: step (held), linear, smooth (smoothstep)
// or ramp (ease-in). Before its first key a track holds the first value, after its last the last.
// Every frame Tracks_Update sets each tracked cvar (value and text) from its track at the heard
// position, rows counted through the module's order lengths, so a value depends on the position
// alone: seek, loop, pause, a capture and a second run agree. "set" on a tracked cvar is refused
// with how to key it instead.
//
// A cue runs a console line once, on the first frame whose position reaches its row. After a
// jump (Tracks_Seek) the cues before the new position count as run and the state they set is
// rebuilt as it stands there: every cvar that a cue changed gets back the text it had before
// the first cue changed it, the effects' starts go back to those of "demo_start", and the cues
// before the position run again, in order, on the next frame, before anything else of it.
//
//   Tracks_Init();                              after Effects_Init: the commands below
//   track_key muck_minRadius 1 0 0.7 linear     (from the script or the console)
//   each frame, Effects_Update: Tracks_Update(Clock_Read(&fraction), fraction);
//
// Commands: "track_key", "track_keyNow", "track_remove", "tracklist", "cue_add", "cue_remove",
// "cuelist", and "track_write [file]", which saves them into the data folder: into the tracks file
// (TRACKS_FILE, read back by Tracks_ReadFile) by default, or a NAME.cfg of them alone for "exec";
// only those names, never from a script, a part file of its own renamed when whole, the folder
// held against another writer. Capacities are fixed (TRACK_*); a track's keys
// are allocated as it is keyed (up to TRACK_KEYS), never per frame; main thread only.
//
// A key or a cue needs a position the music has. A cue's line may not jump or start the music
// ("demo_seek", "demo_loop", "demo_step", "demo_start"), run or write files ("exec",
// "track_write"), wait, or change the cues: such a cue is refused when it is added.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum TrackInterpolation { TRACK_STEP, TRACK_LINEAR, TRACK_SMOOTH, TRACK_RAMP, TRACK_INTERPOLATIONS };
enum { TRACK_CAPACITY = 64, TRACK_KEYS = 65536, TRACK_CUES = 256, TRACK_CUE_LINE = 160 };
enum : uint32_t { TRACKS_FILE_LIMIT = 256u << 20 };  // bytes a tracks file may hold

#define TRACKS_FILE "data/demo.tracks"         // the tracks file's name in the archive

void Tracks_Init();                            // no tracks, no cues; registers the commands and the "set" guard
void Tracks_Shutdown();                        // no tracks, no cues; the guard removed
void Tracks_Clear();                           // every track and cue removed (cvars keep their values; what
                                               // cues changed is still rebuilt from its start by a jump)
double Tracks_RowsBetween(uint32_t from, float fromFraction, uint32_t to, float toFraction);  // rows from one
                                               // position to a later one, through the orders' lengths
// A key (replacing one at the same position); false plus a message for an unknown cvar, a full
// track or table, an interpolation out of range, or a position the music lacks (a full track
// says so once). The cvar takes its track's value at once.
bool Tracks_AddKey(const char* cvarName, uint32_t position, float fraction, float value, int32_t interpolation);
bool Tracks_RemoveKey(const char* cvarName, uint32_t position, float fraction);  // false: no such key (no
                                               // message); a track left with no key goes, the cvar keeps its value
bool Tracks_RemoveTrack(const char* cvarName); // every key of the cvar's; false: it has no track (no message)
// The tracks as they stand, for a writer of another format: track i of Tracks_TrackCount (in the
// order they were first keyed), its cvar and its keys by position.
struct TrackKeyView {
    uint32_t position;
    float fraction;
    float value;
    int32_t interpolation;
};
int32_t Tracks_TrackCount();
const char* Tracks_TrackCvarName(int32_t track);  // null out of range
int32_t Tracks_KeyCount(int32_t track);           // 0 out of range
bool Tracks_GetKey(int32_t track, int32_t key, TrackKeyView* out);  // false out of range
void Tracks_Update(uint32_t position, float fraction);  // per frame, after "demo_start": a pending jump's
                                               // replay, the cues reached, then every track's value;
                                               // CLOCK_UNKNOWN holds the last known position
void Tracks_Seek(uint32_t position);           // a jump there: the replay runs in the next Tracks_Update
// A jump's replay (sequencer/effects.h): the tracked cvars' values follow each replayed position
// (values only; texts stay), and go back at the end to what they were at its beginning.
void Tracks_BeginReplay();
void Tracks_ReplayAt(uint32_t position, float fraction);
void Tracks_EndReplay();
const struct Cvar* Tracks_LastChanged();       // the tracked cvar whose value its track changed last; null if none
uint64_t Tracks_Fingerprint();                 // a hash of every key and cue: changes when one is added or removed
// What a replay of the cues asks of the effect table, which the sequencer hands over at "demo_start":
// the tracks know the table only through these two.
struct TracksReplay {
    void (*restoreStarts)();                   // before the cues run again: every start as "demo_start" left it
    void (*seek)(uint32_t position);           // after, when a cue ran: the table chosen again at the position
};
void Tracks_Start(const TracksReplay* replay); // "demo_start": cues from the top, nothing replayed; replay (kept
                                               // until shutdown; null: no table to move) serves later replays;
                                               // nothing from within a cue's line
void Tracks_SongChanged();                     // the orders' lengths may have changed (a module loaded again)
uint32_t Tracks_Position(float* fraction);     // where the tracks were last evaluated (0 before the start)
// One key as a script line, the form the writer uses (a value and fraction that read back exactly).
void Tracks_FormatKey(char* out, size_t size, const char* cvarName, uint32_t position, float fraction, float value,
                      int32_t interpolation);
void Tracks_FormatCue(char* out, size_t size, uint32_t position, const char* line);
// The tracks file (TRACKS_FILE, the data folder's or the archive's), read after the start-up
// script: its "track_key" and "cue_add" lines run one by one, never through the command buffer
// (other lines are left out, and said). A track it keys replaces the script's track of that cvar
// whole, and later keys of it from scripts (a file they exec) are left out: what was saved wins over
// the scripts it was saved from; a cue it holds is not added twice. The archive's tracks file
// gives way to a script of the data folder instead: it keys only the cvars that script does not. True when there is none;
// false plus a message when it is there but cannot be read (too large, a zero byte), and then
// "track_write" will not save over it; over one of the folder's with lines that were not taken
// (said as it was read), only when asked a second time.
bool Tracks_ReadFile();
void Tracks_ReadLines(char* text, const char* name);  // a tracks file's text (cut into lines in place), as
                                               // Tracks_ReadFile reads it; name for its messages
int32_t Tracks_LiveChanges();                  // keys and cues changed live (typed, or a peer's edits) since
                                               // the tracks file was read or saved

// For tests: no other module of the program calls these.
float Tracks_Interpolate(int32_t interpolation, float t, float from, float to);  // t in 0 … 1
bool Tracks_ValueAt(const char* cvarName, uint32_t position, float fraction, float* value);  // false: no track
bool Tracks_IsTracked(const char* cvarName);
bool Tracks_AddCue(uint32_t position, const char* line);  // after the cues at the same row; false plus a message
                                               // (no room, a line too long or refused, no such position)
std::string Tracks_Text();                     // every track then every cue, as script lines (not per frame)
bool Tracks_IsKeyOrCue(const char* line);      // a "track_key" or "cue_add" line, as the tokenizer reads its first word
std::string Tracks_FileText();                 // what "track_write" saves there: a comment line, then Tracks_Text
