// The stop request: one flag, set by the signal handlers.
#include "app/stop.h"

#include <atomic>
#include <csignal>

namespace {
// Lock-free, so the handler may touch it; a plain flag would not be safe between threads.
std::atomic<bool> s_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

const int kSignals[] = {SIGINT, SIGTERM};

extern "C" void OnStopSignal(int signal) {
    s_stopRequested.store(true);
    std::signal(signal, SIG_DFL);  // the next one is not asked twice
}
}  // namespace

void Stop_Init() {
    s_stopRequested.store(false);
    for (int signal : kSignals) {
        // A signal the caller chose to ignore (a background job's SIGINT) stays ignored.
        if (std::signal(signal, OnStopSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
    }
}

void Stop_Shutdown() {
    for (int signal : kSignals) {
        if (std::signal(signal, SIG_DFL) == SIG_IGN) std::signal(signal, SIG_IGN);
    }
    s_stopRequested.store(false);
}

bool Stop_IsRequested() { return s_stopRequested.load(); }

void Stop_Request() { s_stopRequested.store(true); }
