#include "base/steady_clock.h"

#include <chrono>
#include <thread>

uint64_t SteadyClock_Ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// sleep_until on the steady clock: the kernel wakes us at the deadline, no spinning. For a
// steady clock libstdc++ sleeps once; on Windows that sleep (whole milliseconds of another
// clock) can end before the deadline, so sleep again for what is left.
void SteadyClock_SleepUntil(uint64_t ns) {
    const std::chrono::steady_clock::time_point deadline(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}
