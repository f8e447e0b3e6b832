// The archive reader: one mounted archive, its directory in memory, reads by base name.
#include "archive/datafile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "app/log.h"
#include "base/mem.h"
#include "base/platform.h"
#include "archive/archive_format.h"

namespace {
// A name or a path from outside (the folder's files, the command line) as a terminal may show it.
struct Shown {
    explicit Shown(const char* text) { Ascii_EscapeForTerminal(text, buffer, sizeof buffer); }
    const char* c_str() const { return buffer; }
    char buffer[1024];
};
}  // namespace

namespace {
enum { kFolderSlots = 8, kPathSize = 4096 };

// A file of the data folder, read whole when opened: its entry reads from memory.
struct FolderFile {
    DatafileEntry entry;
    uint8_t* data;           // null: the slot is free
    uint32_t position;       // the next partial read
};

struct DatafileState {
    FILE* file;
    uint32_t headerWord;  // the archive's first word, kept as mounted: no reader interprets it
    uint32_t count;
    DatafileEntry* entries;
    uint32_t* positions;  // each entry's next partial read, from its start: the reader's, not the entry's
    char folder[kPathSize];  // the data folder, absolute; "" for none
    FolderFile open[kFolderSlots];
};
DatafileState s_datafile;

enum class MountResult { ok, missing, cannotOpen, damaged };

MountResult MountArchive(const char* path, char* error, uint32_t errorSize) {
    Datafile_Unmount();
    char scratch[256];
    if (!error || errorSize == 0) {
        error = scratch;
        errorSize = sizeof scratch;
    }
    // Looked at before it is opened: opening a FIFO waits for a writer, for good if none comes.
    struct stat before;
    if (stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
        std::snprintf(error, errorSize, "not a regular file");
        return MountResult::cannotOpen;
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        const int why = errno;
        std::snprintf(error, errorSize, "cannot open: %s", std::strerror(why));
        return why == ENOENT || why == ENOTDIR ? MountResult::missing : MountResult::cannotOpen;
    }
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::snprintf(error, errorSize, "not a regular file");
        std::fclose(file);
        return MountResult::cannotOpen;
    }
    uint64_t fileSize = uint64_t(info.st_size);
    uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    size_t got = std::fread(header, 1, sizeof header, file);
    if (got < sizeof header) fileSize = got;  // shorter than it claimed: trust what we read
    uint32_t headerWord = 0, count = 0;
    if (!Archive_ParseHeader(header, fileSize, &headerWord, &count, error, errorSize)) {
        std::fclose(file);
        return MountResult::damaged;
    }
    // The count is known to fit the file, so this allocation is bounded by the file's size.
    size_t directorySize = size_t(count) * ARCHIVE_ENTRY_SIZE;
    uint8_t* directory = static_cast<uint8_t*>(Mem_Alloc(directorySize ? directorySize : 1));
    DatafileEntry* entries =
        static_cast<DatafileEntry*>(Mem_Alloc(count ? count * sizeof(DatafileEntry) : 1));
    uint32_t* positions = static_cast<uint32_t*>(Mem_Alloc(count ? count * sizeof(uint32_t) : 1));
    if (!directory || !entries || !positions) {
        std::snprintf(error, errorSize, "out of memory for a directory of %u entries", count);
        Mem_Free(directory);
        Mem_Free(entries);
        Mem_Free(positions);
        std::fclose(file);
        return MountResult::damaged;
    }
    if (std::fread(directory, 1, directorySize, file) != directorySize) {
        std::snprintf(error, errorSize, "cannot read the directory of %u entries", count);
        Mem_Free(directory);
        Mem_Free(entries);
        Mem_Free(positions);
        std::fclose(file);
        return MountResult::damaged;
    }
    bool valid = Archive_ParseDirectory(directory, count, fileSize, entries, error, errorSize);
    Mem_Free(directory);
    if (!valid) {
        Mem_Free(entries);
        Mem_Free(positions);
        std::fclose(file);
        return MountResult::damaged;
    }
    for (uint32_t i = 0; i < count; ++i) positions[i] = 0;
    s_datafile.file = file;
    s_datafile.headerWord = headerWord;
    s_datafile.count = count;
    s_datafile.entries = entries;
    s_datafile.positions = positions;
    return MountResult::ok;
}

// An entry of the mounted directory has its position beside it; anything else has none here.
uint32_t* ArchivePosition(const DatafileEntry* entry) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(entry), first = reinterpret_cast<uintptr_t>(s_datafile.entries);
    if (!entry || at < first || at >= first + uintptr_t(s_datafile.count) * sizeof(DatafileEntry)) return nullptr;
    return &s_datafile.positions[(at - first) / sizeof(DatafileEntry)];
}

// The archive's entry of a name.
DatafileEntry* Lookup(const char* name) {
    if (!name) return nullptr;
    const char* base = Archive_BaseName(name);
    for (uint32_t i = 0; i < s_datafile.count; ++i) {
        if (Ascii_EqualFolded(base, s_datafile.entries[i].name)) return &s_datafile.entries[i];
    }
    return nullptr;
}

FolderFile* FolderSlot(const DatafileEntry* entry) {
    for (FolderFile& f : s_datafile.open)
        if (f.data && &f.entry == entry) return &f;
    return nullptr;
}

// As finely as the file system keeps it, so that a save in place of the same size within a
// second still counts as a change.
int64_t ModifiedNs(const char* path, const struct stat& info) {
    const long long fine = Platform_ModifiedNs(path);
    return fine >= 0 ? int64_t(fine) : int64_t(info.st_mtime) * 1000000000;
}

// The data folder's names by their folded form, listed again only when the folder itself has
// changed (a file made, removed or renamed there), so that looking a name up costs the same
// however many other files the folder holds.
struct FolderEntry {
    char folded[ARCHIVE_NAME_SIZE];
    char spelled[ARCHIVE_NAME_SIZE];
    char other[ARCHIVE_NAME_SIZE];  // a second spelling of the same name; "" for none
};
struct FolderIndex {
    std::vector<FolderEntry> entries;  // by folded
    bool listed;
    bool racy;                 // listed within the folder's time granularity of its last change
    int64_t modified;
    uint64_t inode;
};
FolderIndex s_index;

void ForgetIndex() {
    s_index.entries.clear();
    s_index.listed = false;
}

void ListFolder() {
    s_index.entries.clear();
    DIR* dir = opendir(s_datafile.folder);
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (!Archive_CheckName(e->d_name, nullptr, 0)) continue;  // never a name the demo reads
        FolderEntry entry{};
        std::memcpy(entry.spelled, e->d_name, std::strlen(e->d_name) + 1);  // at most 63 bytes, as checked
        for (size_t i = 0; entry.spelled[i]; ++i)
            entry.folded[i] = entry.spelled[i] >= 'A' && entry.spelled[i] <= 'Z' ? char(entry.spelled[i] + 32)
                                                                                 : entry.spelled[i];
        s_index.entries.push_back(entry);
    }
    closedir(dir);
    std::sort(s_index.entries.begin(), s_index.entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        const int order = std::strcmp(a.folded, b.folded);
        return order < 0 || (order == 0 && std::strcmp(a.spelled, b.spelled) < 0);
    });
    // Two spellings of one name: the first keeps the second beside it, and neither is read.
    std::vector<FolderEntry> unique;
    for (const FolderEntry& e : s_index.entries) {
        if (!unique.empty() && std::strcmp(unique.back().folded, e.folded) == 0) {
            if (!unique.back().other[0]) std::memcpy(unique.back().other, e.spelled, sizeof e.spelled);
            continue;
        }
        unique.push_back(e);
    }
    s_index.entries.swap(unique);
}

// One stat of the folder; its listing again when it changed.
void RefreshIndex() {
    struct stat info;
    if (stat(s_datafile.folder, &info) != 0) {
        ForgetIndex();
        return;
    }
    const int64_t modified = ModifiedNs(s_datafile.folder, info);
    if (s_index.listed && !s_index.racy && modified == s_index.modified && uint64_t(info.st_ino) == s_index.inode)
        return;
    const int64_t listedAt = int64_t(std::time(nullptr));
    ListFolder();
    s_index.listed = true;
    s_index.modified = modified;
    s_index.inode = uint64_t(info.st_ino);
    // A change in the same second (or tick of a coarse clock) would not move the time again.
    s_index.racy = listedAt <= modified / 1000000000 + 1;
}

const FolderEntry* FindInIndex(const char* base) {
    char folded[ARCHIVE_NAME_SIZE];
    const size_t n = std::strlen(base);
    if (n >= sizeof folded) return nullptr;
    for (size_t i = 0; i <= n; ++i) folded[i] = base[i] >= 'A' && base[i] <= 'Z' ? char(base[i] + 32) : base[i];
    const auto at = std::lower_bound(s_index.entries.begin(), s_index.entries.end(), folded,
                                     [](const FolderEntry& e, const char* key) { return std::strcmp(e.folded, key) < 0; });
    return at != s_index.entries.end() && std::strcmp(at->folded, folded) == 0 ? &*at : nullptr;
}

// The folder's own spelling of a base name (names match with ASCII case folded, as in the
// archive); false when the folder has none, or has it twice in two spellings (said, unless
// quiet: neither is read).
bool FolderName(const char* base, char* found, size_t size, bool quiet) {
    RefreshIndex();
    const FolderEntry* entry = FindInIndex(base);
    if (!entry || std::strlen(entry->spelled) >= size) return false;
    if (entry->other[0]) {
        if (!quiet)
            Log_Printf("data: '%s' and '%s' in the data folder are one name (case is ignored); neither is read, the "
                       "archive's stands in\n",
                       Shown(entry->spelled).c_str(), Shown(entry->other).c_str());
        return false;
    }
    std::memcpy(found, entry->spelled, std::strlen(entry->spelled) + 1);
    return true;
}

// Where a name lies in the data folder: a regular file that is really inside it (a link out
// of the folder is refused, with a message). False when there is no folder or no such file.
bool InFolder(const char* name, char* path, size_t size, bool quiet = false) {
    if (!name || s_datafile.folder[0] == 0) return false;
    const char* base = Archive_BaseName(name);
    char spelled[ARCHIVE_NAME_SIZE];
    if (!Archive_CheckName(base, nullptr, 0) || !FolderName(base, spelled, sizeof spelled, quiet)) return false;
    char joined[kPathSize + ARCHIVE_NAME_SIZE + 1], real[kPathSize];
    std::snprintf(joined, sizeof joined, "%s/%s", s_datafile.folder, spelled);
    struct stat info;
    if (stat(joined, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const size_t folderLength = std::strlen(s_datafile.folder);
    if (!Platform_AbsolutePath(joined, real, sizeof real) || std::strncmp(real, s_datafile.folder, folderLength) != 0 ||
        (real[folderLength] != '/' && real[folderLength] != '\\')) {
        if (!quiet)
            Log_Printf("data: '%s' in the data folder leads outside it; the archive's is read\n", Shown(spelled).c_str());
        return false;
    }
    std::snprintf(path, size, "%s", real);
    return true;
}

bool SeekTo(uint64_t at) {
    if (at > uint64_t(std::numeric_limits<off_t>::max())) return false;
    return fseeko(s_datafile.file, off_t(at), SEEK_SET) == 0;
}

// The whole entry into buffer (at least size bytes); false on a short read.
bool ReadWhole(const DatafileEntry* entry, void* buffer) {
    if (!SeekTo(entry->offset)) return false;
    return std::fread(buffer, 1, entry->size, s_datafile.file) == entry->size;
}
}  // namespace

namespace {
// The second line of a failure: what was wrong with the file at path.
void PrintReason(MountResult result, const char* path, const char* error) {
    if (result == MountResult::missing)
        Log_StartupFailure("%s does not exist\n", path);
    else if (result == MountResult::damaged)
        Log_StartupFailure("%s is damaged: %s\n", path, error);
    else
        Log_StartupFailure("%s: %s\n", path, error);
}

// The caller ends the run: exiting here would tear down threads that are still running.
bool Failed() { return false; }
}  // namespace

bool Datafile_Mount(const char* path) {
    char error[256];
    const MountResult result = MountArchive(path, error, sizeof error);
    if (result == MountResult::ok) return true;
    Log_StartupFailure("failed to mount datafile '%s'!\n", path);
    PrintReason(result, path, error);
    return Failed();
}

bool Datafile_MountFirst(const char* name, const DatafileFolder* folders, uint32_t count) {
    char error[256];
    std::string tried;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string path = folders[i].path[0] ? std::string(folders[i].path) + "/" + name : std::string(name);
        const MountResult result = MountArchive(path.c_str(), error, sizeof error);
        if (result == MountResult::ok) return true;
        if (result != MountResult::missing) {
            // One that is there but cannot serve is reported, not passed over for another.
            Log_StartupFailure("failed to mount datafile '%s'!\n", name);
            const std::string shown = folders[i].path[0] ? path : std::string(name) + " " + folders[i].where;
            PrintReason(result, shown.c_str(), error);
            return Failed();
        }
        if (!tried.empty()) tried += i + 1 == count ? " or " : ", ";
        tried += folders[i].where;
    }
    Log_StartupFailure("failed to mount datafile '%s'!\n", name);
    Log_StartupFailure("no such file %s\n", Shown(tried.c_str()).c_str());
    return Failed();
}

bool Datafile_TryMount(const char* path, char* error, uint32_t errorSize) {
    return MountArchive(path, error, errorSize) == MountResult::ok;
}

void Datafile_Unmount() {
    if (s_datafile.file) std::fclose(s_datafile.file);
    Mem_Free(s_datafile.entries);
    for (FolderFile& f : s_datafile.open) Mem_Free(f.data);
    Mem_Free(s_datafile.positions);
    s_datafile = DatafileState{};
    ForgetIndex();
}

bool Datafile_SetFolder(const char* path) {
    for (FolderFile& f : s_datafile.open) {
        Mem_Free(f.data);
        f = FolderFile{};
    }
    s_datafile.folder[0] = 0;
    ForgetIndex();
    if (!path) return true;
    struct stat info;
    char real[kPathSize];
    if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode) || !Platform_AbsolutePath(path, real, sizeof real)) {
        Log_Printf("data: '%s' is not a folder\n", Shown(path).c_str());
        return false;
    }
    std::snprintf(s_datafile.folder, sizeof s_datafile.folder, "%s", real);
    return true;
}

const char* Datafile_GetFolder() { return s_datafile.folder[0] ? s_datafile.folder : nullptr; }

bool Datafile_FolderPath(const char* name, char* path, uint32_t size) { return InFolder(name, path, size, true); }

const char* Datafile_Source(const char* name) {
    char path[kPathSize];
    return InFolder(name, path, sizeof path, true) ? "the data folder" : "the archive";
}

void Datafile_RefreshFolder() {
    if (s_datafile.folder[0]) RefreshIndex();
}

DatafileFolderStat Datafile_StatFolderFile(const char* name) {
    DatafileFolderStat look{};
    if (!name || s_datafile.folder[0] == 0) return look;
    const FolderEntry* entry = FindInIndex(Archive_BaseName(name));
    if (!entry) return look;
    char joined[kPathSize + ARCHIVE_NAME_SIZE + 1];
    std::snprintf(joined, sizeof joined, "%s/%s", s_datafile.folder, entry->spelled);
    struct stat info;
    if (stat(joined, &info) != 0) return look;
    look.present = true;
    look.size = int64_t(info.st_size);
    look.modified = ModifiedNs(joined, info);
    look.inode = uint64_t(info.st_ino);
    return look;
}

bool Datafile_FolderTarget(const char* name, char* path, uint32_t size, char* error, uint32_t errorSize) {
    if (s_datafile.folder[0] == 0) {
        if (error && errorSize) std::snprintf(error, errorSize, "no data folder (-data DIR)");
        return false;
    }
    if (!Archive_CheckName(name, error, errorSize)) return false;
    char spelled[ARCHIVE_NAME_SIZE];
    const char* file = FolderName(name, spelled, sizeof spelled, true) ? spelled : name;
    char joined[kPathSize + ARCHIVE_NAME_SIZE + 1];
    std::snprintf(joined, sizeof joined, "%s/%s", s_datafile.folder, file);
    if (!Platform_MayWriteFile(joined)) {
        if (error && errorSize) std::snprintf(error, errorSize, "'%s' in the data folder is not a plain file", file);
        return false;
    }
    std::snprintf(path, size, "%s", joined);
    return true;
}

bool Datafile_IsMounted() { return s_datafile.file != nullptr; }

DatafileEntry* Datafile_Open(const char* name) {
    char path[kPathSize];
    if (InFolder(name, path, sizeof path)) {
        FolderFile* slot = nullptr;
        for (FolderFile& f : s_datafile.open)
            if (!f.data && !slot) slot = &f;
        char error[256];
        uint32_t size = 0;
        uint8_t* data = slot ? File_ReadWhole(path, &size, error, sizeof error) : nullptr;
        if (!data) {
            Log_Printf("data: cannot read '%s': %s\n", Shown(path).c_str(), slot ? error : "too many files open");
            return nullptr;
        }
        slot->data = data;
        slot->entry = DatafileEntry{0, size, 0, {}};
        slot->position = 0;
        std::snprintf(slot->entry.name, sizeof slot->entry.name, "%s", Archive_BaseName(name));
        Log_Printf("data: '%s' from the data folder\n", Shown(slot->entry.name).c_str());
        return &slot->entry;
    }
    DatafileEntry* entry = Lookup(name);
    if (uint32_t* position = ArchivePosition(entry)) *position = 0;
    return entry;
}

void Datafile_Close(DatafileEntry* entry) {
    if (FolderFile* f = FolderSlot(entry)) {
        Mem_Free(f->data);
        *f = FolderFile{};
    }
}

uint32_t Datafile_Read(DatafileEntry* entry, void* destination, uint32_t count) {
    if (FolderFile* f = FolderSlot(entry)) {
        const uint32_t at = f->position;
        f->position += count;
        const uint32_t left = at < entry->size ? entry->size - at : 0;
        const uint32_t n = count < left ? count : left;
        std::memcpy(destination, f->data + at, n);
        return n;
    }
    uint32_t* position = ArchivePosition(entry);
    if (!position || !s_datafile.file) return 0;
    uint64_t at = uint64_t(entry->offset) + *position;
    *position += count;
    if (!SeekTo(at)) return 0;
    return uint32_t(std::fread(destination, 1, count, s_datafile.file));
}

uint32_t Datafile_Tell(const DatafileEntry* entry) {
    if (const FolderFile* f = FolderSlot(entry)) return f->position;
    const uint32_t* position = ArchivePosition(entry);
    return position ? *position : 0;
}

uint32_t Datafile_GetSize(const char* name) {
    char path[kPathSize];
    struct stat info;
    if (InFolder(name, path, sizeof path) && stat(path, &info) == 0)
        return uint64_t(info.st_size) < 0xFFFFFFFFu ? uint32_t(info.st_size) : 0xFFFFFFFEu;
    const DatafileEntry* entry = Lookup(name);
    return entry ? entry->size : 0xFFFFFFFFu;
}

namespace {
// The whole entry into a new buffer with `extra` bytes after it; null if absent or short.
uint8_t* LoadWhole(const char* name, uint32_t* size, size_t extra) {
    DatafileEntry* entry = Datafile_Open(name);
    if (!entry) return nullptr;
    const size_t bytes = size_t(entry->size) + extra;
    uint8_t* buffer = static_cast<uint8_t*>(Mem_Alloc(bytes ? bytes : 1));
    if (!buffer) return nullptr;
    if (FolderFile* f = FolderSlot(entry)) {
        std::memcpy(buffer, f->data, entry->size);
    } else if (!ReadWhole(entry, buffer)) {
        Mem_Free(buffer);
        return nullptr;
    }
    if (size) *size = entry->size;
    Datafile_Close(entry);
    return buffer;
}
}  // namespace

void* Datafile_LoadFile(const char* name, uint32_t* size) { return LoadWhole(name, size, 0); }

char* Datafile_LoadText(const char* name, uint32_t* size) {
    uint32_t length = 0;
    char* text = reinterpret_cast<char*>(LoadWhole(name, &length, 1));
    if (!text) return nullptr;
    text[length] = 0;
    if (size) *size = length;
    return text;
}

uint32_t Datafile_EntryCount() { return s_datafile.count; }

const DatafileEntry* Datafile_GetEntry(uint32_t index) {
    return index < s_datafile.count ? &s_datafile.entries[index] : nullptr;
}
