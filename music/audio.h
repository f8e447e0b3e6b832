// The audio layer: our own small stand-in for the calls the music module makes, over
// libopenmpt (decoding, order and row) and an output behind music/audio_backend.h.
//
// Outputs: the sound device (a PulseAudio server natively where one answers, else SDL; mixing
// on the device's thread; the position is the one being heard, from what was handed to the
// device minus what it still buffers, and what a server says it has queued, plus the time
// since the last callback), silence (no device at all; a thread pulls on the steady clock exactly as
// a device would, so the timeline is the device's), or manual (no device; the caller renders
// on its own thread, as capture does, and the position is that of the samples rendered so
// far). The song plays once; at its end the output is silent and the position stays at its
// last row.
//
// Use: Audio_SetOutput and Audio_SetDeviceSilent (optional), Audio_Init, Audio_MusicLoad,
// Audio_ChannelPlay, then Audio_ChannelGetPosition as often as wanted; Audio_Free stops the
// output, releases the module and puts every setting (output, volume, the test hooks below)
// back to its default. One module at a time. The main thread never waits on the device: the
// position query takes only a short lock on the row record, never held while the module
// renders. Mixing renders at the same rate and in the same chunks whatever the volume, so
// volume 0 gives exactly the timing of full volume.
//
// Tests bring a device of their own (tests/fake_audio_device.h) through Audio_SetBackendForTest.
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
    AUDIO_DEVICE_BUFFER_FRAMES = 1024, // asked of the SDL device; what it grants is the latency estimate
};

enum AudioOutput { AUDIO_OUTPUT_DEVICE, AUDIO_OUTPUT_MANUAL };

struct AudioBackend;  // an output (music/audio_backend.h)

uint32_t Audio_GetVersion();                   // AUDIO_VERSION unless a test set another
void Audio_SetOutput(AudioOutput output);      // before Audio_Init (the device by default)
void Audio_SetDeviceSilent(bool silent);       // before Audio_Init: true opens no sound device, the silent output
                                               // stands in for it (same timeline); the manual output is unaffected
bool Audio_SetConfig(uint32_t option, uint32_t value);  // DEV_DEFAULT accepted and ignored; GVOL_MUSIC above 10000 refused
bool Audio_Init(int32_t device, uint32_t frequency, uint32_t flags);  // device -1, 44100 Hz; false when there is no output device (or already set up)
const char* Audio_GetError();                  // why the last Audio_Init found no output device ("" otherwise)
uint32_t Audio_MusicLoad(const void* data, uint32_t length, uint32_t flags, uint32_t frequency);  // handle, or 0 (not set up, a module already loaded, frequency not 0, 1 or 44100, libopenmpt refuses the data)
// Another module in place of the playing one (the same handle, playing or paused as it was), from
// (order, row); heard after what the device holds, as a jump. False, and the old one plays on,
// when libopenmpt refuses the data or the new module lacks that position (*lacksPosition, when
// given, says which).
bool Audio_MusicReplace(uint32_t handle, const void* data, uint32_t length, uint16_t order, uint16_t row,
                        bool* lacksPosition);
bool Audio_ChannelPlay(uint32_t handle, bool restart);  // starts (or, with restart, starts over); false for an unknown handle
uint64_t Audio_ChannelGetPosition(uint32_t handle, uint32_t mode);  // order | row << 16; all bits set on failure
uint64_t Audio_ChannelGetPositionInRow(uint32_t handle, float* fraction);  // the same, and how far the row is heard
                                               // (0 … 0.999; 0 on failure); fraction may be null
int32_t Audio_OrderRows(uint32_t handle, uint16_t order);  // rows of that order of the loaded module; 0 if none
// Jumps to order | row << 16 (mode AUDIO_POS_MUSIC_ORDER): the next sample mixed is the new
// position's, and the position heard follows when that sample is heard (what the device holds
// still plays first). False for an unknown handle, another mode or a position the module lacks.
bool Audio_ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t mode);
bool Audio_ChannelHasPosition(uint32_t handle, uint64_t position);  // the module has that order | row << 16; moves nothing
bool Audio_ChannelJumpHeard(uint32_t handle); // the latest jump is being heard (true when there was none)
bool Audio_ChannelPause(uint32_t handle);      // silence from the next mix on, the position held; Audio_ChannelPlay resumes
bool Audio_Free();                             // closes the device, releases the module, resets the layer; false when not set up
uint32_t Audio_Render(int16_t* stereo, uint32_t frames);  // manual output: mix frames on this thread (silence past the end or before play); song frames mixed
bool Audio_SongEnded();                        // the song has played to its end (in device mode: has been heard to its end)
double Audio_SongLength();                     // seconds, once loaded; 0 without a module
// When a row begins: seconds of music from the song's start in play order (-1 for a row the
// song never plays, or no module). The position at a time is the row begun last by then and how far
// into it, as the heard position gives them (order | row << 16; all bits set before the song).
double Audio_RowSeconds(uint32_t handle, uint16_t order, uint16_t row);
uint64_t Audio_PositionAtSeconds(uint32_t handle, double seconds, float* fraction);

// For tests: no other module of the program calls these.
uint32_t Audio_GetDeviceBufferFrames();        // the latency estimate in frames (0 in manual mode)
const char* Audio_GetOutputName();             // the output in use ("PulseAudio", "SDL", "silent", "manual", …; "" before set-up)
void Audio_SetBackendForTest(const AudioBackend* backend);  // before Audio_Init: an output of the test's own; null undoes
void Audio_SetVersionForTest(uint32_t version);  // 0 restores AUDIO_VERSION
