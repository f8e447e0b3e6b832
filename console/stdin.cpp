// The console on standard input: a reader thread and a locked queue of lines.
#include "console/stdin.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "app/log.h"
#include "console/cmd.h"

namespace {
// Lines wait here between the reader and the frame loop; a console line is at most 382
// characters, so this holds a good many even when the frame loop is held up.
const size_t kQueueBytes = 16384;

struct Shared {
    std::mutex lock;
    char queue[kQueueBytes];   // lines, each ended by a zero
    size_t used;
    bool ended;
    bool stopped;              // Stdin_Stop ran: the reader drops what it reads and ends
    uint32_t dropped;          // lines that found the queue full
};

struct StdinState {
    Shared* shared;            // outlives a reader left blocked in a read at exit
    std::thread reader;
};
StdinState s_stdin;
Shared* s_abandoned;           // the block of a reader left to the exit, still reachable

void Read(Shared* shared, FILE* input) {
    char line[1024];
    while (std::fgets(line, sizeof line, input)) {
        size_t n = std::strcspn(line, "\r\n");
        line[n] = 0;
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->stopped) return;
        if (shared->used + n + 1 > kQueueBytes) {
            ++shared->dropped;
            continue;
        }
        std::memcpy(shared->queue + shared->used, line, n + 1);
        shared->used += n + 1;
    }
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->ended = true;
}
}  // namespace

bool Stdin_Start(FILE* input) {
    if (s_stdin.shared) return false;
    s_stdin.shared = new Shared();
    s_stdin.reader = std::thread(Read, s_stdin.shared, input);
    return true;
}

int32_t Stdin_Poll() {
    Shared* shared = s_stdin.shared;
    if (!shared) return 0;
    // Copied out under the lock, run outside it: a command must never wait for the reader.
    char lines[kQueueBytes];
    size_t used;
    uint32_t dropped;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        used = shared->used;
        dropped = shared->dropped;
        std::memcpy(lines, shared->queue, used);
        shared->used = 0;
        shared->dropped = 0;
    }
    if (dropped) Log_Printf("console: %u lines from standard input were dropped (queue full)\n", dropped);
    int32_t count = 0;
    for (size_t at = 0; at < used; at += std::strlen(lines + at) + 1) {
        if (lines[at] == 0) continue;
        if (!CmdBuf_AppendLine(lines + at))
            Log_Printf("console: the command buffer is full, a line from standard input was dropped\n");
        ++count;
    }
    return count;
}

bool Stdin_Ended() {
    if (!s_stdin.shared) return false;
    std::lock_guard<std::mutex> guard(s_stdin.shared->lock);
    return s_stdin.shared->ended && s_stdin.shared->used == 0;
}

void Stdin_Stop() {
    Shared* shared = s_stdin.shared;
    if (!shared) return;
    bool ended;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->stopped = true;
        ended = shared->ended;
    }
    if (ended) {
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
