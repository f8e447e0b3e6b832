// The stop request: one flag and the signal that set it, set by the signal handlers.
#include "base/stop.h"

#include <atomic>
#include <csignal>

namespace {
// Lock-free, so the handler may touch them; plain variables would not be safe between threads.
std::atomic<bool> s_stopRequested{false};
std::atomic<int> s_stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free number");

#if defined(SIGHUP)
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
const int kSignals[] = {SIGINT, SIGTERM};  // Windows has no SIGHUP
#endif

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    s_stopSignal.compare_exchange_strong(none, signal);
    s_stopRequested.store(true);
    std::signal(signal, SIG_DFL);  // the next one is not asked twice
}
}  // namespace

void Stop_Init() {
    s_stopRequested.store(false);
    s_stopSignal.store(0);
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
    s_stopSignal.store(0);
}

bool Stop_IsRequested() { return s_stopRequested.load(); }

void Stop_Request() { s_stopRequested.store(true); }

int Stop_Signal() { return s_stopSignal.load(); }

const char* Stop_SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
#if defined(SIGHUP)
    if (signal == SIGHUP) return "SIGHUP";
#endif
    return "a signal";
}
