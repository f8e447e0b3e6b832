// The seam between the audio layer and its outputs, as SDL's own audio drivers are: each
// output is one small table of functions in a file of its own, chosen once, at Audio_Init.
//
// An output either pulls (a device: it calls Audio_DeviceMix from a thread of its own for
// each buffer it plays, and tells the layer how much it holds after a pull and which clock it
// plays by) or is mixed by its caller (Audio_Render; what has been mixed counts as heard).
// The layer maps the heard sample to order and row the same way for every pulling output.
//
// A new output (a native one of another platform) is one more file with one more table, and
// one more entry in the layer's list of device outputs; nothing above the layer changes.
// Only the layer and its outputs include this header (and the test's own device in tests/).
#pragma once
#include <cstdint>

struct AudioBackend {
    const char* name;
    bool callerMixes;  // true: nothing pulls; the caller mixes with Audio_Render
    // Opens at frequency, 16-bit stereo, and starts pulling at once; *bufferFrames is what the
    // output holds after a pull (its latency estimate, 0 when the caller mixes). False when
    // there is no such output, with a reason in error (errorSize bytes, NUL-terminated).
    bool (*open)(uint32_t frequency, uint32_t* bufferFrames, char* error, uint32_t errorSize);
    void (*close)();   // stops at once: no pull runs after it returns
    uint64_t (*now)(); // nanoseconds on the clock the output plays by (pulling outputs only)
    // Pulls what is due by now on the caller's thread, for a pulling output with no thread of its
    // own (the silent one in a build without threads); the layer calls it before each position
    // read, with no lock held. Null: the output pulls by itself.
    void (*poll)();
};

const AudioBackend* AudioSdl_GetBackend();     // the sound device, through SDL (audio_sdl.cpp)
const AudioBackend* AudioPulse_GetBackend();   // a PulseAudio server, natively (audio_pulse.cpp); null when not built in
const AudioBackend* AudioWeb_GetBackend();     // a web page's Web Audio (audio_web.cpp; the web build only)
const AudioBackend* AudioSilent_GetBackend();  // no device: pulls on the steady clock, drops the sound
const AudioBackend* AudioManual_GetBackend();  // no device: the caller mixes (capture)

void Audio_DeviceMix(int16_t* stereo, uint32_t frames);  // fills a buffer of a pulling output; its thread only
// The same, for an output that knows how much it still has to play ahead of this buffer (a sound
// server's queue and its sink): the layer counts that as latency too.
void Audio_DeviceMixQueued(int16_t* stereo, uint32_t frames, uint32_t queuedFrames);

// For tests: no other module of the program calls these.
// Before the silent output opens: it keeps time by this clock and pulls only at the position
// reads, as without threads; its close puts the steady clock back.
void AudioSilent_SetClockForTest(uint64_t (*now)());
