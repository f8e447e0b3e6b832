// Tracks and cues: cvar values keyed on the music, console lines run at positions.
#include "sequencer/tracks.h"

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/file.h"
#include "app/log.h"
#include "base/mem.h"
#include "base/number.h"
#include "base/platform.h"
#include "base/steady_clock.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"

namespace {

const char* const kInterpolationNames[TRACK_INTERPOLATIONS] = {"step", "linear", "smooth", "ramp"};
const int32_t kSnapshotCapacity = 128;     // cvars compared around a cue's line
const int32_t kSnapshotText = 64;          // longer texts are restored cut to this

struct TrackKey {
    uint32_t position;
    float fraction;
    float value;
    int32_t interpolation;
};

struct Track {
    Cvar* cvar;
    int32_t keyCount;
    int32_t keyCapacity;
    TrackKey* keys;             // by position; grown when keyed, never per frame
    bool saidFull;              // the refusal of a full track is said once
    bool saved;                 // keyed from the tracks file (or saved there): a script's keys are left out
    bool scriptKeyed;           // the start-up script (or a file it execs) keyed it
    bool saidLeftOut;           // that was said
};

struct Cue {
    uint32_t position;
    bool saved;                 // from the tracks file (or saved there)
    char line[TRACK_CUE_LINE];
};

// What a cvar held before the first cue that changed it.
struct Baseline {
    Cvar* cvar;
    char text[kSnapshotText];
};

struct TracksState {
    Track tracks[TRACK_CAPACITY];
    int32_t trackCount;
    Cue cues[TRACK_CUES];          // by position, equal rows in the order they were added
    int32_t cueCount;
    int32_t nextCue;               // the first cue not run yet
    uint32_t position;             // the last known position, where the tracks were evaluated
    float fraction;
    bool started;                  // "demo_start" has run: cues run and tracks follow the clock
    bool replayPending;            // a jump: rebuild the cues' state at position
    bool cuesRan;                  // a cue has run since the start or the last replay's restore
    bool runningCue;               // a cue's line runs now
    const TracksReplay* replay;    // the effect table's side of a replay, from Tracks_Start (may be null)
    bool readingFile;              // the tracks file's lines run now
    bool fileUnread;               // the tracks file is there but was not read: saving over it would lose it
    bool fileYields;               // the tracks file read is the archive's and the script the data folder's
    int32_t taken;                 // keys and cues taken, counted so that a line of the file not taken is seen
    int32_t linesNotTaken;         // lines of the folder's tracks file that were not taken: a save would drop them
    bool dropAllowed;              // a save that drops them was asked for twice
    int32_t keysYielded;
    int32_t liveChanges;           // keys and cues changed by typed lines since the tracks file was read or saved
    Baseline baselines[kSnapshotCapacity];
    int32_t baselineCount;
    Cvar* snapshotCvars[kSnapshotCapacity];
    char snapshotTexts[kSnapshotCapacity][kSnapshotText];
    int32_t snapshotCount;
    const Cvar* lastChanged;       // the tracked cvar whose value a track changed last
    float heldValues[TRACK_CAPACITY];  // each tracked cvar's value while a jump is replayed
    bool holding;
};
TracksState s_tracks;

// Rows of the song before each order, filled as far as asked: a key's distance to the position
// is a subtraction, however many orders lie between them.
struct SongRows {
    int32_t known;              // orders whose start is in rowsBefore (rowsBefore[0] is 0)
    double rowsBefore[0x10000 + 1];
};
SongRows s_songRows;

double RowsBefore(uint16_t order) {
    if (s_songRows.known == 0) {
        s_songRows.rowsBefore[0] = 0.0;
        s_songRows.known = 1;
    }
    for (int32_t o = s_songRows.known; o <= int32_t(order); ++o)
        s_songRows.rowsBefore[o] = s_songRows.rowsBefore[o - 1] + Clock_OrderRows(uint16_t(o - 1));
    if (int32_t(order) >= s_songRows.known) s_songRows.known = int32_t(order) + 1;
    return s_songRows.rowsBefore[order];
}

void FreeKeys() {
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) Mem_Free(s_tracks.tracks[i].keys);
    for (Track& track : s_tracks.tracks) track = Track{};
    s_tracks.trackCount = 0;
}

// Lines a cue may not run: a jump, a start, more lines to run, a wait (which would hold the
// script), a file written, the cue list changed under the cues that run.
const char* const kRefusedInCue[] = {"demo_seek", "demo_loop",  "demo_step", "demo_start", "exec",
                                     "track_write", "cue_add", "cue_remove", "wait", "waitframe"};

// Where a change comes from: the tracks file, a script (the start-up script, files it runs, a
// cue's line), or typed live (or a peer's edit).
enum Origin { ORIGIN_FILE, ORIGIN_SCRIPT, ORIGIN_LIVE };
Origin CurrentOrigin() {
    if (s_tracks.readingFile) return ORIGIN_FILE;
    if (s_tracks.runningCue || CmdBuf_InScript()) return ORIGIN_SCRIPT;
    return ORIGIN_LIVE;
}
void NoteChange() {
    if (CurrentOrigin() == ORIGIN_LIVE) ++s_tracks.liveChanges;
}

// The command a line runs, as the tokenizer reads it (console/cmd.h): its first word, up to a
// space or a '#'.
const char* RefusedCommand(const char* line) {
    while (*line == ' ') ++line;
    size_t n = 0;
    while (line[n] && line[n] != ' ' && line[n] != '#') ++n;
    for (const char* name : kRefusedInCue)
        if (std::strlen(name) == n && std::strncmp(line, name, n) == 0) return name;
    return nullptr;
}
bool Before(uint32_t a, float af, uint32_t b, float bf) { return a < b || (a == b && af < bf); }

Track* FindTrack(const Cvar* cvar) {
    for (int32_t i = 0; i < s_tracks.trackCount; ++i)
        if (s_tracks.tracks[i].cvar == cvar) return &s_tracks.tracks[i];
    return nullptr;
}

Track* FindTrackByName(const char* name) {
    const Cvar* cvar = Cvar_Find(name);
    return cvar ? FindTrack(cvar) : nullptr;
}

float Evaluate(const Track& track, uint32_t position, float fraction) {
    const TrackKey* keys = track.keys;
    // The last key at or before the position, by halving; before the first, the first holds.
    int32_t low = 0, high = track.keyCount;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (Before(position, fraction, keys[middle].position, keys[middle].fraction))
            high = middle;
        else
            low = middle + 1;
    }
    const int32_t k = low - 1;
    if (k < 0) return keys[0].value;
    if (k == track.keyCount - 1 || keys[k].interpolation == TRACK_STEP) return keys[k].value;
    const TrackKey& a = keys[k];
    const TrackKey& b = keys[k + 1];
    const double span = Tracks_RowsBetween(a.position, a.fraction, b.position, b.fraction);
    const double done = Tracks_RowsBetween(a.position, a.fraction, position, fraction);
    return Tracks_Interpolate(a.interpolation, span > 0.0 ? float(done / span) : 1.0f, a.value, b.value);
}

// A row and its fraction in fixed notation ("64.5"), the fraction with the fewest decimals that
// read back as the same float.
void FormatRow(char* out, size_t size, uint16_t row, float fraction) {
    if (fraction == 0.0f) {
        std::snprintf(out, size, "%u", unsigned(row));
        return;
    }
    const NumberNearestRounding nearest;
    char f[64] = "0";
    for (int decimals = 1; decimals <= 50; ++decimals) {
        std::snprintf(f, sizeof f, "%.*f", decimals, double(fraction));
        if (std::strtof(f, nullptr) == fraction) break;
    }
    std::snprintf(out, size, "%u%s", unsigned(row), f + 1);  // "0.5" without its 0
}

void Apply(Track& track) {
    const float value = Evaluate(track, s_tracks.position, s_tracks.fraction);
    if (value == track.cvar->value) return;
    char text[32];
    Number_FormatFloat(text, sizeof text, value);
    Cvar_SetText(track.cvar, text);
    track.cvar->value = value;  // the key's own, however the text reads back
    s_tracks.lastChanged = track.cvar;
}

void TakeSnapshot() {
    s_tracks.snapshotCount = Cvar_List(s_tracks.snapshotCvars, kSnapshotCapacity);
    for (int32_t i = 0; i < s_tracks.snapshotCount; ++i)
        std::snprintf(s_tracks.snapshotTexts[i], kSnapshotText, "%s", s_tracks.snapshotCvars[i]->text);
}

// After a cue's line: every untracked cvar it changed keeps, once, what it held before.
void KeepBaselines() {
    for (int32_t i = 0; i < s_tracks.snapshotCount; ++i) {
        Cvar* c = s_tracks.snapshotCvars[i];
        if (FindTrack(c) || std::strncmp(c->text, s_tracks.snapshotTexts[i], kSnapshotText - 1) == 0) continue;
        bool kept = false;
        for (int32_t b = 0; b < s_tracks.baselineCount && !kept; ++b) kept = s_tracks.baselines[b].cvar == c;
        if (kept || s_tracks.baselineCount >= kSnapshotCapacity) continue;
        Baseline& baseline = s_tracks.baselines[s_tracks.baselineCount++];
        baseline.cvar = c;
        std::memcpy(baseline.text, s_tracks.snapshotTexts[i], kSnapshotText);
    }
}

void RunCue(const Cue& cue) {
    s_tracks.cuesRan = true;
    TakeSnapshot();
    s_tracks.runningCue = true;
    Cmd_Execute(cue.line);
    s_tracks.runningCue = false;
    KeepBaselines();
}

void Replay(uint32_t position) {
    for (int32_t b = 0; b < s_tracks.baselineCount; ++b)
        if (!FindTrack(s_tracks.baselines[b].cvar)) Cvar_SetText(s_tracks.baselines[b].cvar, s_tracks.baselines[b].text);
    const bool cuesRan = s_tracks.cuesRan;
    if (cuesRan && s_tracks.replay) s_tracks.replay->restoreStarts();
    s_tracks.nextCue = 0;
    while (s_tracks.nextCue < s_tracks.cueCount && s_tracks.cues[s_tracks.nextCue].position < position)
        RunCue(s_tracks.cues[s_tracks.nextCue++]);
    s_tracks.cuesRan = s_tracks.nextCue > 0;
    // A cue may have moved an effect's start: the table is chosen again at the position.
    if ((cuesRan || s_tracks.cuesRan) && s_tracks.replay) s_tracks.replay->seek(position);
}

void ApplyAll() {
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) Apply(s_tracks.tracks[i]);
}

// Command arguments.

bool ReadOrder(const char* text, uint16_t* order) {
    if (Clock_ParsePart(text, order)) return true;
    Log_Printf("track: '%s' is not an order (0 to 65535)\n", text);
    return false;
}

// A row, with a fraction allowed: "64", "64.5".
bool ReadRow(const char* text, uint16_t* row, float* fraction) {
    // Digits, then optionally '.' and digits; the fraction is read on its own, so that it is as
    // exact as a float is, whatever the row.
    const char* p = text;
    uint32_t whole = 0;
    while (*p >= '0' && *p <= '9' && whole <= 0xFFFF) whole = whole * 10 + uint32_t(*p++ - '0');
    const char* dot = p;
    if (*p == '.')
        while (*++p >= '0' && *p <= '9') {
        }
    if (p == text || dot == text || *p != 0 || whole > 0xFFFF || (*dot == '.' && p == dot + 1)) {
        Log_Printf("track: '%s' is not a row (0 to 65535, a fraction allowed)\n", text);
        return false;
    }
    *row = uint16_t(whole);
    *fraction = 0.0f;
    if (*dot == '.') {
        const NumberNearestRounding nearest;
        char digits[80] = "0";
        std::snprintf(digits + 1, sizeof digits - 1, "%s", dot);
        *fraction = std::strtof(digits, nullptr);
        if (*fraction >= 1.0f) *fraction = std::nextafter(1.0f, 0.0f);  // "0.99999999999" reads as 1
    }
    return true;
}

bool ReadValue(const char* text, float* value) {
    const NumberNearestRounding nearest;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    const bool overflow = errno == ERANGE && std::isinf(v);
    if (end != text && *end == 0 && overflow) {
        Log_Printf("track: '%s' is out of range (a float holds up to 3.4e38)\n", text);
        return false;
    }
    if (end == text || *end != 0 || !std::isfinite(v)) {
        Log_Printf("track: '%s' is not a number\n", text);
        return false;
    }
    *value = v;
    return true;
}

bool ReadInterpolation(const char* text, int32_t* interpolation) {
    for (int32_t i = 0; i < TRACK_INTERPOLATIONS; ++i) {
        if (Ascii_EqualFolded(text, kInterpolationNames[i])) {
            *interpolation = i;
            return true;
        }
    }
    Log_Printf("track: '%s' is not an interpolation (step, linear, smooth or ramp)\n", text);
    return false;
}

// track_key <cvar> <order> <row> <value> [interpolation]
void KeyCommand() {
    const int32_t n = Cmd_ArgCount();
    if (n == 4) {
        Log_Printf("track: a key of %s at order %s row %s needs a value: track_key <cvar> <order> <row> <value> "
                   "[step|linear|smooth|ramp]\n",
                   Cmd_Arg(1), Cmd_Arg(2), Cmd_Arg(3));
        return;
    }
    if (n != 5 && n != 6) return;
    uint16_t order, row;
    float fraction, value;
    int32_t interpolation = TRACK_STEP;
    if (!ReadOrder(Cmd_Arg(2), &order) || !ReadRow(Cmd_Arg(3), &row, &fraction) || !ReadValue(Cmd_Arg(4), &value))
        return;
    if (n == 6 && !ReadInterpolation(Cmd_Arg(5), &interpolation)) return;
    Tracks_AddKey(Cmd_Arg(1), Clock_Pack(order, row), fraction, value, interpolation);
}

// track_keyNow <cvar> [value] [interpolation]: a key where the music is now.
void KeyNowCommand() {
    const int32_t n = Cmd_ArgCount();
    if (n < 2 || n > 4) return;
    Cvar* cvar = Cvar_Find(Cmd_Arg(1));
    if (!cvar) {
        Log_Printf("track: unknown cvar '%s'\n", Cmd_Arg(1));
        return;
    }
    float value = cvar->value;
    if (n >= 3 && !ReadValue(Cmd_Arg(2), &value)) return;
    // A key splitting a segment keeps the segment's way of moving.
    int32_t interpolation = TRACK_STEP;
    if (const Track* track = FindTrack(cvar)) {
        for (int32_t k = 0; k < track->keyCount; ++k)
            if (!Before(s_tracks.position, s_tracks.fraction, track->keys[k].position, track->keys[k].fraction))
                interpolation = track->keys[k].interpolation;
    }
    if (n == 4 && !ReadInterpolation(Cmd_Arg(3), &interpolation)) return;
    if (Tracks_AddKey(cvar->name, s_tracks.position, s_tracks.fraction, value, interpolation)) {
        char line[160];
        Tracks_FormatKey(line, sizeof line, cvar->name, s_tracks.position, s_tracks.fraction, value, interpolation);
        Log_Printf("track: %s", line);
    }
}

void RemoveKeyAt(Track* track, int32_t k) {
    NoteChange();
    std::memmove(&track->keys[k], &track->keys[k + 1], size_t(track->keyCount - k - 1) * sizeof(TrackKey));
    --track->keyCount;
    track->saidFull = false;
}

void RemoveTrack(Track* track) {
    const int32_t i = int32_t(track - s_tracks.tracks);
    if (CurrentOrigin() == ORIGIN_LIVE) s_tracks.liveChanges += track->keyCount;
    Mem_Free(track->keys);
    std::memmove(&s_tracks.tracks[i], &s_tracks.tracks[i + 1], size_t(s_tracks.trackCount - i - 1) * sizeof(Track));
    --s_tracks.trackCount;
    s_tracks.tracks[s_tracks.trackCount] = Track{};
}

// track_remove <cvar> [<order> <row>]: one key, or the whole track. The cvar keeps its value.
void RemoveCommand() {
    const int32_t n = Cmd_ArgCount();
    if (n != 2 && n != 4) return;
    Track* track = FindTrackByName(Cmd_Arg(1));
    if (!track) {
        Log_Printf("track: '%s' has no track\n", Cmd_Arg(1));
        return;
    }
    if (n == 2) {
        Log_Printf("track: removed the track of %s (%d keys)\n", track->cvar->name, int(track->keyCount));
        RemoveTrack(track);
        return;
    }
    uint16_t order, row;
    float fraction;
    if (!ReadOrder(Cmd_Arg(2), &order) || !ReadRow(Cmd_Arg(3), &row, &fraction)) return;
    const uint32_t at = Clock_Pack(order, row);
    for (int32_t k = 0; k < track->keyCount; ++k) {
        if (track->keys[k].position == at && track->keys[k].fraction == fraction) {
            RemoveKeyAt(track, k);
            if (track->keyCount == 0)
                RemoveTrack(track);
            else
                Apply(*track);
            return;
        }
    }
    Log_Printf("track: %s has no key at order %s row %s\n", track->cvar->name, Cmd_Arg(2), Cmd_Arg(3));
}

void ListCommand() {
    const char* prefix = Cmd_ArgCount() >= 2 ? Cmd_Arg(1) : "";
    const size_t length = std::strlen(prefix);
    int32_t shown = 0;
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) {
        const Track& track = s_tracks.tracks[i];
        if (!Ascii_StartsFolded(track.cvar->name, prefix, length)) continue;
        ++shown;
        Log_Printf("%s \"%s\", %d keys\n", track.cvar->name, track.cvar->text, int(track.keyCount));
        for (int32_t k = 0; k < track.keyCount; ++k) {
            const TrackKey& key = track.keys[k];
            char row[72], value[32];
            FormatRow(row, sizeof row, Clock_Row(key.position), key.fraction);
            Number_FormatFloat(value, sizeof value, key.value);
            Log_Printf("  %3u %-8s %-12s %s\n", unsigned(Clock_Order(key.position)), row, value,
                       kInterpolationNames[key.interpolation]);
        }
    }
    Log_Printf("%d tracks\n", int(shown));
}

// cue_add <order> <row> <line...>: the rest of the arguments, joined by spaces, is the line.
void CueCommand() {
    const int32_t n = Cmd_ArgCount();
    if (n < 4) return;
    uint16_t order, row;
    if (!ReadOrder(Cmd_Arg(1), &order)) return;
    if (!Clock_ParsePart(Cmd_Arg(2), &row)) {
        Log_Printf("track: '%s' is not a row (0 to 65535)\n", Cmd_Arg(2));
        return;
    }
    char line[TRACK_CUE_LINE];
    size_t used = 0;
    line[0] = 0;
    for (int32_t i = 3; i < n; ++i) {
        const int written = std::snprintf(line + used, sizeof line - used, i > 3 ? " %s" : "%s", Cmd_Arg(i));
        if (written < 0 || size_t(written) >= sizeof line - used) {
            Log_Printf("track: a cue's line is at most %d characters\n", int(TRACK_CUE_LINE - 1));
            return;
        }
        used += size_t(written);
    }
    Tracks_AddCue(Clock_Pack(order, row), line);
}

// cue_remove <order> <row>: every cue of that row.
void CueRemoveCommand() {
    if (Cmd_ArgCount() != 3) return;
    uint16_t order, row;
    if (!Clock_ParsePart(Cmd_Arg(1), &order) || !Clock_ParsePart(Cmd_Arg(2), &row)) {
        Log_Printf("track: '%s %s' is not an order and a row\n", Cmd_Arg(1), Cmd_Arg(2));
        return;
    }
    const uint32_t at = Clock_Pack(order, row);
    int32_t removed = 0;
    for (int32_t i = 0; i < s_tracks.cueCount;) {
        if (s_tracks.cues[i].position != at) {
            ++i;
            continue;
        }
        std::memmove(&s_tracks.cues[i], &s_tracks.cues[i + 1], size_t(s_tracks.cueCount - i - 1) * sizeof(Cue));
        --s_tracks.cueCount;
        if (s_tracks.nextCue > i) --s_tracks.nextCue;
        ++removed;
        NoteChange();
    }
    Log_Printf("track: removed %d cues at order %u row %u\n", int(removed), unsigned(order), unsigned(row));
}

void CueListCommand() {
    for (int32_t i = 0; i < s_tracks.cueCount; ++i) {
        const Cue& cue = s_tracks.cues[i];
        Log_Printf("  %3u %-5u %s%s\n", unsigned(Clock_Order(cue.position)), unsigned(Clock_Row(cue.position)),
                   cue.line, i < s_tracks.nextCue ? "  (run)" : "");
    }
    Log_Printf("%d cues\n", int(s_tracks.cueCount));
}

bool EndsFolded(const char* text, const char* tail) {
    const size_t n = std::strlen(text), m = std::strlen(tail);
    return n > m && Ascii_EqualFolded(text + n - m, tail);
}

// The data folder held against another writer for the length of one save (another vorn saving
// there, say); a short wait for a save under way, then a refusal.
int HoldFolder(const char* folder) {
    const uint64_t until = SteadyClock_Ns() + 2000000000ull;
    for (;;) {
        const int lock = Platform_LockFolder(folder);
        if (lock >= 0 || SteadyClock_Ns() >= until) return lock;
        SteadyClock_SleepUntil(SteadyClock_Ns() + 10000000ull);
    }
}

// track_write [file]: the tracks file by default (every track and cue), or a NAME.cfg of them
// alone for "exec"; written whole beside the old one, then renamed over it (the folder is watched).
void WriteCommand() {
    const int32_t n = Cmd_ArgCount();
    if (n > 2) return;
    if (CmdBuf_InScript() || s_tracks.runningCue) {
        // From a script it would save, and so reload, on every run of that script.
        Log_Printf("track: track_write is refused in a script; type it in the console\n");
        return;
    }
    const char* tracksName = Archive_BaseName(TRACKS_FILE);
    const char* scriptName = Archive_BaseName(CMDBUF_STARTUP_SCRIPT);
    const char* name = n == 2 ? Cmd_Arg(1) : tracksName;
    const bool tracksFile = Ascii_EqualFolded(name, tracksName);
    if (!tracksFile && Ascii_EqualFolded(name, scriptName)) {
        Log_Printf("track: '%s' is the start-up script and keeps its own lines; the tracks and cues are saved in "
                   "'%s' (track_write)\n",
                   scriptName, tracksName);
        return;
    }
    if (!tracksFile && !EndsFolded(name, ".cfg")) {
        Log_Printf("track: cannot write '%s': track_write writes '%s', or the tracks and cues alone into a NAME.cfg "
                   "for exec\n",
                   name, tracksName);
        return;
    }
    char path[4096], error[256];
    if (!Datafile_FolderTarget(name, path, sizeof path, error, sizeof error)) {
        Log_Printf("track: cannot write '%s': %s\n", name, error);
        return;
    }
    if (tracksFile && s_tracks.fileUnread) {
        Log_Printf("track: '%s' was not read at start-up (see above): saving would put these tracks in place of what "
                   "it holds; mend or move it first\n",
                   tracksName);
        return;
    }
    if (tracksFile && s_tracks.linesNotTaken > 0 && !s_tracks.dropAllowed) {
        Log_Printf("track: %d lines of '%s' were not taken when it was read (see above), and saving would drop "
                   "them; mend them, or track_write again to save without them\n",
                   int(s_tracks.linesNotTaken), tracksName);
        s_tracks.dropAllowed = true;
        return;
    }
    const std::string text = tracksFile ? Tracks_FileText() : Tracks_Text();
    // Never a file the next reader refuses.
    const size_t limit = tracksFile ? size_t(TRACKS_FILE_LIMIT) : CmdBuf_Capacity();
    if (text.size() > limit) {
        Log_Printf("track: '%s' would be %zu bytes, more than the %zu %s reads; nothing written%s\n", name, text.size(),
                   limit, tracksFile ? "a tracks file" : "exec",
                   tracksFile ? "" : " (track_write alone saves into the tracks file)");
        return;
    }
    const int lock = HoldFolder(Datafile_GetFolder());
    if (lock < 0) {
        Log_Printf("track: cannot write '%s': another program holds the data folder; nothing written\n", path);
        return;
    }
    const bool written = File_WriteReplacing(path, text.data(), text.size(), error, sizeof error);
    Platform_UnlockFolder(lock);
    if (!written) {
        Log_Printf("track: %s; nothing written\n", error);
        return;
    }
    if (tracksFile) {
        // What is saved now is the tracks file's: the scripts it came from no longer key it.
        for (int32_t i = 0; i < s_tracks.trackCount; ++i) s_tracks.tracks[i].saved = true;
        for (int32_t i = 0; i < s_tracks.cueCount; ++i) s_tracks.cues[i].saved = true;
        s_tracks.liveChanges = 0;
        s_tracks.linesNotTaken = 0;
    }
    Log_Printf("track: wrote %d tracks and %d cues to %s\n", int(s_tracks.trackCount), int(s_tracks.cueCount), path);
}

bool SetGuard(Cvar* cvar, const char* text) {
    if (!FindTrack(cvar)) return true;
    Log_Printf("track: %s follows its track; key it where the music is with \"track_keyNow %s %s\", or at a "
               "position with \"track_key %s <order> <row> %s\"\n",
               cvar->name, cvar->name, text, cvar->name, text);
    return false;
}

}  // namespace

void Tracks_Init() {
    FreeKeys();
    s_tracks = TracksState{};
    s_songRows.known = 0;
    Cmd_Register("track_key", "<cvar> <order> <row> <value> [step|linear|smooth|ramp]",
                 "key a cvar's track at a music position (a fraction of a row allowed)", KeyCommand);
    Cmd_Register("track_keyNow", "<cvar> [value] [step|linear|smooth|ramp]",
                 "key a cvar's track where the music is now (its current value if none given)", KeyNowCommand);
    Cmd_Register("track_remove", "<cvar> [<order> <row>]", "remove one key, or the whole track", RemoveCommand);
    Cmd_Register("tracklist", "[prefix]", "the tracks and their keys", ListCommand);
    Cmd_Register("cue_add", "<order> <row> <command...>", "run a console line when the music reaches a row",
                 CueCommand);
    Cmd_Register("cue_remove", "<order> <row>", "remove the cues of a row", CueRemoveCommand);
    Cmd_Register("cuelist", nullptr, "the cues", CueListCommand);
    Cmd_Register("track_write", "[file]", "save the tracks and cues into the data folder (default: the start-up script)",
                 WriteCommand);
    Cvar_SetGuard(SetGuard);
}

void Tracks_Shutdown() {
    Cvar_SetGuard(nullptr);
    FreeKeys();
    s_tracks = TracksState{};
}

void Tracks_Clear() {
    // The position, and what cues changed: the cues that replace these rebuild their state from
    // the same start.
    const uint32_t position = s_tracks.position;
    const float fraction = s_tracks.fraction;
    const bool started = s_tracks.started;
    const bool cuesRan = s_tracks.cuesRan;
    const TracksReplay* replay = s_tracks.replay;
    const int32_t baselineCount = s_tracks.baselineCount;
    Baseline baselines[kSnapshotCapacity];
    std::memcpy(baselines, s_tracks.baselines, sizeof baselines);
    FreeKeys();
    s_tracks = TracksState{};
    s_tracks.position = position;
    s_tracks.fraction = fraction;
    s_tracks.started = started;
    s_tracks.cuesRan = cuesRan;
    s_tracks.replay = replay;
    s_tracks.baselineCount = baselineCount;
    std::memcpy(s_tracks.baselines, baselines, sizeof baselines);
}

float Tracks_Interpolate(int32_t interpolation, float t, float from, float to) {
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    switch (interpolation) {
    case TRACK_LINEAR: break;
    case TRACK_SMOOTH: t = t * t * (3.0f - 2.0f * t); break;
    case TRACK_RAMP: t = t * t; break;
    default: return from;
    }
    // Weighted, not from + (to - from) · t: exact at both ends and never overflowing between.
    return (1.0f - t) * from + t * to;
}

double Tracks_RowsBetween(uint32_t from, float fromFraction, uint32_t to, float toFraction) {
    return RowsBefore(Clock_Order(to)) - RowsBefore(Clock_Order(from)) + double(Clock_Row(to)) + toFraction -
           double(Clock_Row(from)) - fromFraction;
}

bool Tracks_AddKey(const char* cvarName, uint32_t position, float fraction, float value, int32_t interpolation) {
    Cvar* cvar = Cvar_Find(cvarName);
    if (!cvar) {
        Log_Printf("track: unknown cvar '%s'\n", cvarName);
        return false;
    }
    if (interpolation < 0 || interpolation >= TRACK_INTERPOLATIONS || !(fraction >= 0.0f && fraction < 1.0f)) {
        Log_Printf("track: a key of %s with no such interpolation or fraction\n", cvar->name);
        return false;
    }
    if (!Clock_HasPosition(position)) {
        Log_Printf("track: the music has no order %u row %u; no key of %s there\n", unsigned(Clock_Order(position)),
                   unsigned(Clock_Row(position)), cvar->name);
        return false;
    }
    const Origin origin = CurrentOrigin();
    Track* track = FindTrack(cvar);
    if (track && track->saved && origin == ORIGIN_SCRIPT) {
        // The tracks file holds what was saved last; the script it was saved from is older.
        if (!track->saidLeftOut)
            Log_Printf("track: %s's track is the one saved in '%s'; a script's keys of it are left out (edit that "
                       "file, or key it live)\n",
                       cvar->name, Archive_BaseName(TRACKS_FILE));
        track->saidLeftOut = true;
        return false;
    }
    if (track && track->scriptKeyed && !track->saved && origin == ORIGIN_FILE) {
        // The archive's own tracks give way to a maker's script in the data folder (tuned with
        // an earlier vorn, say); a saved file of the maker's replaces the script's track whole.
        if (s_tracks.fileYields) {
            ++s_tracks.keysYielded;
            return false;
        }
        track->keyCount = 0;
    }
    if (!track) {
        if (s_tracks.trackCount >= TRACK_CAPACITY) {
            Log_Printf("track: no room for a track of %s (%d tracks at most)\n", cvar->name, int(TRACK_CAPACITY));
            return false;
        }
        track = &s_tracks.tracks[s_tracks.trackCount++];
        *track = Track{};
        track->cvar = cvar;
    }
    if (origin == ORIGIN_FILE && !s_tracks.fileYields) track->saved = true;
    if (origin == ORIGIN_SCRIPT) track->scriptKeyed = true;
    if (origin == ORIGIN_LIVE) ++s_tracks.liveChanges;
    // The first key not before the new one, by halving (a file of keys in order appends).
    int32_t k = 0, end = track->keyCount;
    while (k < end) {
        const int32_t middle = k + (end - k) / 2;
        if (Before(track->keys[middle].position, track->keys[middle].fraction, position, fraction))
            k = middle + 1;
        else
            end = middle;
    }
    const bool replaces =
        k < track->keyCount && track->keys[k].position == position && track->keys[k].fraction == fraction;
    if (!replaces) {
        if (track->keyCount >= TRACK_KEYS) {
            if (!track->saidFull)
                Log_Printf("track: no room for another key of %s (%d at most); keys past it are left out\n",
                           cvar->name, int(TRACK_KEYS));
            track->saidFull = true;
            return false;
        }
        if (track->keyCount == track->keyCapacity) {
            const int32_t capacity = track->keyCapacity ? track->keyCapacity * 2 : 16;
            TrackKey* keys = static_cast<TrackKey*>(Mem_Alloc(size_t(capacity) * sizeof(TrackKey)));
            if (!keys) {
                Log_Printf("track: out of memory for %d keys of %s\n", int(capacity), cvar->name);
                if (track->keyCount == 0) RemoveTrack(track);
                return false;
            }
            if (track->keyCount) std::memcpy(keys, track->keys, size_t(track->keyCount) * sizeof(TrackKey));
            Mem_Free(track->keys);
            track->keys = keys;
            track->keyCapacity = capacity;
        }
        std::memmove(&track->keys[k + 1], &track->keys[k], size_t(track->keyCount - k) * sizeof(TrackKey));
        ++track->keyCount;
    }
    track->keys[k] = TrackKey{position, fraction, value, interpolation};
    if (!s_tracks.readingFile) Apply(*track);  // a file's tracks are applied once, when it is read
    ++s_tracks.taken;
    return true;
}

bool Tracks_ValueAt(const char* cvarName, uint32_t position, float fraction, float* value) {
    const Track* track = FindTrackByName(cvarName);
    if (!track) return false;
    *value = Evaluate(*track, position, fraction);
    return true;
}

bool Tracks_IsTracked(const char* cvarName) { return FindTrackByName(cvarName) != nullptr; }

bool Tracks_RemoveKey(const char* cvarName, uint32_t position, float fraction) {
    Track* track = FindTrackByName(cvarName);
    if (!track) return false;
    for (int32_t k = 0; k < track->keyCount; ++k) {
        if (track->keys[k].position != position || track->keys[k].fraction != fraction) continue;
        RemoveKeyAt(track, k);
        if (track->keyCount == 0)
            RemoveTrack(track);
        else
            Apply(*track);
        return true;
    }
    return false;
}

bool Tracks_RemoveTrack(const char* cvarName) {
    Track* track = FindTrackByName(cvarName);
    if (!track) return false;
    RemoveTrack(track);
    return true;
}

int32_t Tracks_TrackCount() { return s_tracks.trackCount; }

const char* Tracks_TrackCvarName(int32_t track) {
    return track >= 0 && track < s_tracks.trackCount ? s_tracks.tracks[track].cvar->name : nullptr;
}

int32_t Tracks_KeyCount(int32_t track) {
    return track >= 0 && track < s_tracks.trackCount ? s_tracks.tracks[track].keyCount : 0;
}

bool Tracks_GetKey(int32_t track, int32_t key, TrackKeyView* out) {
    if (track < 0 || track >= s_tracks.trackCount || key < 0 || key >= s_tracks.tracks[track].keyCount) return false;
    const TrackKey& k = s_tracks.tracks[track].keys[key];
    *out = TrackKeyView{k.position, k.fraction, k.value, k.interpolation};
    return true;
}

bool Tracks_AddCue(uint32_t position, const char* line) {
    if (s_tracks.cueCount >= TRACK_CUES) {
        Log_Printf("track: no room for another cue (%d at most)\n", int(TRACK_CUES));
        return false;
    }
    if (std::strlen(line) >= TRACK_CUE_LINE || std::strchr(line, '"') || line[0] == 0) {
        Log_Printf("track: a cue's line is 1 to %d characters without a double quote\n", int(TRACK_CUE_LINE - 1));
        return false;
    }
    if (const char* refused = RefusedCommand(line)) {
        Log_Printf("track: a cue cannot run '%s' (a cue runs at a row of the music and may not move it, start it, "
                   "hold the script or run more lines); not added\n",
                   refused);
        return false;
    }
    if (!Clock_HasPosition(position)) {
        Log_Printf("track: the music has no order %u row %u; no cue there\n", unsigned(Clock_Order(position)),
                   unsigned(Clock_Row(position)));
        return false;
    }
    const Origin origin = CurrentOrigin();
    // A cue saved in the tracks file and the script line it was saved from are one cue.
    if (origin != ORIGIN_LIVE)
        for (int32_t c = 0; c < s_tracks.cueCount; ++c) {
            Cue& cue = s_tracks.cues[c];
            if (cue.position != position || std::strcmp(cue.line, line) != 0) continue;
            if (cue.saved != (origin == ORIGIN_FILE)) {
                cue.saved = true;
                ++s_tracks.taken;
                return true;
            }
        }
    if (origin == ORIGIN_LIVE) ++s_tracks.liveChanges;
    int32_t i = 0;
    while (i < s_tracks.cueCount && s_tracks.cues[i].position <= position) ++i;
    std::memmove(&s_tracks.cues[i + 1], &s_tracks.cues[i], size_t(s_tracks.cueCount - i) * sizeof(Cue));
    ++s_tracks.cueCount;
    s_tracks.cues[i].position = position;
    s_tracks.cues[i].saved = origin == ORIGIN_FILE;
    std::snprintf(s_tracks.cues[i].line, sizeof s_tracks.cues[i].line, "%s", line);
    // A cue added behind the music waits for the next pass over its row (a seek or a loop).
    if (s_tracks.started && (i < s_tracks.nextCue || position <= s_tracks.position)) ++s_tracks.nextCue;
    ++s_tracks.taken;
    return true;
}

void Tracks_Update(uint32_t position, float fraction) {
    if (!s_tracks.started) return;
    if (s_tracks.replayPending) {
        s_tracks.replayPending = false;
        Replay(s_tracks.position);
    }
    if (position != CLOCK_UNKNOWN) {
        // The music went back without a jump of ours (the song started over): as a jump there.
        if (position < s_tracks.position) Replay(position);
        s_tracks.position = position;
        s_tracks.fraction = fraction;
        while (s_tracks.nextCue < s_tracks.cueCount && s_tracks.cues[s_tracks.nextCue].position <= position)
            RunCue(s_tracks.cues[s_tracks.nextCue++]);
    }
    ApplyAll();
}

void Tracks_BeginReplay() {
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) s_tracks.heldValues[i] = s_tracks.tracks[i].cvar->value;
    s_tracks.holding = true;
}

void Tracks_ReplayAt(uint32_t position, float fraction) {
    if (!s_tracks.holding || position == CLOCK_UNKNOWN) return;
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) {
        Track& track = s_tracks.tracks[i];
        track.cvar->value = Evaluate(track, position, fraction);
    }
}

void Tracks_EndReplay() {
    if (!s_tracks.holding) return;
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) s_tracks.tracks[i].cvar->value = s_tracks.heldValues[i];
    s_tracks.holding = false;
}

const Cvar* Tracks_LastChanged() {
    // A cvar whose track is gone is no longer the tracks' to show.
    return s_tracks.lastChanged && FindTrack(s_tracks.lastChanged) ? s_tracks.lastChanged : nullptr;
}

uint64_t Tracks_Fingerprint() {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* data, size_t size) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    mix(&s_tracks.trackCount, sizeof s_tracks.trackCount);
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) {
        const Track& track = s_tracks.tracks[i];
        mix(&track.cvar, sizeof track.cvar);
        mix(&track.keyCount, sizeof track.keyCount);
        mix(track.keys, size_t(track.keyCount) * sizeof(TrackKey));
    }
    mix(&s_tracks.cueCount, sizeof s_tracks.cueCount);
    for (int32_t i = 0; i < s_tracks.cueCount; ++i) {
        mix(&s_tracks.cues[i].position, sizeof s_tracks.cues[i].position);
        mix(s_tracks.cues[i].line, std::strlen(s_tracks.cues[i].line));
    }
    return hash;
}

void Tracks_Seek(uint32_t position) {
    if (position == CLOCK_UNKNOWN) return;
    s_tracks.position = position;
    s_tracks.fraction = 0.0f;
    s_tracks.replayPending = true;
}

void Tracks_Start(const TracksReplay* replay) {
    // From a line a cue runs the cue loop would begin again within its own frame, for good.
    if (s_tracks.runningCue) return;
    s_tracks.started = true;
    s_tracks.replay = replay;
    s_songRows.known = 0;
    s_tracks.replayPending = false;
    s_tracks.nextCue = 0;
    s_tracks.cuesRan = false;
    s_tracks.position = 0;
    s_tracks.fraction = 0.0f;
}

void Tracks_SongChanged() { s_songRows.known = 0; }

uint32_t Tracks_Position(float* fraction) {
    if (fraction) *fraction = s_tracks.fraction;
    return s_tracks.position;
}

void Tracks_FormatKey(char* out, size_t size, const char* cvarName, uint32_t position, float fraction, float value,
                      int32_t interpolation) {
    char row[72], text[32];
    FormatRow(row, sizeof row, Clock_Row(position), fraction);
    Number_FormatFloat(text, sizeof text, value);
    if (interpolation < 0 || interpolation >= TRACK_INTERPOLATIONS) interpolation = TRACK_STEP;
    std::snprintf(out, size, "track_key %s %u %s %s %s\n", cvarName, unsigned(Clock_Order(position)), row, text,
                  kInterpolationNames[interpolation]);
}

void Tracks_FormatCue(char* out, size_t size, uint32_t position, const char* line) {
    std::snprintf(out, size, "cue_add %u %u \"%s\"\n", unsigned(Clock_Order(position)), unsigned(Clock_Row(position)),
                  line);
}

bool Tracks_ReadFile() {
    const char name[] = TRACKS_FILE;
    const char* base = Archive_BaseName(name);
    s_tracks.fileUnread = false;
    const uint32_t size = Datafile_GetSize(name);
    if (size == 0xFFFFFFFFu) return true;  // none: nothing saved yet
    const char* const folder = "the data folder";
    const bool fileInFolder = std::strcmp(Datafile_Source(name), folder) == 0;
    // Only the folder's own would be saved over.
    s_tracks.fileUnread = fileInFolder;
    if (size > uint32_t(TRACKS_FILE_LIMIT)) {
        Log_Printf("data: '%s' is %u bytes, more than the %u a tracks file may hold; its tracks and cues are not read\n",
                   base, size, unsigned(TRACKS_FILE_LIMIT));
        return false;
    }
    uint32_t loaded = 0;
    char* text = Datafile_LoadText(name, &loaded);
    if (!text) {
        Log_Printf("data: couldn't read '%s'; its tracks and cues are not read\n", base);
        return false;
    }
    if (std::strlen(text) != loaded) {
        Log_Printf("data: '%s' has a zero byte at offset %zu; its tracks and cues are not read\n", base,
                   std::strlen(text));
        Mem_Free(text);
        return false;
    }
    s_tracks.fileUnread = false;
    s_tracks.fileYields = !fileInFolder && std::strcmp(Datafile_Source(CMDBUF_STARTUP_SCRIPT), folder) == 0;
    s_tracks.keysYielded = 0;
    Tracks_ReadLines(text, base);
    if (!fileInFolder) s_tracks.linesNotTaken = 0;  // the archive's stays as it is
    if (s_tracks.keysYielded > 0)
        Log_Printf("data: %d keys of the archive's '%s' are left to the tracks the data folder's '%s' keys\n",
                   int(s_tracks.keysYielded), base, Archive_BaseName(CMDBUF_STARTUP_SCRIPT));
    s_tracks.fileYields = false;
    Mem_Free(text);
    return true;
}

void Tracks_ReadLines(char* text, const char* base) {
    s_tracks.readingFile = true;
    int32_t number = 0, leftOut = 0, notTaken = 0;
    for (char* line = text; *line;) {
        char* end = line + std::strcspn(line, "\r\n");
        const bool last = *end == 0;
        if (*end == '\r' && end[1] == '\n') *end++ = 0;
        *end = 0;
        ++number;
        const char* word = line;
        while (*word == ' ') ++word;
        if (Tracks_IsKeyOrCue(line)) {
            const int32_t before = s_tracks.taken;
            Cmd_Execute(line);
            if (s_tracks.taken == before) ++notTaken;  // the command said why
        } else if (*word && *word != '#') {
            if (++leftOut <= 3)
                Log_Printf("data: '%s' line %d is not a track_key or cue_add line; left out\n", base, int(number));
        }
        line = last ? end : end + 1;
    }
    if (leftOut > 3) Log_Printf("data: '%s': %d lines left out in all\n", base, int(leftOut));
    s_tracks.linesNotTaken = leftOut + notTaken;
    s_tracks.dropAllowed = false;
    s_tracks.readingFile = false;
    s_tracks.liveChanges = 0;
    ApplyAll();
}

bool Tracks_IsKeyOrCue(const char* line) {
    while (*line == ' ') ++line;
    const size_t n = std::strcspn(line, " #");
    return (n == 9 && std::strncmp(line, "track_key", 9) == 0) || (n == 7 && std::strncmp(line, "cue_add", 7) == 0);
}

int32_t Tracks_LiveChanges() { return s_tracks.liveChanges; }

std::string Tracks_FileText() {
    return "# vorn's tracks and cues, read after demo.cfg; \"track_write\" writes this file whole\n" + Tracks_Text();
}

std::string Tracks_Text() {
    std::string text;
    char line[TRACK_CUE_LINE + 64];
    for (int32_t i = 0; i < s_tracks.trackCount; ++i) {
        const Track& track = s_tracks.tracks[i];
        for (int32_t k = 0; k < track.keyCount; ++k) {
            const TrackKey& key = track.keys[k];
            Tracks_FormatKey(line, sizeof line, track.cvar->name, key.position, key.fraction, key.value,
                             key.interpolation);
            text += line;
        }
    }
    for (int32_t i = 0; i < s_tracks.cueCount; ++i) {
        Tracks_FormatCue(line, sizeof line, s_tracks.cues[i].position, s_tracks.cues[i].line);
        text += line;
    }
    return text;
}
