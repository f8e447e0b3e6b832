// The silent output of the audio layer ("-nosound"): no sound device at all. A thread of its
// own pulls one buffer at each buffer period of the steady clock, as a device would, and drops
// the sound; so the song advances, ends and is positioned exactly as on a device.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "music/audio.h"
#include "app/clock.h"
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
    int16_t buffer[kPeriodFrames * 2];
};
SilentState s_silent;

void Pull() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(uint64_t(kPeriodFrames) * 1000000000 / s_silent.frequency);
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
    s_silent.puller = new std::thread(Pull);
    return true;
}

void SilentClose() {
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

const AudioBackend kSilentBackend = {"silent", false, SilentOpen, SilentClose, Clock_SteadyNs};
}  // namespace

const AudioBackend* AudioSilent_GetBackend() { return &kSilentBackend; }
