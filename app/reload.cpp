// Reload on save: the data folder's files checked a few times a second, on the main thread.
#include "app/reload.h"

#include <sys/stat.h>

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
    Seen seen[kWatched];
    int32_t count;
    float nextCheck;
    int32_t reloads;
};
ReloadState s_reload;

Seen Look(const char* name) {
    Seen now{};
    std::snprintf(now.name, sizeof now.name, "%s", name);
    char path[4200];
    struct stat info;
    if (Datafile_FolderPath(name, path, sizeof path) && stat(path, &info) == 0) {
        now.present = true;
        now.size = int64_t(info.st_size);
#if defined(_WIN32)
        now.modified = int64_t(info.st_mtime) * 1000000000;
#else
        now.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
        now.inode = uint64_t(info.st_ino);
    }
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

void ReloadScript() {
    uint32_t size = 0;
    char* text = Datafile_LoadText(CMDBUF_STARTUP_SCRIPT, &size);
    if (!text) {
        Log_Printf("data: couldn't read '%s'; the tracks and cues stay as they were\n", CMDBUF_STARTUP_SCRIPT);
        return;
    }
    if (std::strlen(text) != size) {
        Log_Printf("data: '%s' has a zero byte at offset %zu; the tracks and cues stay as they were\n",
                   CMDBUF_STARTUP_SCRIPT, std::strlen(text));
        Mem_Free(text);
        return;
    }
    float fraction = 0.0f;
    const uint32_t at = Tracks_Position(&fraction);
    Tracks_Clear();
    for (char* line = text; *line;) {
        char* end = line + std::strcspn(line, "\r\n");
        const bool last = *end == 0;
        *end = 0;
        if (RunsAgain(line)) Cmd_Execute(line);
        line = last ? end : end + 1;
    }
    Mem_Free(text);
    if (Effects_KeepStarts()) Effects_Seek(Clock_Order(at), Clock_Row(at));
    Tracks_Seek(at);
    Log_Printf("data: '%s' ran again at order %u row %u\n", Archive_BaseName(CMDBUF_STARTUP_SCRIPT),
               unsigned(Clock_Order(at)), unsigned(Clock_Row(at)));
}

void ReloadPictures(const char* name) {
    Image* image = Image_Load(name);
    if (!image) {
        Log_Printf("data: '%s' does not load; the effects keep their data\n", name);
        return;
    }
    Image_Free(image);
    Fade_Reset();  // a fade steps the palette of a picture that the effects free now
    if (Effects_ReloadData()) {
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
    ++s_reload.reloads;
    if (IsNamed(name, CMDBUF_STARTUP_SCRIPT)) {
        ReloadScript();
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
    for (uint32_t i = 0; i < Datafile_EntryCount() && s_reload.count < kWatched; ++i)
        s_reload.seen[s_reload.count++] = Look(Datafile_GetEntry(i)->name);
}

void Reload_Shutdown() { s_reload = ReloadState{}; }

void Reload_Update(float now) {
    if (s_reload.count == 0 || now < s_reload.nextCheck) return;
    s_reload.nextCheck = now + 1.0f / RELOAD_CHECKS_PER_SECOND;
    for (int32_t i = 0; i < s_reload.count; ++i) {
        const Seen now = Look(s_reload.seen[i].name);
        if (!Differs(now, s_reload.seen[i])) continue;
        s_reload.seen[i] = now;
        TakeIn(now.name);
    }
}

int32_t Reload_Count() { return s_reload.reloads; }
