// The sinks a capture writes into: what a PATH becomes (a folder of PNG frames and a WAV, or a
// film through ffmpeg). Each sink is a row of functions in a file of its own; the capture picks
// the row that claims the PATH and calls it at every step, so a new kind of output is one file
// and one row of CaptureSink_For's table.
//
// A sink writes every file under a temporary name and gives it its own name only when whole;
// discard leaves what stood at PATH before the capture as it was.
//
//   const CaptureSink* sink = CaptureSink_For(path);
//   if (!sink->check(settings, error, n) || !sink->start(settings, geometry, error, n)) ...;
//   sink->frame(indices, palette, j, error, n);  sink->audio(samples, 630, error, n);   // per tick
//   whole ? sink->finish(error, n) : sink->discard(error, n);
#pragma once
#include <cstdint>

#include "capture/capture.h"

struct CaptureSink {
    const char* name;  // "folder", "film"
    bool (*claims)(const char* path);  // PATH is this sink's (by its ending); the folder takes what no other does
    // The settings (a preset's values filled in) and PATH checked for this sink; nothing is made.
    // False plus the message (after "capture: ").
    bool (*check)(const CaptureSettings& settings, char* error, uint32_t errorSize);
    // PATH claimed and the writing started. False plus the message; nothing is left behind.
    bool (*start)(const CaptureSettings& settings, const CaptureGeometry& geometry, char* error, uint32_t errorSize);
    // Film frame `number` (from 0): 320 × 200 indices and the 256 packed entries shown. False once
    // the output failed, plus the reason, or "" when the reason is known only at the end.
    bool (*frame)(const uint8_t* indices, const uint32_t* packedPalette, int64_t number, char* error,
                  uint32_t errorSize);
    bool (*audio)(const int16_t* stereo, uint32_t frames, char* error, uint32_t errorSize);  // as frame
    // Everything written, closed and renamed to its own name. False plus the reason (nothing
    // partial is left: files whole up to the failure, or none).
    bool (*finish)(char* error, uint32_t errorSize);
    // The capture failed: the outputs closed, what cannot stand removed, PATH as it was before.
    // The reason of an earlier failure that frame or audio left unsaid, or "".
    void (*discard)(char* error, uint32_t errorSize);
};

const CaptureSink* CaptureSink_For(const char* path);  // the sink that writes PATH (never null)
const CaptureSink& CaptureSink_Folder();               // a folder of frame_NNNNNN.png and audio.wav
const CaptureSink& CaptureSink_Film();                 // one ffmpeg run (capture/encoder.h)
bool CaptureSink_IsFilmPath(const char* path);         // ends in one of the film endings, in any case
const char* CaptureSink_FilmEndings();                 // ".mp4, .mkv or .webm", for messages
