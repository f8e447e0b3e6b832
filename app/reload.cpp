// Reload on save: the data folder's files checked a few times a second, on the main thread.
#include "app/reload.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "app/log.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "music/music.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/tracks.h"
#include "video/fade.h"
#include "video/image.h"

namespace {
enum { kWatched = 64 };
const char kModuleName[] = "data/drones.xm";

// What stood in the folder under a name at the last check.
struct Seen {
    char name[ARCHIVE_NAME_SIZE];
    bool present;
    int64_t size;
    int64_t modified;          // nanoseconds
    uint64_t inode;
};

struct ReloadState {
    Seen seen[kWatched];       // as last taken in (or as at the start)
    Seen pending[kWatched];    // a change seen once: taken when the next look finds it the same
    bool waiting[kWatched];
    int32_t count;
    float nextCheck;
    int32_t taken;
};
ReloadState s_reload;

Seen Look(const char* name) {
    Seen now{};
    std::snprintf(now.name, sizeof now.name, "%s", name);
    const DatafileFolderStat look = Datafile_StatFolderFile(name);
    now.present = look.present;
    now.size = look.size;
    now.modified = look.modified;
    now.inode = look.inode;
    return now;
}

bool Differs(const Seen& a, const Seen& b) {
    return a.present != b.present || a.size != b.size || a.modified != b.modified || a.inode != b.inode;
}

bool IsNamed(const char* name, const char* path) { return Ascii_EqualFolded(name, Archive_BaseName(path)); }

// The first word of a script line.
bool RunsAgain(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    size_t n = 0;
    while (line[n] && line[n] != ' ' && line[n] != '\t' && line[n] != '#') ++n;
    if (n == 0) return false;
    const std::string word(line, n);
    return word != "wait" && word != "waitframe" && word != "demo_start";
}

// The start-up script, read whole after its size is checked as start-up checks it; null plus a
// message when it cannot serve.
char* ReadScript() {
    const uint32_t size = Datafile_GetSize(CMDBUF_STARTUP_SCRIPT);
    if (size == 0xFFFFFFFFu) {
        Log_Printf("data: couldn't read '%s'; the tracks and cues stay as they were\n", CMDBUF_STARTUP_SCRIPT);
        return nullptr;
    }
    if (size > CmdBuf_ScriptCapacity()) {
        Log_Printf("data: '%s' is %u bytes, more than the %zu the command buffer holds; the tracks and cues stay as "
                   "they were\n",
                   CMDBUF_STARTUP_SCRIPT, size, CmdBuf_ScriptCapacity());
        return nullptr;
    }
    uint32_t loaded = 0;
    char* text = Datafile_LoadText(CMDBUF_STARTUP_SCRIPT, &loaded);
    if (!text) {
        Log_Printf("data: couldn't read '%s'; the tracks and cues stay as they were\n", CMDBUF_STARTUP_SCRIPT);
        return nullptr;
    }
    if (std::strlen(text) != loaded) {
        Log_Printf("data: '%s' has a zero byte at offset %zu; the tracks and cues stay as they were\n",
                   CMDBUF_STARTUP_SCRIPT, std::strlen(text));
        Mem_Free(text);
        return nullptr;
    }
    return text;
}

// The script (or, when only the tracks file changed, its keys and cues alone) runs again, then
// the tracks file is read, as at start-up; the cues are rebuilt at the current position.
void ReloadScript(const char* name, bool wholeScript) {
    char* text = ReadScript();
    if (!text) return;
    const int32_t live = Tracks_LiveChanges();
    float fraction = 0.0f;
    const uint32_t at = Tracks_Position(&fraction);
    Tracks_Clear();
    CmdBuf_BeginScriptLines();
    for (char* line = text; *line;) {
        char* end = line + std::strcspn(line, "\r\n");
        const bool last = *end == 0;
        *end = 0;
        if (wholeScript ? RunsAgain(line) : Tracks_IsKeyOrCue(line)) Cmd_Execute(line);
        line = last ? end : end + 1;
    }
    CmdBuf_EndScriptLines();
    Mem_Free(text);
    Tracks_ReadFile();
    if (Effects_KeepStarts()) Effects_Seek(Clock_Order(at), Clock_Row(at));
    Tracks_Seek(at);
    Log_Printf("data: '%s' ran again at order %u row %u\n", name, unsigned(Clock_Order(at)),
               unsigned(Clock_Row(at)));
    if (live > 0)
        Log_Printf("data: '%s' replaced %d change%s to the tracks and cues made live and not saved (track_write "
                   "saves them)\n",
                   name, int(live), live == 1 ? "" : "s");
}

void ReloadPictures(const char* name) {
    Image* image = Image_Load(name);
    if (!image) {
        Log_Printf("data: '%s' does not load; the effects keep their data\n", name);
        return;
    }
    Fade_Reset();  // a fade steps the palette of a picture that the effects free now
    // The effect that reads it takes this one: the file is read once.
    Image_HoldForNextLoad(name, image);
    const bool loaded = Effects_ReloadData();
    Image_HoldForNextLoad(nullptr, nullptr);
    if (loaded) {
        Log_Printf("data: the effects' data loaded again ('%s')\n", name);
        return;
    }
    // An effect refused what the folder holds: the archive's data instead, so that none runs
    // without any.
    char folder[4200];
    std::snprintf(folder, sizeof folder, "%s", Datafile_GetFolder());
    Datafile_SetFolder(nullptr);
    Effects_ReloadData();
    Datafile_SetFolder(folder);
    Log_Printf("data: an effect cannot use '%s' from the data folder; the effects run on the archive's data\n", name);
}

void TakeIn(const char* name) {
    ++s_reload.taken;
    if (IsNamed(name, CMDBUF_STARTUP_SCRIPT)) {
        ReloadScript(Archive_BaseName(CMDBUF_STARTUP_SCRIPT), true);
    } else if (IsNamed(name, TRACKS_FILE)) {
        ReloadScript(Archive_BaseName(TRACKS_FILE), false);
    } else if (IsNamed(name, kModuleName)) {
        Music_Reload(kModuleName);
        Tracks_SongChanged();
    } else if (std::strlen(name) > 4 && Ascii_EqualFolded(name + std::strlen(name) - 4, ".dil")) {
        ReloadPictures(name);
    } else {
        Log_Printf("data: '%s' changed; it is read only at start-up or shutdown\n", name);
    }
}
}  // namespace

void Reload_Init() {
    s_reload = ReloadState{};
    if (!Datafile_GetFolder()) return;
    Datafile_RefreshFolder();
    for (uint32_t i = 0; i < Datafile_EntryCount() && s_reload.count < kWatched; ++i)
        s_reload.seen[s_reload.count++] = Look(Datafile_GetEntry(i)->name);
    // The tracks file is read whether or not the archive has one.
    const char* tracks = Archive_BaseName(TRACKS_FILE);
    bool watched = false;
    for (int32_t i = 0; i < s_reload.count && !watched; ++i) watched = Ascii_EqualFolded(s_reload.seen[i].name, tracks);
    if (!watched && s_reload.count < kWatched) s_reload.seen[s_reload.count++] = Look(tracks);
}

void Reload_Shutdown() { s_reload = ReloadState{}; }

void Reload_Update(float now) {
    if (s_reload.count == 0 || now < s_reload.nextCheck) return;
    s_reload.nextCheck = now + 1.0f / RELOAD_CHECKS_PER_SECOND;
    Datafile_RefreshFolder();
    for (int32_t i = 0; i < s_reload.count; ++i) {
        const Seen now = Look(s_reload.seen[i].name);
        if (!Differs(now, s_reload.seen[i])) {
            s_reload.waiting[i] = false;
            continue;
        }
        // Only a file that stands still is taken: one being written (a module saved in parts)
        // changes between two looks.
        if (!s_reload.waiting[i] || Differs(now, s_reload.pending[i])) {
            s_reload.pending[i] = now;
            s_reload.waiting[i] = true;
            continue;
        }
        s_reload.waiting[i] = false;
        s_reload.seen[i] = now;
        TakeIn(now.name);
    }
}

int32_t Reload_Count() { return s_reload.taken; }
