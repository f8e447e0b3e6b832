// Capture: the whole demo rendered to files instead of a window and a sound device.
//
// The window runs on the virtual clock (1/70 s per update, no sleeping) and every window update
// emits one frame; the music is mixed on the main thread, 630 stereo samples per update, so the
// music position is exact and two captures of the same data are identical. PATH ending in .mp4,
// .mkv or .webm goes through ffmpeg (frames scaled with nearest neighbour); any other PATH is a
// folder of frame_000000.png … and audio.wav.
#pragma once
#include <cstdint>

bool Capture_Begin(const char* path, int32_t scale);  // checks PATH (and ffmpeg) and starts; false plus a message
bool Capture_IsActive();
void Capture_Finish();                         // closes the outputs (and muxes a video); reports the result
void Capture_Abort(const char* reason);        // the run failed: says why, removes a half-made video
bool Capture_Failed();                         // a write failed; the run should stop
int64_t Capture_FramesWritten();
bool Capture_IsVideoPath(const char* path);    // ends in .mp4, .mkv or .webm
