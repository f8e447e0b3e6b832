// The SDL output device of the audio layer: 16-bit stereo at the layer's rate; SDL converts
// if the hardware wants something else, and SDL_AUDIODRIVER chooses the driver.
#include <SDL.h>

#include "music/audio.h"
#include "music/audio_backend.h"

namespace {
struct SdlAudioState {
    SDL_AudioDeviceID device;
};
SdlAudioState s_sdl;

void SdlCallback(void*, Uint8* stream, int length) {
    Audio_DeviceMix(reinterpret_cast<int16_t*>(stream), uint32_t(length) / 4);
}

bool SdlOpen(uint32_t frequency, uint32_t* bufferFrames) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = int(frequency);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = AUDIO_DEVICE_BUFFER_FRAMES;
    want.callback = SdlCallback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes, so the callback always
    // sees the layer's own format and its buffer size is what we are told.
    s_sdl.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s_sdl.device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    *bufferFrames = have.samples;
    // The device runs from here on; the layer hands it silence until the song plays, so that
    // starting the song never has to take the device's lock.
    SDL_PauseAudioDevice(s_sdl.device, 0);
    return true;
}

void SdlClose() {
    if (s_sdl.device != 0) {
        SDL_CloseAudioDevice(s_sdl.device);  // waits for a running callback
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    s_sdl = SdlAudioState{};
}

const AudioBackend kSdlBackend = {SdlOpen, SdlClose};
}  // namespace

const AudioBackend* AudioSdl_GetBackend() { return &kSdlBackend; }
