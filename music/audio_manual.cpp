// The manual output of the audio layer: no device and no thread. The caller mixes with
// Audio_Render (capture does, 630 frames per 1/70 s tick), and what it has mixed is what is
// heard, so positions are exact and a run is the same every time.
#include "music/audio_backend.h"

namespace {
bool ManualOpen(uint32_t, uint32_t* bufferFrames, char*, uint32_t) {
    *bufferFrames = 0;
    return true;
}

void ManualClose() {}

const AudioBackend kManualBackend = {"manual", true, ManualOpen, ManualClose, nullptr, nullptr};
}  // namespace

const AudioBackend* AudioManual_GetBackend() { return &kManualBackend; }
