// The WAV writer of a capture: 44100 Hz, 16-bit stereo PCM, written under a temporary name.
//
// The samples are streamed to "PATH.part"; Wav_Close writes the header's sizes and renames the
// file to PATH, so a WAV under its own name always has a right header, and one cut short by a
// failure never takes that name. One file at a time.
//
//   if (!Wav_Open("out/audio.wav", error, sizeof error)) ...;
//   Wav_Write(samples, 630, error, sizeof error);   // as often as wanted
//   Wav_Close(error, sizeof error);                  // or Wav_Discard() after a failure
#pragma once
#include <cstdint>

bool Wav_Open(const char* path, char* error, uint32_t errorSize);  // creates PATH.part; false plus a reason naming it
bool Wav_Write(const int16_t* stereo, uint32_t frames, char* error, uint32_t errorSize);  // appends frames; false plus the reason
bool Wav_Close(char* error, uint32_t errorSize);  // header, close, rename to PATH; on failure the part file is removed
void Wav_Discard();                               // closes and removes the part file (nothing if none is open)

// For tests: no other module of the program calls these.
uint64_t Wav_FramesWritten();                     // stereo frames written since Wav_Open
