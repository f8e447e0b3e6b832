// Capture: the whole demo rendered to files instead of a window and a sound device.
//
// The window runs on the virtual clock, whose time moves only while the program sleeps, and the
// demo runs its 70 Hz loop there: at every 1/70 s tick the picture standing then (the last one
// presented before it, as palette indices and the palette they were shown with) is what a 70 Hz
// screen shows for that tick, and 630 stereo samples of the music are mixed on the main thread,
// so the music position is exact and two captures of the same data and options are identical. A
// pass that presents twice (a fade) yields one tick's picture; a 50 ms loading step three or four.
// The film samples that at its own rate (-rate N, 70 by default): film frame j shows the tick's
// picture standing at the instant j / N, so at 60 a tick in seven is never shown and at 140 each
// is shown twice; the sound is every tick's samples, whatever the rate.
//
// What PATH becomes is its sink's (capture/sink.h): PATH ending in .mp4, .mkv or .webm (in any
// case, and not in '/'): one ffmpeg run makes the film (capture/encoder.h). A PATH with no
// extension, or an existing folder, is a folder that receives frame_000000.png … (8-bit indexed,
// capture/png_pool.h) and audio.wav (capture/wav.h); any other extension is refused. A folder
// that already holds a capture, or that another capture is writing into, is refused. Every file
// is written under a temporary name and renamed when whole; a capture that fails leaves what
// stood at PATH before as it was. Progress goes to standard error in seconds of film; the last
// line names the absolute path written.
//
// A section (-from, -to) or a film without the loading display (-noloading) begins when the app
// says so (Capture_StartRecording: the demo played unfilmed up to there, so its state is the whole
// demo's); the film then starts with that pass's picture and the sound mixed from then on. A
// section ends when its end is heard.
//
//   CaptureSettings settings = Capture_DefaultSettings();  settings.path = "demo.mp4";
//   if (!Capture_Begin(settings)) return 1;     // before the window opens
//   ... the run; Capture_IsDone() ends it early ...
//   Capture_Finish();                           // after the last frame is presented
#pragma once
#include <cstdint>

enum CapturePreset {
    CAPTURE_PRESET_NONE,
    CAPTURE_PRESET_UPLOAD,   // video sites: 1440 × 1080 4:3 at 60, H.264 High, AAC 320 kb/s, +faststart (.mp4)
    CAPTURE_PRESET_ARCHIVE,  // exact frames: FFV1 (RGB) and FLAC in .mkv, at the picture's own pixels
};

struct CaptureSettings {
    const char* path;        // the folder or the film
    int32_t scale;           // each pixel scale × scale, when no size is given (≥ 1)
    bool aspect;             // 4:3: the pixels 1.2 times as tall as wide
    int32_t rate;            // film frames a second, 1 … 240; 0: the preset's (70 without one)
    int32_t width, height;   // the film's frame, the picture fitted in with black bands; 0: the scaled picture
    CapturePreset preset;
    int64_t maxFrames;       // film frames written, then Capture_IsDone; -1: no limit
    bool noLoading;          // the film starts with the demo's first frame
    bool from, to;           // a section: from (fromOrder, fromRow), up to (toOrder, toRow)
    uint16_t fromOrder, fromRow, toOrder, toRow;
};

// How the 320 × 200 picture sits in the film: each pixel a scaleX × scaleY block (exact), that
// resampled once to pictureWidth × pictureHeight when they differ, at (x, y) in the film's frame
// with black around it; the film's pixels are sarNum : sarDen (width : height).
struct CaptureGeometry {
    int32_t scaleX, scaleY;
    int32_t pictureWidth, pictureHeight;
    int32_t x, y;
    int32_t filmWidth, filmHeight;
    int32_t sarNum, sarDen;
};

CaptureSettings Capture_DefaultSettings();     // no path, scale 2, rate 0, no size, no preset, no limit, no section
bool Capture_Begin(const CaptureSettings& settings);  // checks everything (and ffmpeg) and starts; false plus a message
bool Capture_IsActive();
// With the module loaded: a section whose -from (or -to) names a row its order lacks, or an
// order past the song, is refused (said, the capture ended, nothing left): false.
bool Capture_CheckSection(int32_t (*orderRows)(uint16_t order));
void Capture_MarkComplete();                   // the run showed the whole demo: the last progress line says so
bool Capture_IsWaitingToRecord();              // a section or -noloading: nothing is written until Capture_StartRecording
bool Capture_GetFrom(uint16_t* order, uint16_t* row);  // the section's start, if one was asked for
void Capture_StartRecording();                 // the film starts with the picture this pass presents
// Before the film: the music mixed unheard, tick by tick as the run mixes it, up to the first tick
// at or past (order, row), so that a section's sound is the whole demo's; false (the music as far
// as it got) when the song ends first or a signal came.
bool Capture_RenderMusicTo(uint16_t order, uint16_t row);
bool Capture_IsDone();                         // the frame limit or the section's end was reached: the run should end
void Capture_Finish();                         // the last picture as a frame, outputs closed and renamed; reports the result
void Capture_Abort(const char* reason);        // the run failed: says why, keeps only whole files
bool Capture_Failed();                         // a write failed; the run should stop

// For tests: no other module of the program calls these.
// The picture fitted into a film of width × height (0 × 0: scale × scale blocks, the aspect
// carried by the pixels' shape); false plus the reason when it cannot be.
bool Capture_Fit(int32_t width, int32_t height, bool aspect, int32_t scale, CaptureGeometry* out, char* error,
                 uint32_t errorSize);
