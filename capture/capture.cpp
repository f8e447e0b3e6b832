// Capture: the frame sink on the virtual clock, the sound beside it, progress and the end.
#include "capture/capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/log.h"
#include "app/platform.h"
#include "app/stop.h"
#include "capture/encoder.h"
#include "capture/png_pool.h"
#include "capture/wav.h"
#include "music/audio.h"
#include "music/music.h"
#include "quarn/quarn.h"
#include "video/video.h"

namespace {

const uint32_t kSamplesPerFrame = AUDIO_SAMPLE_RATE / 70;  // 630: one 1/70 s tick of sound
const int32_t kMaxFilmSide = 8192;

struct CaptureState {
    bool active;
    bool video;
    bool failed;
    bool reasonPending;        // failed, and the encoder has the reason yet to be said
    bool progressOnTerminal;
    int32_t scale;
    int folderLock;            // the folder, held with flock while the capture writes into it
    std::string path;          // the folder, or the video file
    int64_t frames;
    uint16_t stopOrder, stopRow;  // the music's position when the capture ended
    uint64_t songFrames;       // stereo frames of the song mixed so far
    bool complete;             // the whole demo was shown (Capture_MarkComplete)
    uint8_t standing[VIDEO_FRAME_BYTES];  // the picture on screen now: the latest presented
    uint32_t standingPalette[256];
    int16_t samples[kSamplesPerFrame * 2];
    char error[1024];
};
CaptureState s_capture;

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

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

void ShowProgress() {
    const double seconds = double(s_capture.frames) / 70.0;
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

// Every 1/70 s tick: the standing picture becomes a frame, and one tick of sound is mixed.
void OnTick(void*) {
    if (s_capture.failed) return;
    const uint32_t mixed = Audio_Render(s_capture.samples, kSamplesPerFrame);
    if (mixed < kSamplesPerFrame)
        std::memset(s_capture.samples + mixed * 2, 0, (kSamplesPerFrame - mixed) * 4);
    s_capture.songFrames += mixed;
    if (s_capture.video) {
        if (!Encoder_SubmitFrame(s_capture.standing, s_capture.standingPalette) ||
            !Encoder_SubmitAudio(s_capture.samples, kSamplesPerFrame)) {
            s_capture.failed = true;  // the encoder knows why: Capture_Finish says it
            s_capture.reasonPending = true;
            return;
        }
    } else {
        if (!PngPool_Submit(s_capture.standing, s_capture.standingPalette, s_capture.frames)) {
            Fail(PngPool_GetError());
            return;
        }
        if (!Wav_Write(s_capture.samples, kSamplesPerFrame, s_capture.error, sizeof s_capture.error)) {
            Fail(s_capture.error);
            return;
        }
    }
    ++s_capture.frames;
    // On a terminal the line is redrawn every second of film; in a log, a line every ten.
    if (s_capture.frames % (s_capture.progressOnTerminal ? 70 : 700) == 0) ShowProgress();
}

// A folder capture's own files: frames, the sound, and their temporary forms.
bool IsCaptureFile(const char* name) {
    return std::strncmp(name, "frame_", 6) == 0 || std::strncmp(name, "audio.wav", 9) == 0;
}

bool OpenFolder(const char* path) {
    if (!Platform_MakeDirectory(path) && errno != EEXIST) {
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

void ReleaseFolder() {
    Platform_UnlockFolder(s_capture.folderLock);
    s_capture.folderLock = -1;
}

}  // namespace

bool Capture_IsVideoPath(const char* path) {
    const std::string p = path;
    return EndsWith(p, ".mp4") || EndsWith(p, ".mkv") || EndsWith(p, ".webm");
}

bool Capture_Begin(const char* path, int32_t scale) {
    s_capture = CaptureState{};
    s_capture.folderLock = -1;
    s_capture.path = path;
    s_capture.scale = scale < 1 ? 1 : scale;
    s_capture.video = Capture_IsVideoPath(path);
    s_capture.progressOnTerminal = isatty(2) != 0;
    if (s_capture.path.empty()) {
        Log_Capture("capture: -capture needs a PATH: a folder, or a film ending in .mp4, .mkv or .webm\n");
        return false;
    }
    // The film's size is bounded before anything is made: ffmpeg and the codecs take at most
    // this much on a side, and the frame buffers grow with the square of the scale.
    const int64_t width = int64_t(VIDEO_WIDTH) * s_capture.scale, height = int64_t(VIDEO_HEIGHT) * s_capture.scale;
    if (s_capture.video && (width > kMaxFilmSide || height > kMaxFilmSide)) {
        Log_Capture("capture: -scale %d makes a %lld x %lld film; at most %d on a side (-scale %d) can be written\n",
                     s_capture.scale, static_cast<long long>(width), static_cast<long long>(height), kMaxFilmSide,
                     kMaxFilmSide / VIDEO_WIDTH);
        return false;
    }
    char error[1024];
    if (s_capture.video) {
        if (!CheckVideoPath(path)) return false;
        if (!Encoder_Start(path, s_capture.scale, error, sizeof error)) {
            Log_Capture("capture: %s\n", error);
            std::remove((s_capture.path + ".part").c_str());
            return false;
        }
    } else {
        if (!OpenFolder(path)) {
            ReleaseFolder();
            return false;
        }
        if (!Wav_Open((s_capture.path + "/audio.wav").c_str(), error, sizeof error) ||
            !PngPool_Start(path, error, sizeof error)) {
            Log_Capture("capture: %s\n", error);
            Wav_Discard();
            ReleaseFolder();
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
    Music_GetPosition(&s_capture.stopOrder, &s_capture.stopRow);  // where an interrupted capture stopped
    // The run's last picture (the cleared screen) stands until the film ends: one frame of it.
    OnTick(nullptr);
    Display_SetTickSink(nullptr, nullptr);
    Video_SetFrameSink(nullptr, nullptr);
    if (!s_capture.failed) ShowProgress();
    if (s_capture.progressOnTerminal) Log_Capture("\n");
    char error[1024];
    std::string written = s_capture.path;
    if (s_capture.video) {
        if (!Encoder_Finish(error, sizeof error)) Fail(error);
        else if (s_capture.reasonPending) Fail("ffmpeg stopped taking the film");
        written = Absolute(s_capture.path);
    } else {
        if (!PngPool_Finish(error, sizeof error)) Fail(error);
        if (s_capture.failed)
            Wav_Discard();
        else if (!Wav_Close(error, sizeof error))
            Fail(error);
        written = Absolute(s_capture.path);
        ReleaseFolder();
    }
    const int signal = Stop_Signal();
    if (!s_capture.failed && signal)
        Log_Capture("capture: interrupted by %s at %d %% of the song (order %u row %u): %.1f s of film (%lld frames at "
                     "70 per second, and the sound) written to %s\n",
                     Stop_SignalName(signal), SongPercent(), unsigned(s_capture.stopOrder), unsigned(s_capture.stopRow),
                     double(s_capture.frames) / 70.0, static_cast<long long>(s_capture.frames), written.c_str());
    else if (!s_capture.failed)
        Log_Capture("capture: %.1f s of film (%lld frames at 70 per second, and the sound) written to %s\n",
                     double(s_capture.frames) / 70.0, static_cast<long long>(s_capture.frames), written.c_str());
    s_capture.active = false;
}
