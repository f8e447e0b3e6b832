// Fuzzes the archive: the layout parsers on memory, then the reader on the same bytes as a file
// (mount, lookups, whole loads, interleaved partial reads, unmount). Beyond not crashing, it
// checks the reader's promises: a mounted directory lies inside the file, loads return exactly
// the entry's bytes, a missing name gives null and 0xFFFFFFFF.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"

namespace {
const char* ScratchPath() {
    static char path[64] = "";
    if (!path[0]) {
        std::snprintf(path, sizeof path, "/tmp/vorn-fuzz-archive-XXXXXX");
        int fd = mkstemp(path);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { std::remove(ScratchPath()); });
    }
    return path;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

void ParseMemory(const uint8_t* data, size_t size) {
    uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    if (size) std::memcpy(header, data, size < sizeof header ? size : sizeof header);
    uint32_t count = 0;
    char error[256];
    if (!Archive_ParseHeader(header, size, nullptr, &count, error, sizeof error)) return;
    Check(ARCHIVE_HEADER_SIZE + uint64_t(count) * ARCHIVE_ENTRY_SIZE <= size);
    std::vector<DatafileEntry> entries(count);
    if (!Archive_ParseDirectory(data + ARCHIVE_HEADER_SIZE, count, size, entries.data(), error,
                                sizeof error)) {
        return;
    }
    for (const DatafileEntry& e : entries) {
        Check(uint64_t(e.offset) + e.size <= size);
        Check(std::memchr(e.name, 0, sizeof e.name) != nullptr);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseMemory(data, size);

    const char* path = ScratchPath();
    FILE* file = std::fopen(path, "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    char error[256];
    if (!Datafile_TryMount(path, error, sizeof error)) {
        Check(!Datafile_IsMounted() && error[0] != 0);
        return 0;
    }
    uint32_t count = Datafile_EntryCount();
    Check(Datafile_GetEntry(count) == nullptr);

    // A name no entry can have: base names are at most 63 characters.
    const char* absent = "data/this-name-is-longer-than-any-entry-name-can-be-in-the-archive-at-all";
    Check(Datafile_Open(absent) == nullptr);
    Check(Datafile_GetSize(absent) == 0xFFFFFFFFu);
    Check(Datafile_LoadFile(absent, nullptr) == nullptr);
    Check(Datafile_LoadText(absent, nullptr) == nullptr);
    Check(Datafile_Read(nullptr, nullptr, 10) == 0);
    Datafile_Close(nullptr);
    Datafile_GetSize("data/");
    Datafile_GetSize("/x.dil");
    Datafile_GetSize("A\\b/C");

    // Whole loads of the first few entries, checked against the input bytes.
    uint32_t checked = count < 16 ? count : 16;
    for (uint32_t i = 0; i < checked; ++i) {
        const DatafileEntry* entry = Datafile_GetEntry(i);
        Check(uint64_t(entry->offset) + entry->size <= size);
        // Names with a separator are found under their base name, if at all.
        char name[64];
        std::memcpy(name, entry->name, sizeof name);
        DatafileEntry* found = Datafile_Open(name);
        if (!found || found != entry) continue;  // an earlier entry or another base name wins
        uint32_t loaded = 0;
        void* bytes = Datafile_LoadFile(name, &loaded);
        Check(bytes && loaded == entry->size);
        Check(loaded == 0 || std::memcmp(bytes, data + entry->offset, loaded) == 0);
        Mem_Free(bytes);
        char* text = Datafile_LoadText(name, &loaded);
        Check(text && loaded == entry->size && text[loaded] == 0);
        Mem_Free(text);
    }

    // Interleaved partial reads of two entries, reading past their ends too.
    if (count >= 1) {
        DatafileEntry* a = const_cast<DatafileEntry*>(Datafile_GetEntry(0));
        DatafileEntry* b = const_cast<DatafileEntry*>(Datafile_GetEntry(count - 1));
        Check(Datafile_Tell(nullptr) == 0);
        uint8_t chunk[37];
        for (int step = 0; step < 8; ++step) {
            DatafileEntry* e = (step & 1) ? b : a;
            uint32_t at = Datafile_Tell(e);  // wherever the loads above left it
            uint32_t got = Datafile_Read(e, chunk, sizeof chunk);
            Check(got <= sizeof chunk);
            uint64_t start = uint64_t(e->offset) + at;
            uint64_t available = start < size ? size - start : 0;
            Check(got == (available < sizeof chunk ? available : sizeof chunk));
            Check(got == 0 || std::memcmp(chunk, data + start, got) == 0);
            Check(Datafile_Tell(e) == at + sizeof chunk);
        }
    }

    Datafile_Unmount();
    Check(!Datafile_IsMounted() && Datafile_EntryCount() == 0);
    return 0;
}
