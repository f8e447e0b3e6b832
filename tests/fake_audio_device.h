// A sound device of the tests' own, for the audio layer's output seam: it opens nothing, its
// "callback" is run by hand, and its clock and buffer size are the test's, so the heard
// position can be checked against a device whose timing is known exactly.
//
// Use: FakeAudioDevice_SetBuffer and FakeAudioDevice_SetClock (optional), then
// Audio_SetBackendForTest(FakeAudioDevice_Get()), Audio_Init, and FakeAudioDevice_RunCallback
// whenever the device would ask for sound. Closing the device (Audio_Free) puts its settings
// back to their defaults.
#pragma once
#include <cstdint>

struct AudioBackend;

const AudioBackend* FakeAudioDevice_Get();
void FakeAudioDevice_SetBuffer(uint32_t frames);   // what the device reports holding after a callback (default 1024)
void FakeAudioDevice_SetClock(uint64_t (*nowNanoseconds)());  // null: the steady clock
void FakeAudioDevice_RunCallback(int16_t* stereo, uint32_t frames);  // mixes through the layer; nothing while closed
