// The few things that really differ between the systems vorn builds for (Linux, Windows with
// mingw-w64, the web with emscripten), kept in one place so that the code above reads the same
// everywhere. Each system has its own files: platform_posix.cpp (Linux and the web),
// platform_win32.cpp; platform_threads.cpp (Linux, Windows) and platform_threads_web.cpp.
// (The steady clock and its sleep are base/steady_clock.h.)
//
//   int main(int argc, char** argv) {
//       Platform_OpenConsole();
//       const int status = App_Main(argc, argv);
//       return Platform_CloseConsole(status);
//   }
#pragma once
#include <fcntl.h>

#include <cstdio>

// printf-style checking of a function's format argument. mingw's stdio follows the C99 rules
// (%zu, %lld), which GCC checks as gnu_printf; plain printf there means Microsoft's rules.
#if defined(__MINGW32__)
#define VORN_PRINTF_FORMAT(formatIndex, firstValue) __attribute__((format(gnu_printf, formatIndex, firstValue)))
#else
#define VORN_PRINTF_FORMAT(formatIndex, firstValue) __attribute__((format(printf, formatIndex, firstValue)))
#endif

// Windows descriptors are not inherited by a program started without asking for it.
#if !defined(O_CLOEXEC)
#define O_CLOEXEC 0
#endif
// Nor are there links that open() follows, nor a text mode elsewhere.
#if !defined(O_NOFOLLOW)
#define O_NOFOLLOW 0
#endif
#if !defined(O_BINARY)
#define O_BINARY 0
#endif

// Where the program's messages go. Linux: standard output and error as they are. Windows (a GUI
// program, no console of its own): the console it was started from, if any; else they are kept,
// and a run that fails shows them in a message box at the end.
void Platform_OpenConsole();
int Platform_CloseConsole(int status);     // the exit status, unchanged
// Linux: started from a desktop's menu, where a failure's messages reach no one: no terminal on
// standard input, output or error, a display, and no SDL_VIDEODRIVER chosen (scripts and tests
// choose one). Windows (which keeps and shows them itself) and the web: false.
bool Platform_StartedWithoutTerminal();

bool Platform_MakeDirectory(const char* path);  // one folder, its parent existing; false with errno (EEXIST if there)
// An exclusive hold on a folder, against a second process writing into it: a handle ≥ 0 until
// Platform_UnlockFolder, or -1 when another holds it (or it cannot be opened).
int Platform_LockFolder(const char* path);
void Platform_UnlockFolder(int lock);      // -1: nothing
// Whether NAME is the file a hold keeps inside its folder (Windows; Linux holds the folder itself).
bool Platform_IsFolderLock(const char* name);
// Renames FROM to TO, replacing a file already named TO, as POSIX rename does (Windows' own
// rename refuses then); false with errno.
bool Platform_Replace(const char* from, const char* to);
// Whether nothing but a plain file stands at PATH (not a folder, not a symbolic link); true when
// nothing stands there at all.
bool Platform_MayWriteFile(const char* path);
// When the file at PATH last changed, in nanoseconds from 1970, as finely as the file
// system keeps it (Windows' stat gives whole seconds only); -1 when it cannot be read.
long long Platform_ModifiedNs(const char* path);
// Whether the stream reads a plain file (all of it there to read: not a terminal, pipe or socket).
bool Platform_ReadsPlainFile(FILE* stream);
// PATH made absolute (symbolic links resolved where there are any) into out; false if it cannot be.
bool Platform_AbsolutePath(const char* path, char* out, unsigned size);
// The folder that holds the running program (symbolic links resolved) into out; false if unknown.
bool Platform_ProgramFolder(char* out, unsigned size);

// False where no second thread can start (the web build): the modules that use one for speed
// (the module hand-over, the PNG workers, the silent output) do the same work on the caller's.
bool Platform_HasThreads();
// False while a web page waits for the viewer's click that lets it play sound; true elsewhere.
bool Platform_ViewerReady();
// A web page hands the file at PATH (in its own memory) to the viewer as a download: true then.
// False elsewhere, where the file already is in the viewer's folder.
bool Platform_OfferDownload(const char* path);
// A web page's own address, without its query and fragment, into out; false elsewhere (node too).
bool Platform_PageAddress(char* out, unsigned size);
