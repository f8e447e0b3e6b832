// The platform's few differences, Windows (mingw-w64).
//
// vorn.exe is a GUI program, so that no console window opens beside the demo. Started from a
// console it prints there all the same (it attaches to its parent's console); with its output
// redirected it writes where it was sent; with neither, messages are kept in a temporary file and
// a run that fails shows them in a message box, which is where a Windows user looks.
#include "base/platform.h"

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
struct PlatformState {
    bool keeping;          // stdout and stderr go to keptPath
    bool closed;           // Platform_CloseConsole ran; an exit before it is a failure
    char keptPath[MAX_PATH + 32];
};
PlatformState s_platform;

// A handle that leads somewhere: a console, a file or a pipe. A GUI program started from the
// desktop has none; a closed one may still be a handle value, of no type.
bool IsHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool RunsUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void ShowKeptMessages(int status) {
    if (!s_platform.keeping) return;
    s_platform.keeping = false;
    std::fflush(stdout);
    std::fflush(stderr);
    std::string text;
    if (FILE* file = std::fopen(s_platform.keptPath, "rb")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
        std::fclose(file);
    }
    std::freopen("NUL", "w", stdout);
    std::freopen("NUL", "w", stderr);
    std::remove(s_platform.keptPath);
    if (status == 0) return;
    // The end of the text holds the failure; a message box should stay readable.
    if (text.size() > 3000) text = "...\n" + text.substr(text.size() - 3000);
    if (text.empty()) text = "vorn stopped with status " + std::to_string(status) + ".";
    MessageBoxA(nullptr, text.c_str(), "vorn", MB_OK | MB_ICONERROR);
}

void ShowKeptMessagesAtExit() {
    if (!s_platform.closed) ShowKeptMessages(1);
}
}  // namespace

void Platform_OpenConsole() {
    s_platform = PlatformState{};
    // Under wine, Direct3D runs on a software rasteriser: opening it costs over a second of
    // start-up, and each frame more than the window surface. Saying that GL is software makes
    // the window layer skip its GPU probe. A user's own choice stands.
    if (RunsUnderWine() && !std::getenv("SDL_RENDER_DRIVER") && !std::getenv("LIBGL_ALWAYS_SOFTWARE"))
        _putenv_s("LIBGL_ALWAYS_SOFTWARE", "1");
    if (IsHandle(GetStdHandle(STD_OUTPUT_HANDLE))) return;  // redirected: output goes where it was sent
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
        return;
    }
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) return;
    std::snprintf(s_platform.keptPath, sizeof s_platform.keptPath, "%svorn-messages-%lu.txt", folder,
                  static_cast<unsigned long>(GetCurrentProcessId()));
    if (!std::freopen(s_platform.keptPath, "w", stdout)) return;
    _dup2(_fileno(stdout), _fileno(stderr));
    s_platform.keeping = true;
    std::atexit(ShowKeptMessagesAtExit);
}

bool Platform_StartedWithoutTerminal() { return false; }

long long Platform_ModifiedNs(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    // Ticks of 100 ns from 1601, made nanoseconds from 1970 as elsewhere.
    const unsigned long long ticks =
        (unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
    return ((long long)ticks - 116444736000000000LL) * 100;
}

bool Platform_ReadsPlainFile(FILE* stream) {
    struct _stat64 st;
    return _fstat64(_fileno(stream), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

int Platform_CloseConsole(int status) {
    s_platform.closed = true;
    ShowKeptMessages(status);
    return status;
}

bool Platform_MakeDirectory(const char* path) { return _mkdir(path) == 0; }

// The hold is a lock file inside the folder, opened with no sharing: a second opener fails
// until this handle is closed, and the file goes with the handle (a killed run included).
// Holding the folder itself that way would hide its entries from the check for a capture
// already there.
namespace {
const char kLockName[] = ".vorn-capture.lock";
}

int Platform_LockFolder(const char* path) {
    const std::string lockPath = std::string(path) + "\\" + kLockName;
    const HANDLE lock = CreateFileA(lockPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) return -1;
    // Kernel handles are 32-bit values on every Windows (so 32- and 64-bit programs can share them).
    return static_cast<int>(reinterpret_cast<intptr_t>(lock));
}

void Platform_UnlockFolder(int lock) {
    if (lock < 0) return;
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(lock)));
}

bool Platform_IsFolderLock(const char* name) { return _stricmp(name, kLockName) == 0; }

bool Platform_AbsolutePath(const char* path, char* out, unsigned size) {
    return _fullpath(out, path, size) != nullptr;
}

bool Platform_MayWriteFile(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool Platform_Replace(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

bool Platform_ProgramFolder(char* out, unsigned size) {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return false;
    char* slash = std::strrchr(path, '\\');
    if (!slash) return false;
    *slash = 0;
    if (std::strlen(path) >= size) return false;
    std::memcpy(out, path, std::strlen(path) + 1);
    return true;
}

