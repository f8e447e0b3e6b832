// The stop request: one flag, set by the signal handlers.
#include "app/stop.h"

#include <atomic>
#include <csignal>

namespace {
// Lock-free, so the handler may touch it; a plain struct would not be async-signal-safe.
std::atomic<bool> s_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int signal) {
    s_stopRequested.store(true);
    std::signal(signal, SIG_DFL);  // the next one is not asked twice
}
}  // namespace

void Stop_Init() {
    s_stopRequested.store(false);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

void Stop_Shutdown() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    s_stopRequested.store(false);
}

bool Stop_IsRequested() { return s_stopRequested.load(); }

void Stop_Request() { s_stopRequested.store(true); }
