// Whole-file reads and writes through the standard streams.
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/platform.h"
#include "base/reason.h"

namespace {
// Opens PATH for reading. A pipe or a device would hold open() (a FIFO waits for a writer) or
// read() for good: those are opened without waiting, and refused by the caller's check.
FILE* OpenForReading(const char* path) {
#if defined(O_NONBLOCK)
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
#else
    return std::fopen(path, "rb");
#endif
}
}  // namespace

uint8_t* File_ReadWhole(const char* path, uint32_t* size, char* error, uint32_t errorSize) {
    FILE* file = OpenForReading(path);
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

namespace {
int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return int(getpid());
#endif
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : unsigned(size);
        const auto n = write(fd, p, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}
}  // namespace

bool File_WriteReplacing(const char* path, const void* data, size_t size, char* error, uint32_t errorSize) {
    // A name of this writer's own: two writers never share (and truncate) one part file, and one
    // left by a writer that died is passed over, not written through.
    char part[4200];
    int fd = -1;
    for (int n = 0; n < 100 && fd < 0; ++n) {
        std::snprintf(part, sizeof part, "%s.%d-%d.part", path, ProcessId(), n);
        fd = open(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_BINARY, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Reason_Fail(error, errorSize, "cannot create '%s': %s", part, std::strerror(errno));
    bool ok = WriteAll(fd, data, size);
    int why = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (ok && !Platform_Replace(part, path)) {
        ok = false;
        why = errno;
    }
    if (ok) return true;
    std::remove(part);
    return Reason_Fail(error, errorSize, "cannot write '%s': %s", path, std::strerror(why));
}
