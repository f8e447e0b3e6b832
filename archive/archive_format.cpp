// The archive layout: decoding and checking for the reader, laying out for the writer.
#include "archive/archive_format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/mem.h"
#include "base/reason.h"

const char* Archive_BaseName(const char* name) {
    size_t length = std::strlen(name);
    // Stops before index 0: a leading separator is part of the name.
    for (size_t i = length; i-- > 1;) {
        // The loop tests i before it decrements, so the body sees length - 1 down to 1, and names
        // of zero or one character skip it. In "data/a.dil" the slash is met at index 4 and the
        // result is name + 5.
        if (name[i] == '/' || name[i] == '\\') return name + i + 1;
    }
    return name;
}

bool Archive_CheckName(const char* name, char* error, uint32_t errorSize) {
    if (name[0] == 0) return Reason_Fail(error, errorSize, "name '' is empty");
    if (std::strlen(name) > ARCHIVE_NAME_SIZE - 1)
        return Reason_Fail(error, errorSize, "name '%s' is longer than %u characters", name, ARCHIVE_NAME_SIZE - 1);
    // Archive_BaseName returns the same pointer only when no separator follows index 0, so
    // comparing pointers is enough: "a/b" gives name + 2 and is refused. A leading separator
    // passes here and is caught below.
    if (Archive_BaseName(name) != name)
        return Reason_Fail(error, errorSize,
                           "name '%s' could never be found: lookups take the part after its last '/' or '\\'",
                           name);
    // A leading separator is part of the name to a lookup, but no file name to a folder.
    if (name[0] == '/' || name[0] == '\\' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return Reason_Fail(error, errorSize, "name '%s' is not a plain file name", name);
    return true;
}

// Both outputs may be null and are written only on success. MountArchive lowers fileSize to the
// bytes it really read, so a short read ends at the first check, before the count is decoded.
bool Archive_ParseHeader(const uint8_t* header, uint64_t fileSize, uint32_t* headerWord,
                         uint32_t* count, char* error, uint32_t errorSize) {
    if (fileSize < ARCHIVE_HEADER_SIZE) {
        Reason_Fail(error, errorSize, "file too short for the archive header (%llu of %u bytes)",
                 (unsigned long long)fileSize, ARCHIVE_HEADER_SIZE);
        return false;
    }
    uint32_t n = Bytes_ReadU32(header + 4);
    // A sparse file can be as large as it claims, so the size check alone lets a header
    // ask for gigabytes of directory.
    if (n > ARCHIVE_MAX_ENTRIES) {
        Reason_Fail(error, errorSize, "directory of %u entries is more than the %u an archive may hold", n,
                 ARCHIVE_MAX_ENTRIES);
        return false;
    }
    // Three entries need 8 + 3 * 80 = 248 bytes: a file of exactly 248 passes, one of 247 is
    // refused.
    uint64_t needed = uint64_t(ARCHIVE_HEADER_SIZE) + uint64_t(n) * ARCHIVE_ENTRY_SIZE;
    if (needed > fileSize) {
        Reason_Fail(error, errorSize,
                 "directory of %u entries needs %llu bytes but the file has %llu", n,
                 (unsigned long long)needed, (unsigned long long)fileSize);
        return false;
    }
    if (headerWord) *headerWord = Bytes_ReadU32(header);
    if (count) *count = n;
    return true;
}

// Entries are filled in as they are checked, so after a failure the array is partly written and
// must be discarded, as MountArchive does. A count of 0 succeeds.
bool Archive_ParseDirectory(const uint8_t* directory, uint32_t count, uint64_t fileSize,
                            DatafileEntry* entries, char* error, uint32_t errorSize) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* bytes = directory + uint64_t(i) * ARCHIVE_ENTRY_SIZE;
        DatafileEntry& entry = entries[i];
        entry.offset = Bytes_ReadU32(bytes);
        entry.size = Bytes_ReadU32(bytes + 4);
        entry.reserved = 0;
        std::memcpy(entry.name, bytes + 16, ARCHIVE_NAME_SIZE);
        // This must come before any use of the name as a string: the message below prints it with
        // %s, and Lookup compares it.
        if (!std::memchr(entry.name, 0, ARCHIVE_NAME_SIZE)) {
            Reason_Fail(error, errorSize, "directory entry %u has a name without its terminating zero",
                     i);
            return false;
        }
        // In 32 bits, offset 0xFFFFFFFF plus size 2 would wrap to 1 and pass. An empty entry may
        // sit exactly at the end of the file.
        uint64_t end = uint64_t(entry.offset) + entry.size;
        if (end > fileSize) {
            Reason_Fail(error, errorSize,
                     "directory entry %u ('%s') ends past the end of the file "
                     "(offset %u + size %u > %llu bytes)",
                     i, entry.name, entry.offset, entry.size, (unsigned long long)fileSize);
            return false;
        }
    }
    return true;
}

void Archive_WriteHeader(uint8_t* bytes, uint32_t count) {
    Bytes_WriteU32(bytes, ARCHIVE_MAGIC);
    Bytes_WriteU32(bytes + 4, count);
}

void Archive_WriteEntry(uint8_t* bytes, uint32_t offset, uint32_t size, const char* name) {
    // Clearing all 80 bytes first zeroes the reserved words and the rest of the name field, so
    // even a name cut to 63 characters ends in a zero.
    std::memset(bytes, 0, ARCHIVE_ENTRY_SIZE);
    Bytes_WriteU32(bytes, offset);
    Bytes_WriteU32(bytes + 4, size);
    size_t length = std::strlen(name);
    if (length > ARCHIVE_NAME_SIZE - 1) length = ARCHIVE_NAME_SIZE - 1;
    std::memcpy(bytes + 16, name, length);
}

// Works in two passes: the first checks every name and adds up the sizes, the second fills a
// buffer of exactly that total. *archiveSize is set only on success.
uint8_t* Archive_Build(const ArchiveSource* sources, uint32_t count, uint32_t* archiveSize,
                       char* error, uint32_t errorSize) {
    uint64_t total = uint64_t(ARCHIVE_HEADER_SIZE) + uint64_t(count) * ARCHIVE_ENTRY_SIZE;
    if (count > ARCHIVE_MAX_ENTRIES) {
        Reason_Fail(error, errorSize, "%u files are more than the %u an archive may hold", count,
                 ARCHIVE_MAX_ENTRIES);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = sources[i].name;
        if (!Archive_CheckName(name, error, errorSize)) return nullptr;
        // Each name is compared with all earlier ones, so the work grows with the square of count.
        for (uint32_t j = 0; j < i; ++j) {
            if (Ascii_EqualFolded(sources[j].name, name)) {
                Reason_Fail(error, errorSize, "name '%s' is already taken by '%s' (case is ignored)",
                         name, sources[j].name);
                return nullptr;
            }
        }
        total += sources[i].size;
    }
    // Past this check no 32-bit offset below can wrap, since each is at most total.
    if (total > 0xFFFFFFFFull) {
        Reason_Fail(error, errorSize, "archive of %llu bytes is larger than 4 GiB",
                 (unsigned long long)total);
        return nullptr;
    }
    uint8_t* bytes = static_cast<uint8_t*>(Mem_Alloc(size_t(total)));
    if (!bytes) {
        Reason_Fail(error, errorSize, "out of memory for %llu bytes", (unsigned long long)total);
        return nullptr;
    }
    Archive_WriteHeader(bytes, count);
    // Data starts right after the directory. With two files of 100 and 50 bytes, the offsets are
    // 168 and 268, and the total is 318.
    uint32_t offset = ARCHIVE_HEADER_SIZE + count * ARCHIVE_ENTRY_SIZE;
    for (uint32_t i = 0; i < count; ++i) {
        Archive_WriteEntry(bytes + ARCHIVE_HEADER_SIZE + i * ARCHIVE_ENTRY_SIZE, offset,
                           sources[i].size, sources[i].name);
        // An empty source may have null data, which memcpy must not be given even for zero bytes.
        // Its entry shares its offset with the next one.
        if (sources[i].size) std::memcpy(bytes + offset, sources[i].data, sources[i].size);
        offset += sources[i].size;
    }
    *archiveSize = uint32_t(total);
    return bytes;
}

bool Archive_WriteFile(const char* path, const ArchiveSource* sources, uint32_t count,
                       char* error, uint32_t errorSize) {
    char reason[256];
    uint32_t size = 0;
    // Built in full before the file is opened: "wb" empties an existing file, so refused sources
    // leave it untouched.
    uint8_t* bytes = Archive_Build(sources, count, &size, reason, sizeof reason);
    if (!bytes) {
        Reason_Fail(error, errorSize, "%s: %s", path, reason);
        return false;
    }
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        Reason_Fail(error, errorSize, "%s: cannot create: %s", path, std::strerror(errno));
        Mem_Free(bytes);
        return false;
    }
    bool written = std::fwrite(bytes, 1, size, file) == size;
    // Saved at once, because fclose may change errno.
    int writeErrno = errno;
    bool closed = std::fclose(file) == 0;
    // Buffered bytes may reach the disk only in fclose, so a full disk can first show there. Its
    // errno counts only if fwrite succeeded; otherwise the earlier cause is kept.
    if (!closed && written) writeErrno = errno;
    Mem_Free(bytes);
    if (!written || !closed) {
        Reason_Fail(error, errorSize, "%s: write failed: %s", path, std::strerror(writeErrno));
        return false;
    }
    return true;
}
