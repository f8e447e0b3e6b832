// The audio layer: our own small stand-in for the calls the music module makes, over
// libopenmpt (decoding, order and row) and SDL2 audio (output).
//
// Output back-ends: the SDL device (mixing on SDL's audio thread; the position is the one being
// heard, from what was handed to the device minus what it still buffers plus the time since
// the last callback), or manual (no device; the caller renders on its own thread, as capture
// does, and the position is that of the samples rendered so far). The song plays once; at its
// end the output is silent and the position stays at its last row.
#pragma once
#include <cstdint>

enum {
    AUDIO_VERSION = 0x02040000,        // the interface version this layer implements (high word 0x0204)
    AUDIO_CONFIG_GVOL_MUSIC = 6,       // global music volume 0 … 10000
    AUDIO_CONFIG_DEV_DEFAULT = 36,
    AUDIO_MUSIC_RAMPS = 0x400,
    AUDIO_MUSIC_PRESCAN = 0x20000,
    AUDIO_POS_MUSIC_ORDER = 1,
    AUDIO_SAMPLE_RATE = 44100,
};

enum AudioOutput { AUDIO_OUTPUT_DEVICE, AUDIO_OUTPUT_MANUAL };

uint32_t Audio_GetVersion();                   // AUDIO_VERSION unless a test set another
void Audio_SetVersionForTest(uint32_t version);  // 0 restores AUDIO_VERSION
void Audio_SetOutput(AudioOutput output);      // before Audio_Init
bool Audio_SetConfig(uint32_t option, uint32_t value);
bool Audio_Init(int32_t device, uint32_t frequency, uint32_t flags);  // false when there is no output device
uint32_t Audio_MusicLoad(const void* data, uint32_t length, uint32_t flags, uint32_t frequency);  // handle, or 0
bool Audio_ChannelPlay(uint32_t handle, bool restart);
uint64_t Audio_ChannelGetPosition(uint32_t handle, uint32_t mode);  // order | row << 16; all bits set on failure
bool Audio_Free();                             // closes the device, releases the module
uint32_t Audio_Render(int16_t* stereo, uint32_t frames);  // manual output: mix frames on this thread; frames mixed
bool Audio_SongEnded();                        // the song has played to its end
double Audio_SongLength();                     // seconds, once loaded
