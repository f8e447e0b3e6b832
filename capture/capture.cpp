// Capture: the frame sink on the virtual clock, the sound beside it, progress and the end.
#include "capture/capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/ascii.h"
#include "app/log.h"
#include "base/platform.h"
#include "base/reason.h"
#include "base/stop.h"
#include "capture/encoder.h"
#include "capture/png_pool.h"
#include "capture/wav.h"
#include "music/audio.h"
#include "sequencer/clock.h"
#include "quarn/quarn.h"
#include "video/video.h"

namespace {

const uint32_t kSamplesPerFrame = AUDIO_SAMPLE_RATE / 70;  // 630: one 1/70 s tick of sound
const int32_t kMaxFilmSide = 8192;

const int32_t kMaxRate = 240;

struct CaptureState {
    bool active;
    bool video;
    bool failed;
    bool reasonPending;        // failed, and the encoder has the reason yet to be said
    bool progressOnTerminal;
    bool recording;            // ticks become film (a section or -noloading waits for its start)
    bool done;                 // the frame limit (and its sound) or the section's end was reached
    bool framesFull;           // the frame limit was reached
    CaptureSettings settings;  // as checked; settings.path points into path
    int32_t rate;              // film frames a second
    int folderLock;            // the folder, held with flock while the capture writes into it
    bool madeFolder;           // the capture made the folder: a failed one leaves none behind
    std::string path;          // the folder, or the video file
    int64_t ticks;             // 1/70 s ticks recorded
    int64_t frames;            // film frames written
    uint64_t soundWritten;     // stereo frames of sound written
    uint16_t stopOrder, stopRow;  // the music's position when the capture ended
    uint64_t songFrames;       // stereo frames of the song mixed so far
    bool complete;             // the whole demo was shown (Capture_MarkComplete)
    uint8_t standing[VIDEO_FRAME_BYTES];  // the picture on screen now: the latest presented
    uint32_t standingPalette[256];
    int16_t samples[kSamplesPerFrame * 2];
    char error[1024];
};
CaptureState s_capture;

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Absolute(const std::string& path) {
    char resolved[4096];
    return Platform_AbsolutePath(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
}

void Fail(const char* what) {
    if (!s_capture.failed || s_capture.reasonPending) Log_Capture("%scapture: %s\n", s_capture.progressOnTerminal ? "\n" : "", what);
    s_capture.failed = true;
    s_capture.reasonPending = false;
}

int SongPercent() {
    const double song = Audio_SongLength();
    const int percent = song > 0 ? int(100.0 * double(s_capture.songFrames) / AUDIO_SAMPLE_RATE / song) : 0;
    return percent > 99 ? 99 : percent;  // the end marker, not the song, decides when it is done
}

double FilmSeconds() { return double(s_capture.frames) / double(s_capture.rate); }

void ShowProgress() {
    const double seconds = FilmSeconds();
    const int percent = SongPercent();
    if (s_capture.complete) {
        Log_Capture(s_capture.progressOnTerminal ? "\rcapture: %.1f s of film, complete         "
                                                 : "capture: %.1f s of film, complete\n",
                    seconds);
        return;
    }
    Log_Capture(s_capture.progressOnTerminal ? "\rcapture: %.1f s of film, %d %% of the song  "
                                                     : "capture: %.1f s of film, %d %% of the song\n",
                 seconds, percent);
}

// Every present: keep the picture as shown, indices and palette, for the ticks that follow.
void OnPresent(const uint8_t* frame, const uint32_t* packedPalette, void*) {
    std::memcpy(s_capture.standing, frame, VIDEO_FRAME_BYTES);
    std::memcpy(s_capture.standingPalette, packedPalette, sizeof s_capture.standingPalette);
}

// Film frames whose instants lie before tick k of the recording: frame j is at j / rate, in tick
// floor(j × 70 / rate).
int64_t FramesBeforeTick(int64_t k) { return (k * s_capture.rate + 69) / 70; }

bool WriteFrame() {
    if (s_capture.video) {
        if (!Encoder_SubmitFrame(s_capture.standing, s_capture.standingPalette)) {
            s_capture.failed = true;  // the encoder knows why: Capture_Finish says it
            s_capture.reasonPending = true;
            return false;
        }
    } else if (!PngPool_Submit(s_capture.standing, s_capture.standingPalette, s_capture.frames)) {
        Fail(PngPool_GetError());
        return false;
    }
    ++s_capture.frames;
    // On a terminal the line is redrawn every second of film; in a log, a line every ten.
    if (s_capture.frames % (s_capture.progressOnTerminal ? s_capture.rate : 10 * s_capture.rate) == 0) ShowProgress();
    return true;
}

bool AtOrAfter(uint16_t order, uint16_t row, uint16_t atOrder, uint16_t atRow) {
    return order > atOrder || (order == atOrder && row >= atRow);
}

// Every 1/70 s tick: one tick of sound is mixed (always: the demo's timeline is the music), and
// while recording the standing picture is the tick's, shown by the film frames whose instants
// fall in it, beside the tick's sound.
void OnTick(void*) {
    if (s_capture.failed) return;
    if (s_capture.recording && !s_capture.done && s_capture.settings.to) {
        const uint32_t at = Clock_Read(nullptr);
        if (at != CLOCK_UNKNOWN && at >= Clock_Pack(s_capture.settings.toOrder, s_capture.settings.toRow))
            s_capture.done = true;  // the section's end is heard: nothing of it goes into the film
    }
    const uint32_t mixed = Audio_Render(s_capture.samples, kSamplesPerFrame);
    if (mixed < kSamplesPerFrame)
        std::memset(s_capture.samples + mixed * 2, 0, (kSamplesPerFrame - mixed) * 4);
    s_capture.songFrames += mixed;
    if (!s_capture.recording || s_capture.done) return;
    const int64_t k = s_capture.ticks++;
    const int64_t limit = s_capture.settings.maxFrames;
    for (int64_t n = FramesBeforeTick(k + 1) - FramesBeforeTick(k); n > 0 && !s_capture.framesFull; --n) {
        if (!WriteFrame()) return;
        s_capture.framesFull = limit >= 0 && s_capture.frames >= limit;
    }
    // Once the film has all its frames, the sound runs to the film's end exactly, and no further.
    uint32_t count = kSamplesPerFrame;
    if (s_capture.framesFull) {
        const uint64_t end = uint64_t(s_capture.frames) * AUDIO_SAMPLE_RATE / uint64_t(s_capture.rate);
        count = end > s_capture.soundWritten ? uint32_t(std::min<uint64_t>(end - s_capture.soundWritten, count)) : 0;
        s_capture.done = s_capture.soundWritten + count >= end;
    }
    if (count == 0) return;
    s_capture.soundWritten += count;
    if (s_capture.video) {
        if (!Encoder_SubmitAudio(s_capture.samples, count)) {
            s_capture.failed = true;
            s_capture.reasonPending = true;
        }
    } else if (!Wav_Write(s_capture.samples, count, s_capture.error, sizeof s_capture.error)) {
        Fail(s_capture.error);
    }
}

// A folder capture's own files: frames, the sound, and their temporary forms.
bool IsCaptureFile(const char* name) {
    return std::strncmp(name, "frame_", 6) == 0 || std::strncmp(name, "audio.wav", 9) == 0;
}

bool OpenFolder(const char* path) {
    if (Platform_MakeDirectory(path)) {
        s_capture.madeFolder = true;
    } else if (errno != EEXIST) {
        Log_Capture("capture: cannot create folder '%s': %s\n", path, std::strerror(errno));
        return false;
    }
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        Log_Capture("capture: '%s' is not a folder\n", path);
        return false;
    }
    if (access(path, W_OK) != 0) {
        Log_Capture("capture: cannot write into '%s': %s\n", path, std::strerror(errno));
        return false;
    }
    // The lock keeps a second capture out while this one writes; the check below keeps it out after.
    s_capture.folderLock = Platform_LockFolder(path);
    if (s_capture.folderLock < 0) {
        Log_Capture("capture: another capture is writing into '%s'\n", path);
        return false;
    }
    DIR* dir = opendir(path);
    if (!dir) {
        Log_Capture("capture: cannot read folder '%s': %s\n", path, std::strerror(errno));
        return false;
    }
    std::string found;
    while (const dirent* entry = readdir(dir))
        if (IsCaptureFile(entry->d_name)) {
            found = entry->d_name;
            break;
        }
    closedir(dir);
    if (!found.empty()) {
        Log_Capture("capture: '%s' already holds a capture ('%s'); choose another folder or empty this one\n",
                    path, found.c_str());
        return false;
    }
    return true;
}

bool CheckVideoPath(const char* path) {
    char reason[512];
    if (!Encoder_Check(reason, sizeof reason)) {
        Log_Capture("capture: '%s' %s\n", path, reason);
        return false;
    }
    struct stat st;
    // A folder of that name would fail the rename only after the whole encode.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        Log_Capture("capture: '%s' is a folder; a film needs a file name\n", path);
        return false;
    }
    const std::string dir = DirectoryOf(path);
    if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        Log_Capture("capture: cannot write into '%s': not a folder\n", dir.c_str());
        return false;
    }
    if (access(dir.c_str(), W_OK) != 0) {
        Log_Capture("capture: cannot write into '%s': %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    // The temporary film is made here first, exclusively: a second capture of the same PATH stops.
    const std::string part = std::string(path) + ".part";
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            Log_Capture("capture: '%s' exists: another capture is writing '%s', or one was cut off; remove it to "
                        "capture again\n",
                        part.c_str(), path);
        else
            Log_Capture("capture: cannot create '%s': %s\n", part.c_str(), std::strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

// FAILED: a folder this capture made goes again if nothing is left in it.
void ReleaseFolder(bool failed) {
    Platform_UnlockFolder(s_capture.folderLock);
    s_capture.folderLock = -1;
    std::error_code ignored;  // a folder that holds files stays
    if (failed && s_capture.madeFolder) std::filesystem::remove(s_capture.path, ignored);
}

}  // namespace

bool Capture_IsVideoPath(const char* path) {
    return Ascii_EndsFolded(path, ".mp4") || Ascii_EndsFolded(path, ".mkv") || Ascii_EndsFolded(path, ".webm");
}

CaptureSettings Capture_DefaultSettings() {
    CaptureSettings settings = {};
    settings.path = "";
    settings.scale = 2;
    settings.maxFrames = -1;
    return settings;
}

bool Capture_Fit(int32_t width, int32_t height, bool aspect, int32_t scale, CaptureGeometry* out, char* error,
                 uint32_t errorSize) {
    CaptureGeometry g = {};
    g.sarNum = g.sarDen = 1;
    if (width == 0 && height == 0) {
        // Each pixel a block; a 4:3 picture says so by the pixels' shape (5 : 6, 1.2 times as tall).
        const int64_t w = int64_t(VIDEO_WIDTH) * scale, h = int64_t(VIDEO_HEIGHT) * scale;
        if (scale < 1 || w > kMaxFilmSide || h > kMaxFilmSide)
            return Reason_Fail(error, errorSize, "-scale %d makes a %lld x %lld film; at most %d on a side (-scale %d) can be written",
                               scale, static_cast<long long>(w), static_cast<long long>(h), kMaxFilmSide,
                               kMaxFilmSide / VIDEO_WIDTH);
        g.scaleX = g.scaleY = scale;
        g.pictureWidth = g.filmWidth = int32_t(w);
        g.pictureHeight = g.filmHeight = int32_t(h);
        if (aspect) {
            g.sarNum = 5;
            g.sarDen = 6;
        }
        *out = g;
        return true;
    }
    if (width < 2 || height < 2 || width > kMaxFilmSide || height > kMaxFilmSide || width % 2 || height % 2)
        return Reason_Fail(error, errorSize, "-size %dx%d: each side must be even, 2 to %d", width, height, kMaxFilmSide);
    // The largest box of the picture's shape (4:3, or 16:10 as its pixels are square) that fits,
    // even on both sides (4:2:0), centred.
    const int64_t aw = aspect ? 4 : 8, ah = aspect ? 3 : 5;
    int64_t pw = width, ph = height;
    if (int64_t(width) * ah <= int64_t(height) * aw)
        ph = width * ah / aw;
    else
        pw = height * aw / ah;
    pw &= ~int64_t(1);
    ph &= ~int64_t(1);
    if (pw < VIDEO_WIDTH || ph < VIDEO_HEIGHT)
        return Reason_Fail(error, errorSize, "-size %dx%d leaves the picture %lld x %lld, smaller than its own %d x %d",
                           width, height, static_cast<long long>(pw), static_cast<long long>(ph), VIDEO_WIDTH,
                           VIDEO_HEIGHT);
    g.scaleX = int32_t(pw / VIDEO_WIDTH);
    g.scaleY = int32_t(ph / VIDEO_HEIGHT);
    g.pictureWidth = int32_t(pw);
    g.pictureHeight = int32_t(ph);
    g.filmWidth = width;
    g.filmHeight = height;
    g.x = int32_t((width - pw) / 2) & ~1;
    g.y = int32_t((height - ph) / 2) & ~1;
    *out = g;
    return true;
}

namespace {
// The checks that need no file: the path's form, the numbers, the preset's container.
bool CheckSettings(const CaptureSettings& in, CaptureSettings* out, CaptureGeometry* geometry) {
    CaptureSettings c = in;
    const char* path = c.path ? c.path : "";
    if (!*path) {
        Log_Capture("capture: -capture needs a PATH: a folder, or a film ending in .mp4, .mkv or .webm\n");
        return false;
    }
    const bool video = Capture_IsVideoPath(path);
    // A folder is named without an extension (or exists); any other ending is a film format
    // this program does not write, and must not silently become a folder.
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    struct stat st;
    const bool isFolder = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    if (!video && dot && dot != name && dot[1] && !isFolder) {
        Log_Capture("capture: '%s': films are written as .mp4, .mkv or .webm; '%s' is none of them (a folder of "
                    "frames needs a name without an extension)\n",
                    path, dot);
        return false;
    }
    if (c.preset == CAPTURE_PRESET_UPLOAD) {
        if (!Ascii_EndsFolded(path, ".mp4")) {
            Log_Capture("capture: -upload writes an .mp4 film; '%s' is not one\n", path);
            return false;
        }
        if (c.width == 0) {
            c.width = 1440;
            c.height = 1080;
        }
        c.aspect = true;
        if (c.rate == 0) c.rate = 60;
    } else if (c.preset == CAPTURE_PRESET_ARCHIVE) {
        if (!Ascii_EndsFolded(path, ".mkv")) {
            Log_Capture("capture: -archive writes an .mkv film; '%s' is not one\n", path);
            return false;
        }
        if (c.width != 0) {
            Log_Capture("capture: -archive keeps the frames exact, so it takes -scale, not -size\n");
            return false;
        }
    }
    if (c.rate == 0) c.rate = 70;
    if (c.rate < 1 || c.rate > kMaxRate) {
        if (c.rate < 0)  // no number at all
            Log_Capture("capture: -rate takes a whole number of frames a second, 1 to %d\n", kMaxRate);
        else
            Log_Capture("capture: -rate %d: a whole number of frames a second, 1 to %d\n", c.rate, kMaxRate);
        return false;
    }
    if (!video && (c.width != 0 || c.preset != CAPTURE_PRESET_NONE)) {
        Log_Capture("capture: '%s' is a folder of 320 x 200 frames; -size, -upload and -archive are for films\n", path);
        return false;
    }
    if (c.from && c.to && !AtOrAfter(c.toOrder, c.toRow, c.fromOrder, c.fromRow)) {
        Log_Capture("capture: -to order %u row %u is not after -from order %u row %u\n", unsigned(c.toOrder),
                    unsigned(c.toRow), unsigned(c.fromOrder), unsigned(c.fromRow));
        return false;
    }
    char error[256];
    if (video && !Capture_Fit(c.width, c.height, c.aspect, c.scale < 1 ? 1 : c.scale, geometry, error, sizeof error)) {
        Log_Capture("capture: %s\n", error);
        return false;
    }
    *out = c;
    return true;
}
}  // namespace

bool Capture_Begin(const CaptureSettings& settings) {
    s_capture = CaptureState{};
    s_capture.folderLock = -1;
    CaptureGeometry geometry = {};
    if (!CheckSettings(settings, &s_capture.settings, &geometry)) return false;
    s_capture.path = s_capture.settings.path;
    s_capture.settings.path = s_capture.path.c_str();
    s_capture.rate = s_capture.settings.rate;
    s_capture.video = Capture_IsVideoPath(s_capture.path.c_str());
    s_capture.progressOnTerminal = isatty(2) != 0;
    s_capture.recording = !s_capture.settings.noLoading && !s_capture.settings.from;
    const char* path = s_capture.path.c_str();
    char error[1024];
    if (s_capture.video) {
        if (!CheckVideoPath(path)) return false;
        EncoderSettings encoder = {path, geometry, s_capture.rate, s_capture.settings.preset};
        if (!Encoder_Start(encoder, error, sizeof error)) {
            Log_Capture("capture: %s\n", error);
            std::remove((s_capture.path + ".part").c_str());
            return false;
        }
    } else {
        if (!OpenFolder(path)) {
            ReleaseFolder(true);
            return false;
        }
        if (!Wav_Open((s_capture.path + "/audio.wav").c_str(), error, sizeof error) ||
            !PngPool_Start(path, error, sizeof error)) {
            Log_Capture("capture: %s\n", error);
            Wav_Discard();
            ReleaseFolder(true);
            return false;
        }
    }
    s_capture.active = true;
    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    Display_SetVirtualClock(true);
    Video_SetFrameSink(OnPresent, nullptr);
    Display_SetTickSink(OnTick, nullptr);
    return true;
}

bool Capture_IsWaitingToRecord() { return s_capture.active && !s_capture.recording; }

bool Capture_GetFrom(uint16_t* order, uint16_t* row) {
    if (!s_capture.active || !s_capture.settings.from) return false;
    *order = s_capture.settings.fromOrder;
    *row = s_capture.settings.fromRow;
    return true;
}

void Capture_StartRecording() {
    if (s_capture.active) s_capture.recording = true;
}

bool Capture_IsDone() { return s_capture.active && s_capture.done; }

bool Capture_IsActive() { return s_capture.active; }

void Capture_Abort(const char* reason) {
    if (!s_capture.active) return;
    Fail(reason);
    Capture_Finish();
}

bool Capture_Failed() { return s_capture.failed; }

int64_t Capture_FramesWritten() { return s_capture.frames; }

void Capture_MarkComplete() { s_capture.complete = true; }

void Capture_Finish() {
    if (!s_capture.active) return;
    const uint32_t stoppedAt = Clock_Read(nullptr);  // where an interrupted capture stopped
    s_capture.stopOrder = Clock_Order(stoppedAt);
    s_capture.stopRow = Clock_Row(stoppedAt);
    // The run's last picture (the cleared screen) stands until the film ends: its tick. A film cut
    // at its frame limit or its section's end has no more.
    if (!s_capture.done && !s_capture.framesFull && s_capture.recording) OnTick(nullptr);
    if (!s_capture.recording && !s_capture.failed) {
        char reason[192];
        if (Stop_Signal())
            std::snprintf(reason, sizeof reason, "interrupted by %s before the film began; nothing was filmed",
                          Stop_SignalName(Stop_Signal()));
        else if (s_capture.settings.from)
            std::snprintf(reason, sizeof reason, "the demo ended before -from order %u row %u; nothing was filmed",
                          unsigned(s_capture.settings.fromOrder), unsigned(s_capture.settings.fromRow));
        else
            std::snprintf(reason, sizeof reason, "the demo ended before it started; nothing was filmed");
        Fail(reason);
    }
    Display_SetTickSink(nullptr, nullptr);
    Video_SetFrameSink(nullptr, nullptr);
    if (!s_capture.failed) ShowProgress();
    if (s_capture.progressOnTerminal) Log_Capture("\n");
    char error[1024];
    std::string written = s_capture.path;
    if (s_capture.video) {
        if (!Encoder_Finish(error, sizeof error)) Fail(error);
        else if (s_capture.reasonPending) Fail("ffmpeg stopped taking the film");
        else if (s_capture.failed && s_capture.frames == 0) std::remove(s_capture.path.c_str());  // an empty film is no film
        written = Absolute(s_capture.path);
    } else {
        if (!PngPool_Finish(error, sizeof error)) Fail(error);
        if (s_capture.failed)
            Wav_Discard();
        else if (!Wav_Close(error, sizeof error))
            Fail(error);
        written = Absolute(s_capture.path);
        ReleaseFolder(s_capture.failed);
    }
    const int signal = Stop_Signal();
    if (!s_capture.failed && signal)
        Log_Capture("capture: interrupted by %s at %d %% of the song (order %u row %u): %.1f s of film (%lld frames at "
                     "%d per second, and the sound) written to %s\n",
                     Stop_SignalName(signal), SongPercent(), unsigned(s_capture.stopOrder), unsigned(s_capture.stopRow),
                     FilmSeconds(), static_cast<long long>(s_capture.frames), s_capture.rate, written.c_str());
    else if (!s_capture.failed)
        Log_Capture("capture: %.1f s of film (%lld frames at %d per second, and the sound) written to %s\n",
                     FilmSeconds(), static_cast<long long>(s_capture.frames), s_capture.rate, written.c_str());
    s_capture.active = false;
}
