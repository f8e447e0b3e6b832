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
    uint64_t (*testClock)();  // a test's clock instead of the steady one (polled then)
    uint64_t nextNs;   // polled: when the next buffer is due
    int16_t buffer[kPeriodFrames * 2];
};
SilentState s_silent;

uint64_t Now() { return s_silent.testClock ? s_silent.testClock() : SteadyClock_Ns(); }

uint64_t PeriodNs() { return uint64_t(kPeriodFrames) * 1000000000 / s_silent.frequency; }

// The silent device holds two buffers: the one being played and the one just pulled behind it.
// A pull at its deadline hands a buffer that is heard one period later, once the buffer before
// it has played out; the layer is told what of that one is still to play, so it never counts a
// buffer as heard before its time. A pull late by a period or more found the device run dry: the
// schedule starts again at that pull. So no song is heard before it began playing, however late
// the first pull after play came, and nothing is skipped when pulls catch up.
void PullOne(uint64_t* nextNs, uint64_t nowNs) {
    const uint64_t period = PeriodNs();
    if (nowNs >= *nextNs + period) *nextNs = nowNs - period;
    const uint64_t restNs = *nextNs + period > nowNs ? *nextNs + period - nowNs : 0;
    uint64_t rest = (restNs * s_silent.frequency + 999999999) / 1000000000;
    if (rest > kPeriodFrames) rest = kPeriodFrames;
    Audio_DeviceMixQueued(s_silent.buffer, kPeriodFrames, uint32_t(rest));
    *nextNs += period;
}

void Pull() {
    // Deadlines are absolute, so the sound's time never drifts from the clock's.
    uint64_t next = SteadyClock_Ns();
    std::unique_lock<std::mutex> guard(s_silent.lock);
    while (!s_silent.stop) {
        guard.unlock();
        PullOne(&next, SteadyClock_Ns());
        guard.lock();
        const auto wait = std::chrono::nanoseconds(next > SteadyClock_Ns() ? next - SteadyClock_Ns() : 0);
        s_silent.wake.wait_for(guard, wait, [] { return s_silent.stop; });
    }
}

bool SilentOpen(uint32_t frequency, uint32_t* bufferFrames, char*, uint32_t) {
    s_silent.stop = false;
    s_silent.frequency = frequency;
    *bufferFrames = kPeriodFrames;
    s_silent.polled = !Platform_HasThreads() || s_silent.testClock;
    s_silent.nextNs = Now();
    if (!s_silent.polled) s_silent.puller = new std::thread(Pull);
    return true;
}

// The thread's schedule, kept by the position reads: every buffer due by now.
void SilentPoll() {
    if (!s_silent.polled) return;
    const uint64_t now = Now();
    while (now >= s_silent.nextNs) PullOne(&s_silent.nextNs, now);
}

void SilentClose() {
    s_silent.polled = false;
    s_silent.testClock = nullptr;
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

const AudioBackend kSilentBackend = {"silent", false, SilentOpen, SilentClose, Now, SilentPoll};
}  // namespace

const AudioBackend* AudioSilent_GetBackend() { return &kSilentBackend; }

void AudioSilent_SetClockForTest(uint64_t (*now)()) {
    if (!s_silent.puller && !s_silent.polled) s_silent.testClock = now;
}
