// The console on standard input: a reader thread and a locked queue of lines.
#include "console/stdin.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/log.h"
#include "base/platform.h"
#include "console/cmd.h"

namespace {
// Entries wait here between the reader and the frame loop. When it is full the reader waits
// for room: a line read from the input is never dropped.
const size_t kQueueBytes = 16384;
// An escaped control character takes four bytes ("\x1b"), so the longest entry is a kind
// byte, four bytes for each byte of the longest line, and the zero.
const size_t kEntryBytes = 1 + 4 * STDIN_LINE_MAX + 1;
static_assert(kEntryBytes <= kQueueBytes, "the longest entry fits the empty queue");

// An entry: a kind byte, then its text and a zero.
const char kLine = 'L';      // the text is a console line
const char kRefused = 'R';   // the text is "<line number> <length>" of a line refused whole

struct Shared {
    std::mutex lock;
    std::condition_variable room;   // signalled when the frame loop took entries, or at a stop
    std::condition_variable full;   // signalled when the reader waits for room, or has ended
    char queue[kQueueBytes];
    size_t used;
    bool ended;
    bool stopped;              // Stdin_Stop ran: the reader drops what it reads and ends
    bool inRead;               // the reader waits in the input (a stop cannot wake it there)
    bool waitsForRoom;         // the reader holds an entry the queue has no room for
};

struct StdinState {
    Shared* shared;            // outlives a reader left blocked in a read at exit
    std::thread reader;
    bool plainFile;            // the input is a file, all of it there to read
    bool inStep;               // a capture: each poll first lets the reader read all it can hold
};
StdinState s_stdin;
Shared* s_abandoned;           // the block of a reader left to the exit, still reachable

// Queues one entry, waiting for room; false once stopped.
bool Queue(Shared* shared, char kind, const char* text, size_t length) {
    std::unique_lock<std::mutex> guard(shared->lock);
    const auto fits = [&] { return shared->stopped || shared->used + length + 2 <= kQueueBytes; };
    while (!fits()) {
        shared->waitsForRoom = true;  // a poll that takes entries clears it
        shared->full.notify_one();
        shared->room.wait(guard);
    }
    shared->waitsForRoom = false;
    if (shared->stopped) return false;
    shared->queue[shared->used] = kind;
    std::memcpy(shared->queue + shared->used + 1, text, length);
    shared->queue[shared->used + 1 + length] = 0;
    shared->used += length + 2;
    return true;
}

// One byte of the input, or EOF; the stop cannot interrupt the read, so the reader says
// where it is.
int ReadByte(Shared* shared, FILE* input) {
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->stopped) return EOF;
        shared->inRead = true;
    }
    const int c = std::getc(input);
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->inRead = false;
    return shared->stopped ? EOF : c;
}

void Read(Shared* shared, FILE* input) {
    static const char kHex[] = "0123456789abcdef";
    char entry[kEntryBytes];
    size_t length = 0;            // the entry's bytes
    uint32_t raw = 0;             // the line's bytes as read (held at the top for an endless line)
    uint32_t lineNumber = 0;
    for (;;) {
        const int c = ReadByte(shared, input);
        if (c == EOF || c == '\n' || c == '\r') {
            // Any run of CR and LF is one line break, as in the command buffer.
            if (raw > 0) {
                ++lineNumber;
                bool queued;
                if (raw > STDIN_LINE_MAX) {
                    char text[32];
                    const int n = std::snprintf(text, sizeof text, "%u %u", unsigned(lineNumber), unsigned(raw));
                    queued = Queue(shared, kRefused, text, size_t(n));
                } else {
                    queued = Queue(shared, kLine, entry, length);
                }
                if (!queued) return;
            }
            length = raw = 0;
            if (c == EOF) break;
            continue;
        }
        if (raw < UINT32_MAX) ++raw;
        if (raw > STDIN_LINE_MAX) continue;  // refused whole at its end: no piece of it runs
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            // Shown escaped wherever the line is printed: raw, it would steer the terminal.
            entry[length++] = '\\';
            entry[length++] = 'x';
            entry[length++] = kHex[byte >> 4];
            entry[length++] = kHex[byte & 15];
        } else {
            entry[length++] = char(byte);
        }
    }
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->ended = true;
    shared->full.notify_one();
}
}  // namespace

bool Stdin_Start(FILE* input) {
    if (s_stdin.shared) return false;
    // The reader blocks on its input, which needs a thread of its own.
    if (!Platform_HasThreads()) {
        Log_Printf("-console: this build cannot read console lines from standard input\n");
        return false;
    }
    s_stdin.shared = new Shared();
    s_stdin.plainFile = Platform_ReadsPlainFile(input);
    s_stdin.reader = std::thread(Read, s_stdin.shared, input);
    return true;
}

int32_t Stdin_Poll() {
    Shared* shared = s_stdin.shared;
    if (!shared) return 0;
    // Lines move into the command buffer as far as it has room; the rest wait in the queue
    // for a later frame. Refusals are reported after the lock is let go.
    enum { kReportsPerPoll = 16 };
    char reports[kReportsPerPoll][32];
    int32_t reportCount = 0;
    int32_t count = 0;
    {
        std::unique_lock<std::mutex> guard(shared->lock);
        // A file read in step: the frame takes what it would if every line had been read at once,
        // however the reader's thread was scheduled, so a capture fed a file is the same each run.
        if (s_stdin.inStep && s_stdin.plainFile)
            shared->full.wait(guard, [&] { return shared->ended || shared->waitsForRoom; });
        size_t at = 0;
        while (at < shared->used) {
            const char kind = shared->queue[at];
            const char* text = shared->queue + at + 1;
            const size_t size = std::strlen(text) + 2;
            if (kind == kRefused) {
                // Said in its place: after the lines before it have had their frame.
                if (count > 0 || reportCount == kReportsPerPoll) break;
                const size_t n = std::min(size - 2, sizeof reports[0] - 1);
                std::memcpy(reports[reportCount], text, n);
                reports[reportCount++][n] = 0;
            } else {
                if (!CmdBuf_AppendLine(text)) break;
                ++count;
            }
            at += size;
        }
        std::memmove(shared->queue, shared->queue + at, shared->used - at);
        shared->used -= at;
        if (at) {
            shared->waitsForRoom = false;
            shared->room.notify_one();
        }
    }
    for (int32_t i = 0; i < reportCount; ++i) {
        unsigned line = 0, bytes = 0;
        std::sscanf(reports[i], "%u %u", &line, &bytes);
        Log_Printf("console: line %u from standard input is %u bytes, more than %d; none of it runs\n", line, bytes,
                   STDIN_LINE_MAX);
    }
    return count;
}

void Stdin_SetInStep(bool inStep) { s_stdin.inStep = inStep; }

bool Stdin_Ended() {
    if (!s_stdin.shared) return false;
    std::lock_guard<std::mutex> guard(s_stdin.shared->lock);
    return s_stdin.shared->ended && s_stdin.shared->used == 0;
}

void Stdin_Stop() {
    Shared* shared = s_stdin.shared;
    if (!shared) return;
    bool blocked;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->stopped = true;
        blocked = shared->inRead && !shared->ended;
    }
    shared->room.notify_one();
    if (!blocked) {
        // Ended, or waiting for room: the stop wakes it and it returns.
        s_stdin.reader.join();
        delete shared;
    } else {
        // Blocked in a read that nothing can interrupt portably: the process exit ends it. The
        // shared block stays, so the reader never touches freed memory.
        s_stdin.reader.detach();
        s_abandoned = shared;
    }
    s_stdin = StdinState{};
}
