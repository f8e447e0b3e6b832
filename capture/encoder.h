// The video encoder of a capture: one ffmpeg process fed by two pipes, each written by its own
// thread, so neither can hold the other up (ffmpeg reads its inputs as it needs them).
//
// Frames go in palettised (indices and palette, copied into a small ring); the video thread
// turns each into YUV 4:2:0 with each pixel a block of the geometry's whole factors (an archive:
// the RGB colours, exact) and writes it to ffmpeg's standard input, a raw stream at exactly the
// film's rate. ffmpeg makes the one resample to the fitted size (Lanczos), the black bands and
// the pixels' aspect tag, then the preset's codecs. The sound goes in as raw
// 16-bit stereo at 44100 Hz through a second pipe, ffmpeg's descriptor 3, from the audio thread.
// ffmpeg writes the result to "PATH.part" in the container PATH's ending names (.mp4, .mkv,
// .webm); Encoder_Finish renames it to PATH when ffmpeg ended well, and removes it otherwise;
// Encoder_Discard removes it whatever ffmpeg did.
// ffmpeg runs in its own process group, so a Ctrl-C at the terminal reaches vorn only, which
// then ends the film properly. It is started without a shell: no part of PATH is ever a command.
// It is watched: its messages come to vorn (at "-loglevel error" the first one is the failure,
// say a full disk), and its exit is seen at once; either ends the capture, and no write to it
// waits for good (a stuck ffmpeg is given up after a bounded wait, a short one after a signal).
//
//   if (!Encoder_Start(settings, error, sizeof error)) ...;
//   Encoder_SubmitFrame(indices, palette);  Encoder_SubmitAudio(samples, 630);  // per frame
//   Encoder_Finish(error, sizeof error);
#pragma once
#include <cstdint>

#include "capture/capture.h"

struct EncoderSettings {
    const char* path;          // the film; ffmpeg writes PATH.part
    CaptureGeometry geometry;
    int32_t rate;              // frames a second
    CapturePreset preset;
    const char* muxer;         // ffmpeg's name of the container ("mp4", "matroska", "webm")
    const char* const* codecs; // ffmpeg's codec arguments without a preset, up to a null
};

bool Encoder_Check(char* error, uint32_t errorSize);
int32_t Encoder_ArchiveSlices(int32_t width, int32_t height);  // FFV1 slices an archive of that size is written with  // an ffmpeg on PATH that runs; false plus what to tell the user
bool Encoder_Start(const EncoderSettings& settings, char* error, uint32_t errorSize);  // spawns ffmpeg
bool Encoder_SubmitFrame(const uint8_t* indices, const uint32_t* packedPalette);  // 320 × 200; false once ffmpeg failed or ended
bool Encoder_SubmitAudio(const int16_t* stereo, uint32_t frames);  // frames ≤ 4096; false once a pipe failed
// Closes both pipes, waits for ffmpeg; on success PATH holds the film. False plus the reason, and
// PATH is left as it was.
bool Encoder_Finish(char* error, uint32_t errorSize);
// After a failure: ffmpeg ended at once, PATH.part removed, PATH left as it was. The reason ffmpeg
// gave (or its stall, or its early end), or "" when it had none.
void Encoder_Discard(char* error, uint32_t errorSize);
