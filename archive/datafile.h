// The archive: every data file of vorn lives in "ek-vorn.dat", mounted once at start-up.
//
// Files are found by base name (the part after the last '/' or '\'), with ASCII case folded;
// the first matching entry of the directory wins. Stored names follow the archive's one name
// rule (Archive_CheckName in archive/archive_format.h: 1 … 63 bytes, no separator, not "." or
// ".."), so every entry vorn-pack writes is found by its own name. The directory is checked against the file
// at mount, so a mounted archive never points past its end. A name that the archive lacks is
// reported to the caller (null, 0xFFFFFFFF), never a crash; the caller decides what that
// means. The archive stream stays open from mount to unmount and every read seeks first, so
// reads of several open entries may interleave. The on-disk layout is defined once, in
// archive/archive_format.h, which the reader and vorn-pack share.
//
// A data folder ("-data DIR", as Quake's search path) stands in front of the archive: every read
// by name takes the folder's file of that base name (ASCII case folded) where one exists, a
// regular file really inside the folder (a link out of it is refused with a message), and says
// so ("data: 'NAME' from the data folder"); else the archive's. Two spellings of one name in the
// folder ("demo.cfg", "DEMO.CFG") are refused, naming both, and the archive's stands in.
#pragma once
#include <cstdint>

struct DatafileEntry {
    uint32_t offset;       // of the file's first byte in the archive
    uint32_t size;
    uint32_t reserved;
    char name[64];         // base name, NUL-terminated
};

// A folder to look for the archive in: its path ("" for the working folder) and how a message
// names it ("in the working folder (/home/me)").
struct DatafileFolder {
    const char* path;
    const char* where;
};
// Mounts the archive NAME from the first folder that has a file of that name. One that is there
// but unreadable or damaged ends the search; on failure the two lines say why and where it looked.
bool Datafile_MountFirst(const char* name, const DatafileFolder* folders, uint32_t count);
void Datafile_Unmount();                       // closes the stream, frees the directory; entries die here
DatafileEntry* Datafile_Open(const char* name);   // position 0; null when the name is not in the archive
void Datafile_Close(DatafileEntry* entry);     // the entry keeps its position; null is allowed
uint32_t Datafile_Read(DatafileEntry* entry, void* destination, uint32_t count);  // bytes actually read (0 for null);
                                               // position += count even on a short read; not limited to the entry's size
uint32_t Datafile_GetSize(const char* name);      // 0xFFFFFFFF when the name is not in the archive; opens nothing
void* Datafile_LoadFile(const char* name, uint32_t* size);   // new heap buffer (Mem_Free); null if absent or short;
                                               // size (may be null) is written only on success
char* Datafile_LoadText(const char* name, uint32_t* size);   // same plus a zero byte; *size excludes it
bool Datafile_SetFolder(const char* path);     // after mounting: the data folder, or none (null); false plus
                                               // a message when it is not a folder; unmounting drops it
const char* Datafile_GetFolder();              // its absolute path, or null
bool Datafile_FolderPath(const char* name, char* path, uint32_t size);  // where the folder's file of that name
                                               // is (false: none, or refused, silently: the read says why)
// The watcher's look at the folder: its listing is kept by folded name and made again only when
// the folder itself changed (Datafile_RefreshFolder: one stat when it did not); a name is then
// one stat of its file, however many other files the folder holds.
struct DatafileFolderStat {
    bool present;
    int64_t size;
    int64_t modified;      // nanoseconds
    uint64_t inode;
};
void Datafile_RefreshFolder();
const char* Datafile_Source(const char* name);  // "the data folder" when the folder serves that name, else "the archive"
DatafileFolderStat Datafile_StatFolderFile(const char* name);  // from the listing as last refreshed
// Where a file of that name is to be written in the folder: a name by the archive's rule (no
// separator, not "." or ".."), not something other than a plain file; false plus a reason.
bool Datafile_FolderTarget(const char* name, char* path, uint32_t size, char* error, uint32_t errorSize);
uint32_t Datafile_EntryCount();                   // entries in the directory (0 when unmounted)
const DatafileEntry* Datafile_GetEntry(uint32_t index);  // directory order; null past the end

// For tests: no other module of the program calls these.
bool Datafile_IsMounted();
uint32_t Datafile_Tell(const DatafileEntry* entry);  // the entry's position: where its next read starts (0 for null)
bool Datafile_Mount(const char* path);         // false when the archive cannot be opened or is damaged, after
                                               // printing "failed to mount datafile 'PATH'!" and a line
                                               // with the reason; the caller then ends the run with status 1
bool Datafile_TryMount(const char* path, char* error, uint32_t errorSize);  // false plus a reason; nothing mounted
                                               // (an archive mounted before is unmounted first, in either case)
