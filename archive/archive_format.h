// The on-disk layout of "ek-vorn.dat", defined once for the reader (datafile.cpp) and the
// archive tool (vorn-pack).
//
//   offset 0   u32 header word (written as ARCHIVE_MAGIC; the reader keeps it but ignores it)
//   offset 4   u32 entry count N
//   offset 8   N directory entries of 80 bytes each:
//                u32 offset   of the file's first byte, from the start of the archive
//                u32 size     in bytes
//                u32 reserved zero on disk, never read
//                u32 reserved zero on disk
//                char name[64] base name, NUL-terminated
//   then       the file data, stored plain, wherever the offsets point
// All integers are little-endian (base/bytes.h). Names match with ASCII case folded (base/ascii.h).
//
// The parsers take memory and trust nothing: the entry count is checked against
// ARCHIVE_MAX_ENTRIES and the file size before anything is allocated, every offset + size
// against the file size in 64-bit arithmetic, every name for its terminating zero. They fail
// with false and a reason that names what is wrong; the caller adds which file it was.
#pragma once
#include <cstdint>

#include "archive/datafile.h"

constexpr uint32_t ARCHIVE_MAGIC = 0x4E524F56u;  // the bytes "VORN"
constexpr uint32_t ARCHIVE_HEADER_SIZE = 8;
constexpr uint32_t ARCHIVE_ENTRY_SIZE = 80;
constexpr uint32_t ARCHIVE_NAME_SIZE = 64;       // 63 characters and the zero
constexpr uint32_t ARCHIVE_MAX_ENTRIES = 65536;  // far above any real archive; readers refuse more

// The part after the last '/' or '\'; the first character never counts as a separator, so
// "/x.dil" stays whole and "data/" gives "". Points into name.
const char* Archive_BaseName(const char* name);

// The one rule for a stored name, kept by the writer, vorn-pack create and extract: 1 … 63
// bytes, no '/' or '\' anywhere, not "." or "..". Such a name is found by itself (lookups take
// the part after the last separator) and is a plain file name in any folder. False plus a
// reason that quotes the name.
bool Archive_CheckName(const char* name, char* error, uint32_t errorSize);

// Checks the 8 header bytes of a file of fileSize bytes: N at most ARCHIVE_MAX_ENTRIES, and
// the directory of N entries must fit in the file. Gives the header word and N.
bool Archive_ParseHeader(const uint8_t* header, uint64_t fileSize, uint32_t* headerWord,
                         uint32_t* count, char* error, uint32_t errorSize);
// Decodes count entries from count × 80 directory bytes into entries and checks
// each against a file of fileSize bytes: name terminated within its 64 bytes, data inside the
// file.
bool Archive_ParseDirectory(const uint8_t* directory, uint32_t count, uint64_t fileSize,
                            DatafileEntry* entries, char* error, uint32_t errorSize);

// Writing. The writer lays out the header, the directory in source order, then the data in
// the same order. It refuses names that break the name rule (Archive_CheckName) or equal an
// earlier one under ASCII case folding, which the reader could never find; and archives past
// 4 GiB.
struct ArchiveSource {
    const char* name;      // stored as given: pass a base name
    const void* data;
    uint32_t size;
};

void Archive_WriteHeader(uint8_t* bytes, uint32_t count);    // the 8 header bytes
void Archive_WriteEntry(uint8_t* bytes, uint32_t offset, uint32_t size,
                        const char* name);                   // 80 bytes; name cut to 63 characters
// The whole archive in a new heap buffer (Mem_Free) of *archiveSize bytes; null plus a reason.
uint8_t* Archive_Build(const ArchiveSource* sources, uint32_t count, uint32_t* archiveSize,
                       char* error, uint32_t errorSize);
// Archive_Build written to path; false plus a reason (the path is named in it).
bool Archive_WriteFile(const char* path, const ArchiveSource* sources, uint32_t count,
                       char* error, uint32_t errorSize);
