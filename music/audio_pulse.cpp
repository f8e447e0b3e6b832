// The PulseAudio output of the audio layer (PipeWire's PulseAudio service too): tried before
// SDL, because the server tells how much it still has to play (its queue and its sink) and
// SDL does not, so the heard position counts the server's latency too. It is used only when a
// server answers and SDL_AUDIODRIVER names no other driver; otherwise SDL plays as before.
//
// The server pulls: its write requests run on the threaded main loop, which mixes one chunk
// at a time through the layer, each with the latency ahead of it. Closing disconnects at once
// (no drain of what is by then silence).
#include "music/audio_backend.h"

#include "base/steady_clock.h"

#ifdef VORN_HAVE_PULSE
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const uint32_t kChunkFrames = 512;       // one pull; what the layer counts as held beyond the queue
const uint32_t kTargetFrames = 2048;     // the server's queue we ask for (46 ms)

struct PulseState {
    pa_threaded_mainloop* loop;
    pa_context* context;
    pa_stream* stream;
    uint32_t frequency;
    int16_t chunk[kChunkFrames * 2];
};
PulseState s_pulse;

void Signal(void*) { pa_threaded_mainloop_signal(s_pulse.loop, 0); }
void OnContextState(pa_context*, void*) { Signal(nullptr); }
void OnStreamState(pa_stream*, void*) { Signal(nullptr); }

// On the main loop's thread, its lock held.
void OnWrite(pa_stream* stream, size_t bytes, void*) {
    const size_t chunkBytes = sizeof s_pulse.chunk;
    while (bytes >= chunkBytes) {
        pa_usec_t latency = 0;
        int negative = 0;
        uint32_t queued = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) == 0 && !negative)
            queued = uint32_t(uint64_t(latency) * s_pulse.frequency / 1000000);
        Audio_DeviceMixQueued(s_pulse.chunk, kChunkFrames, queued);
        if (pa_stream_write(stream, s_pulse.chunk, chunkBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        bytes -= chunkBytes;
    }
}

// Under the main loop's lock: waits until the context is ready; false when it fails.
bool WaitContext() {
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(s_pulse.context);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(s_pulse.loop);
    }
}

bool WaitStream() {
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(s_pulse.stream);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(s_pulse.loop);
    }
}

void PulseClose();

bool PulseOpen(uint32_t frequency, uint32_t* bufferFrames, char* error, uint32_t errorSize) {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver && *driver && std::strcmp(driver, "pulseaudio") != 0 && std::strcmp(driver, "pulse") != 0) {
        std::snprintf(error, errorSize, "SDL_AUDIODRIVER asks for %s", driver);
        return false;
    }
    s_pulse.frequency = frequency;
    s_pulse.loop = pa_threaded_mainloop_new();
    if (!s_pulse.loop) {
        std::snprintf(error, errorSize, "PulseAudio: no main loop");
        return false;
    }
    s_pulse.context = pa_context_new(pa_threaded_mainloop_get_api(s_pulse.loop), "vorn");
    pa_context_set_state_callback(s_pulse.context, OnContextState, nullptr);
    pa_threaded_mainloop_lock(s_pulse.loop);
    bool ok = pa_threaded_mainloop_start(s_pulse.loop) >= 0 &&
              pa_context_connect(s_pulse.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && WaitContext();
    if (ok) {
        const pa_sample_spec spec = {PA_SAMPLE_S16NE, frequency, 2};
        s_pulse.stream = pa_stream_new(s_pulse.context, "vorn", &spec, nullptr);
        ok = s_pulse.stream != nullptr;
    }
    if (ok) {
        pa_stream_set_state_callback(s_pulse.stream, OnStreamState, nullptr);
        pa_stream_set_write_callback(s_pulse.stream, OnWrite, nullptr);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = kTargetFrames * 4;
        attr.prebuf = uint32_t(-1);
        attr.minreq = kChunkFrames * 4;
        attr.fragsize = uint32_t(-1);
        const auto flags =
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(s_pulse.stream, nullptr, &attr, flags, nullptr, nullptr) >= 0 && WaitStream();
    }
    if (!ok) std::snprintf(error, errorSize, "PulseAudio: %s", pa_strerror(pa_context_errno(s_pulse.context)));
    pa_threaded_mainloop_unlock(s_pulse.loop);
    if (!ok) {
        PulseClose();
        return false;
    }
    *bufferFrames = kChunkFrames;
    return true;
}

void PulseClose() {
    if (!s_pulse.loop) return;
    pa_threaded_mainloop_lock(s_pulse.loop);
    if (s_pulse.stream) {
        pa_stream_set_write_callback(s_pulse.stream, nullptr, nullptr);
        pa_stream_disconnect(s_pulse.stream);
        pa_stream_unref(s_pulse.stream);
    }
    if (s_pulse.context) {
        pa_context_disconnect(s_pulse.context);
        pa_context_unref(s_pulse.context);
    }
    pa_threaded_mainloop_unlock(s_pulse.loop);
    pa_threaded_mainloop_stop(s_pulse.loop);  // joins its thread: no write request runs after this
    pa_threaded_mainloop_free(s_pulse.loop);
    s_pulse = PulseState{};
}

const AudioBackend kPulseBackend = {"PulseAudio", false, PulseOpen, PulseClose, SteadyClock_Ns, nullptr};
}  // namespace

const AudioBackend* AudioPulse_GetBackend() { return &kPulseBackend; }
#else
const AudioBackend* AudioPulse_GetBackend() { return nullptr; }
#endif
