// The platform's few differences, Linux (and any POSIX system).
#include "base/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Nothing to open: the standard streams are used as the process inherited them.
void Platform_OpenConsole() {}

int Platform_CloseConsole(int status) { return status; }

// The cast widens the seconds before the multiplication: 5 s and 7 ns give 5000000007. A failed
// stat gives -1.
long long Platform_ModifiedNs(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return (long long)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

// Asks about the descriptor behind the open stream, so a pipe or a terminal gives false.
bool Platform_ReadsPlainFile(FILE* stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

bool Platform_StartedWithoutTerminal() {
#ifdef __EMSCRIPTEN__
    return false;
#else
    // A variable set to an empty string counts as not set.
    auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
    };
    // One stream on a terminal is enough to rule out a desktop start.
    if (isatty(0) || isatty(1) || isatty(2)) return false;
    return (named("DISPLAY") || named("WAYLAND_DISPLAY")) && !named("SDL_VIDEODRIVER");
#endif
}

bool Platform_MakeDirectory(const char* path) { return mkdir(path, 0777) == 0; }

// The open descriptor is the lock: flock ties it to this open, so the kernel drops it when the
// process dies. LOCK_NB makes a second holder fail at once instead of waiting.
int Platform_LockFolder(const char* path) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Platform_UnlockFolder(int lock) {
    if (lock >= 0) close(lock);
}

// Locking the folder itself adds no entry to it, so no name needs skipping.
bool Platform_IsFolderLock(const char*) { return false; }

bool Platform_AbsolutePath(const char* path, char* out, unsigned size) {
    char resolved[PATH_MAX];
    // Using >= keeps a byte for the terminating null; on failure out is left untouched.
    if (!realpath(path, resolved) || std::strlen(resolved) >= size) return false;
    std::memcpy(out, resolved, std::strlen(resolved) + 1);
    return true;
}

bool Platform_MayWriteFile(const char* path) {
    struct stat info;
    // lstat does not follow links, so a symbolic link is refused even when it leads to a regular
    // file. A path that cannot be examined, such as a missing one, passes.
    return lstat(path, &info) != 0 || S_ISREG(info.st_mode);
}

bool Platform_Replace(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool Platform_ProgramFolder(char* out, unsigned size) {
    char path[PATH_MAX];
    // readlink writes no terminating null; the byte held back leaves room for it.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = 0;
    // Cuts at the last slash but keeps a root slash: "/opt/a/vorn" gives "/opt/a", "/vorn" gives
    // "/".
    char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    *(slash == path ? slash + 1 : slash) = 0;
    if (std::strlen(path) >= size) return false;
    std::memcpy(out, path, std::strlen(path) + 1);
    return true;
}
