// The steady clock of the web build: the browser's monotonic clock, and sleeps that hand the tab
// back to the browser (asyncify), so that it draws, plays the sound and delivers events
// meanwhile.
#include "base/steady_clock.h"

#include <emscripten.h>

uint64_t SteadyClock_Ns() { return uint64_t(emscripten_get_now() * 1000000.0); }

// The browser's timers count whole milliseconds and may fire early or late: sleep again for
// what is left, rounded up.
void SteadyClock_SleepUntil(uint64_t ns) {
    for (uint64_t now = SteadyClock_Ns(); now < ns; now = SteadyClock_Ns())
        emscripten_sleep(unsigned((ns - now + 999999) / 1000000));
}
