// Whole-file reads and writes through the standard streams.
#include "base/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/reason.h"

uint8_t* File_ReadWhole(const char* path, uint32_t* size, char* error, uint32_t errorSize) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        const int openErrno = errno;
        // Windows refuses to open a folder at all ("permission denied"); say what it is.
        struct stat info;
        if (stat(path, &info) == 0 && !S_ISREG(info.st_mode))
            Reason_Fail(error, errorSize, "not a regular file");
        else
            Reason_Fail(error, errorSize, "cannot open: %s", std::strerror(openErrno));
        return nullptr;
    }
    // A folder opens on some systems and reads as nothing; a pipe has no size to trust.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        Reason_Fail(error, errorSize, "not a regular file");
        std::fclose(file);
        return nullptr;
    }
    if (uint64_t(info.st_size) > 0xFFFFFFFFull) {
        Reason_Fail(error, errorSize, "larger than 4 GiB");
        std::fclose(file);
        return nullptr;
    }
    const size_t length = size_t(info.st_size);
    uint8_t* bytes = static_cast<uint8_t*>(Mem_Alloc(length ? length : 1));
    if (!bytes) {
        Reason_Fail(error, errorSize, "out of memory for %zu bytes", length);
        std::fclose(file);
        return nullptr;
    }
    errno = 0;
    const size_t got = length ? std::fread(bytes, 1, length, file) : 0;
    const bool streamError = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (got != length || streamError) {
        Reason_Fail(error, errorSize, "read failed: %s",
                    streamError && readErrno ? std::strerror(readErrno) : "the file ended before its size");
        Mem_Free(bytes);
        return nullptr;
    }
    *size = uint32_t(length);
    return bytes;
}

bool File_WriteWhole(const char* path, const void* data, size_t size, char* error, uint32_t errorSize) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return Reason_Fail(error, errorSize, "cannot create '%s': %s", path, std::strerror(errno));
    errno = 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    int writeErrno = errno ? errno : ENOSPC;  // a short write without errno: the disk is full
    const bool closed = std::fclose(file) == 0;
    if (written && !closed) writeErrno = errno;
    if (written && closed) return true;
    std::remove(path);  // a cut-short file would pass for a whole one
    return Reason_Fail(error, errorSize, "cannot write '%s': %s", path, std::strerror(writeErrno));
}
