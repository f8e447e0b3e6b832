// The SDL output of the audio layer: 16-bit stereo at the layer's rate; SDL converts if the
// hardware wants something else, and SDL_AUDIODRIVER chooses the driver.
//
// Closing stops the device at once (paused under its lock: no callback runs afterwards) and
// leaves the release to the next open or to the end of the process: SDL's own close waits two
// buffers (46 ms) for a drain of what is by then only silence.
#include <SDL.h>

#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "music/audio.h"
#include "base/steady_clock.h"
#include "music/audio_backend.h"

namespace {
struct SdlAudioState {
    SDL_AudioDeviceID device;    // open and pulling
    SDL_AudioDeviceID stopped;   // paused by close, not yet released
};
SdlAudioState s_sdl;

void SdlCallback(void*, Uint8* stream, int length) {
    Audio_DeviceMix(reinterpret_cast<int16_t*>(stream), uint32_t(length) / 4);
}

// Drivers that find no device may print pages of their own to standard error (ALSA does);
// the layer reports the failure in one line, so the attempt runs with standard error muted.
struct QuietStderr {
#ifndef _WIN32
    int saved = -1;
    QuietStderr() {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved >= 0) dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
#else
    QuietStderr() {}  // nothing to hide there; a user-provided constructor keeps the guard "used"
#endif
};

void ReleaseStopped() {
    if (s_sdl.stopped == 0) return;
    SDL_CloseAudioDevice(s_sdl.stopped);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the next open chooses its driver afresh
    s_sdl.stopped = 0;
}

bool SdlOpen(uint32_t frequency, uint32_t* bufferFrames, char* error, uint32_t errorSize) {
    ReleaseStopped();
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::snprintf(error, errorSize, "%s", SDL_GetError());
        return false;
    }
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
        std::snprintf(error, errorSize, "%s", SDL_GetError());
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
    if (s_sdl.device == 0) return;
    SDL_PauseAudioDevice(s_sdl.device, 1);  // waits for a running callback; none runs after it
    s_sdl.stopped = s_sdl.device;
    s_sdl.device = 0;
}

const AudioBackend kSdlBackend = {"SDL", false, SdlOpen, SdlClose, SteadyClock_Ns, nullptr};
}  // namespace

const AudioBackend* AudioSdl_GetBackend() { return &kSdlBackend; }
