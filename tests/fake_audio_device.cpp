// The tests' sound device: see fake_audio_device.h.
#include "tests/fake_audio_device.h"

#include "base/steady_clock.h"
#include "music/audio_backend.h"

namespace {
// Keeps one shared state behind a hand-driven audio backend: opening reports the chosen buffer
// size and marks the device open, and only while it is open does a hand-run callback reach the
// mixer.
struct FakeDeviceState {
    uint32_t bufferFrames = 1024;
    uint64_t (*clock)() = nullptr;
    bool open = false;
};
FakeDeviceState s_fake;

bool FakeOpen(uint32_t, uint32_t* bufferFrames, char*, uint32_t) {
    s_fake.open = true;
    *bufferFrames = s_fake.bufferFrames;
    return true;
}

void FakeClose() { s_fake = FakeDeviceState{}; }

// The clock is looked up at each call, so a test can swap it while the device is open.
uint64_t FakeNow() { return s_fake.clock ? s_fake.clock() : SteadyClock_Ns(); }

const AudioBackend kFakeBackend = {"test device", false, FakeOpen, FakeClose, FakeNow, nullptr};
}  // namespace

const AudioBackend* FakeAudioDevice_Get() { return &kFakeBackend; }

void FakeAudioDevice_SetBuffer(uint32_t frames) { s_fake.bufferFrames = frames; }

void FakeAudioDevice_SetClock(uint64_t (*nowNanoseconds)()) { s_fake.clock = nowNanoseconds; }

void FakeAudioDevice_RunCallback(int16_t* stereo, uint32_t frames) {
    if (s_fake.open) Audio_DeviceMix(stereo, frames);
}
