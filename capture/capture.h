// Capture: the whole demo rendered to files instead of a window and a sound device.
//
// The window runs on the virtual clock, whose time moves only while the program sleeps, and the
// capture is what a 70 Hz screen shows: at every 1/70 s tick the picture standing then (the last
// one presented before it, as palette indices and the palette they were shown with) becomes one
// frame, and 630 stereo samples of the music are mixed on the main thread, so the music position
// is exact and two captures of the same data and options are identical. A pass that presents
// twice (a fade) yields one frame; a 50 ms loading step three or four.
//
// PATH ending in .mp4, .mkv or .webm: one ffmpeg run makes the film (capture/encoder.h). Any
// other PATH is a folder that receives frame_000000.png … (8-bit indexed, capture/png_pool.h)
// and audio.wav (capture/wav.h); a folder that already holds a capture, or that another capture
// is writing into, is refused. Every file is written under a temporary name and renamed when
// whole. Progress goes to standard error in seconds of film; the last line names the absolute
// path written.
//
//   if (!Capture_Begin(path, scale)) return 1;   // before the window opens
//   ... the run ...
//   Capture_Finish();                            // after the last frame is presented
#pragma once
#include <cstdint>

bool Capture_Begin(const char* path, int32_t scale);  // checks PATH (and ffmpeg) and starts; false plus a message
bool Capture_IsActive();
void Capture_MarkComplete();                   // the run showed the whole demo: the last progress line says so
void Capture_Finish();                         // the last picture as a frame, outputs closed and renamed; reports the result
void Capture_Abort(const char* reason);        // the run failed: says why, keeps only whole files
bool Capture_Failed();                         // a write failed; the run should stop
int64_t Capture_FramesWritten();               // frames emitted so far
bool Capture_IsVideoPath(const char* path);    // ends in .mp4, .mkv or .webm
