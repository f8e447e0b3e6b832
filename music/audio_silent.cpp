// The silent output of the audio layer ("-nosound"): no sound device at all. A thread of its
// own pulls one buffer at each buffer period of the steady clock, as a device would, and drops
// the sound; so the song advances, ends and is positioned exactly as on a device. Without
// threads (the web build) the layer's position reads pull the buffers that are due instead.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/platform.h"
#include "music/audio.h"
#include "base/steady_clock.h"
#include "music/audio_backend.h"

namespace {
const uint32_t kPeriodFrames = AUDIO_DEVICE_BUFFER_FRAMES;

struct SilentState {
    // Held by pointer: a run that ends without closing the output must not meet a joinable
    // thread's destructor on its way out.
    std::thread* puller;
    std::mutex lock;
    std::condition_variable wake;
    bool stop;
    uint32_t frequency;
    bool polled;       // no thread: the buffers are pulled by SilentPoll
    uint64_t nextNs;   // polled: when the next buffer is due
    int16_t buffer[kPeriodFrames * 2];
};
SilentState s_silent;

uint64_t PeriodNs() { return uint64_t(kPeriodFrames) * 1000000000 / s_silent.frequency; }

void Pull() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(PeriodNs());
    auto next = Clock::now();
    std::unique_lock<std::mutex> guard(s_silent.lock);
    while (!s_silent.stop) {
        guard.unlock();
        Audio_DeviceMix(s_silent.buffer, kPeriodFrames);
        guard.lock();
        // Deadlines are absolute, so the sound's time never drifts from the clock's; after a
        // stall of several periods (a suspended machine) the clock is simply taken up again.
        next += period;
        if (Clock::now() > next + 4 * period) next = Clock::now();
        s_silent.wake.wait_until(guard, next, [] { return s_silent.stop; });
    }
}

bool SilentOpen(uint32_t frequency, uint32_t* bufferFrames, char*, uint32_t) {
    s_silent.stop = false;
    s_silent.frequency = frequency;
    *bufferFrames = kPeriodFrames;
    s_silent.polled = !Platform_HasThreads();
    s_silent.nextNs = SteadyClock_Ns();
    if (!s_silent.polled) s_silent.puller = new std::thread(Pull);
    return true;
}

// The thread's schedule, kept by the position reads: every buffer due by now, each at its
// deadline.
void SilentPoll() {
    if (!s_silent.polled) return;
    const uint64_t period = PeriodNs();
    const uint64_t now = SteadyClock_Ns();
    while (now >= s_silent.nextNs) {
        Audio_DeviceMix(s_silent.buffer, kPeriodFrames);
        s_silent.nextNs += period;
        if (now > s_silent.nextNs + 4 * period) s_silent.nextNs = now;
    }
}

void SilentClose() {
    s_silent.polled = false;
    if (!s_silent.puller) return;
    {
        std::lock_guard<std::mutex> guard(s_silent.lock);
        s_silent.stop = true;
    }
    s_silent.wake.notify_all();
    s_silent.puller->join();
    delete s_silent.puller;
    s_silent.puller = nullptr;
}

const AudioBackend kSilentBackend = {"silent", false, SilentOpen, SilentClose, SteadyClock_Ns, SilentPoll};
}  // namespace

const AudioBackend* AudioSilent_GetBackend() { return &kSilentBackend; }
