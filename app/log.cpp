// The three tiers of messages: the console print, start-up failures, a capture's progress.
#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct LogState {
    FILE* file;
    LogListener listener;
};
LogState s_log;

// The end of what the console print and the start-up failures said, for a message box.
struct Recent {
    char text[3001];
    size_t length;
};
Recent s_recent;

void KeepRecent(const char* text) {
    size_t n = std::strlen(text);
    const size_t room = sizeof s_recent.text - 1;
    if (n >= room) {
        text += n - room;
        n = room;
        s_recent.length = 0;
    } else if (s_recent.length + n > room) {
        const size_t drop = s_recent.length + n - room;
        std::memmove(s_recent.text, s_recent.text + drop, s_recent.length - drop);
        s_recent.length -= drop;
    }
    std::memcpy(s_recent.text + s_recent.length, text, n);
    s_recent.length += n;
    s_recent.text[s_recent.length] = 0;
}

void WriteText(const char* text) {
    if (s_log.file) {
        std::fputs(text, s_log.file);
        std::fflush(s_log.file);
    }
    std::fputs(text, stdout);
    // Piped output (capture, tests) must keep the order of messages and failure prints.
    std::fflush(stdout);
}
}  // namespace

void Log_Open(bool toFile) {
    if (!toFile) return;
    s_log.file = std::fopen("log.txt", "wb");
    Log_Printf("log: log opened\n");
}

void Log_Close() {
    if (!s_log.file) return;
    Log_Printf("log: log closed\n");
    std::fclose(s_log.file);
    s_log = LogState{};
}

void Log_Printf(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // A longer message is cut at 1023 characters; it still ends its line, so the next
    // message starts on a line of its own.
    if (length >= int(sizeof message)) message[sizeof message - 2] = '\n';
    WriteText(message);
    KeepRecent(message);
    if (s_log.listener) s_log.listener(message);
}

void Log_SetListener(LogListener listener) { s_log.listener = listener; }

void Log_StartupFailure(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length >= int(sizeof message)) message[sizeof message - 2] = '\n';
    std::fputs(message, stdout);
    std::fflush(stdout);
    KeepRecent(message);
}

const char* Log_Recent() { return s_recent.text; }

void Log_Capture(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

void Log_Answer(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

void Log_AssertFailed(const char* file, int line, const char* function, const char* expression) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::abort();
}
