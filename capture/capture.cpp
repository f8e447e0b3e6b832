// Capture: the frame sink on the virtual clock, the sound beside it, progress and the end.
#include "capture/capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "app/log.h"
#include "base/platform.h"
#include "base/reason.h"
#include "base/stop.h"
#include "capture/sink.h"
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
    const CaptureSink* sink;   // where the frames and the sound go
    bool failed;
    bool reasonPending;        // failed, and the encoder has the reason yet to be said
    bool progressOnTerminal;
    bool recording;            // ticks become film (a section or -noloading waits for its start)
    bool done;                 // the frame limit (and its sound) or the section's end was reached
    bool framesFull;           // the frame limit was reached
    CaptureSettings settings;  // as checked; settings.path points into path
    int32_t rate;              // film frames a second
    std::string path;          // the folder, or the video file
    int64_t ticks;             // 1/70 s ticks recorded
    int64_t frames;            // film frames written
    int64_t framesShown;       // film frames the last progress line told of (-1: none)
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

std::string Absolute(const std::string& path) {
    char resolved[4096];
    return Platform_AbsolutePath(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
}

// A path as the terminal may show it.
std::string Escaped(const char* text) {
    char shown[4096];
    Ascii_EscapeForTerminal(text, shown, sizeof shown);
    return shown;
}

void Fail(const char* what) {
    if (!s_capture.failed || s_capture.reasonPending)
        Log_Capture("%scapture: %s\n", s_capture.progressOnTerminal ? "\n" : "", Escaped(what).c_str());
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
    s_capture.framesShown = s_capture.frames;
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

// A sink's failure: said now, or at the end when only the sink's end knows why.
void SinkFailed() {
    if (s_capture.error[0]) {
        Fail(s_capture.error);
    } else {
        s_capture.failed = true;
        s_capture.reasonPending = true;
    }
}

bool WriteFrame() {
    if (!s_capture.sink->frame(s_capture.standing, s_capture.standingPalette, s_capture.frames, s_capture.error,
                               sizeof s_capture.error)) {
        SinkFailed();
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
    if (!s_capture.sink->audio(s_capture.samples, count, s_capture.error, sizeof s_capture.error)) SinkFailed();
}

}  // namespace


const CaptureSink* CaptureSink_For(const char* path) {
    // The first that claims PATH; the folder, last, takes any other.
    static const CaptureSink* const kSinks[] = {&CaptureSink_Film(), &CaptureSink_Folder()};
    for (const CaptureSink* sink : kSinks)
        if (sink->claims(path)) return sink;
    return kSinks[sizeof kSinks / sizeof kSinks[0] - 1];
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
        Log_Capture("capture: -capture needs a PATH: a folder, or a film ending in %s\n", CaptureSink_FilmEndings());
        return false;
    }
    const std::string text = Escaped(path);
    // The last part of the path names what is written, a trailing '/' or not.
    std::string last = path;
    const bool trailingSlash = last.size() > 1 && last.back() == '/';
    while (last.size() > 1 && last.back() == '/') last.pop_back();
    const size_t slash = last.find_last_of('/');
    if (slash != std::string::npos) last = last.substr(slash + 1);
    const bool film = CaptureSink_IsFilmPath(last.c_str());
    if (film && trailingSlash) {
        Log_Capture("capture: '%s' ends in '/', which names a folder; a film needs a file name\n", text.c_str());
        return false;
    }
    // A folder is named without an extension (or exists); any other ending is a film format
    // this program does not write, and must not silently become a folder.
    const size_t dot = last.find_last_of('.');
    struct stat st;
    const bool isFolder = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    if (!film && dot != std::string::npos && dot != 0 && dot + 1 < last.size() && !isFolder) {
        Log_Capture("capture: '%s': films are written as %s; '%s' is none of them (a folder of frames needs a name "
                    "without an extension)\n",
                    text.c_str(), CaptureSink_FilmEndings(), Escaped(last.c_str() + dot).c_str());
        return false;
    }
    if (c.preset == CAPTURE_PRESET_UPLOAD) {
        if (!Ascii_EndsFolded(path, ".mp4")) {
            Log_Capture("capture: -upload writes an .mp4 film; '%s' is not one\n", text.c_str());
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
            Log_Capture("capture: -archive writes an .mkv film; '%s' is not one\n", text.c_str());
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
    if (c.scale < 1) {
        Log_Capture("capture: -scale %d: a capture takes a whole scale of 1 or more\n", c.scale);
        return false;
    }
    if (c.maxFrames == 0) {
        Log_Capture("capture: -frames 0 would write no film; give 1 or more\n");
        return false;
    }
    if (c.from && c.to && !AtOrAfter(c.toOrder, c.toRow, c.fromOrder, c.fromRow + 1u)) {
        Log_Capture("capture: -to order %u row %u is not after -from order %u row %u: the section would be empty\n",
                    unsigned(c.toOrder), unsigned(c.toRow), unsigned(c.fromOrder), unsigned(c.fromRow));
        return false;
    }
    char error[512];
    const CaptureSink* sink = CaptureSink_For(path);
    if (!sink->check(c, error, sizeof error)) {
        Log_Capture("capture: %s\n", Escaped(error).c_str());
        return false;
    }
    if (film && !Capture_Fit(c.width, c.height, c.aspect, c.scale, geometry, error, sizeof error)) {
        Log_Capture("capture: %s\n", error);
        return false;
    }
    *out = c;
    return true;
}
}  // namespace

bool Capture_Begin(const CaptureSettings& settings) {
    s_capture = CaptureState{};
    s_capture.framesShown = -1;
    CaptureGeometry geometry = {};
    if (!CheckSettings(settings, &s_capture.settings, &geometry)) return false;
    s_capture.path = s_capture.settings.path;
    s_capture.settings.path = s_capture.path.c_str();
    s_capture.rate = s_capture.settings.rate;
    s_capture.sink = CaptureSink_For(s_capture.path.c_str());
    s_capture.progressOnTerminal = isatty(2) != 0;
    s_capture.recording = !s_capture.settings.noLoading && !s_capture.settings.from;
    char error[1024];
    if (!s_capture.sink->start(s_capture.settings, geometry, error, sizeof error)) {
        Log_Capture("capture: %s\n", Escaped(error).c_str());
        return false;
    }
    s_capture.active = true;
#if defined(SIGPIPE)
    // Console messages on a closed pipe (vorn -capture DIR | head) are lost, not the capture.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    Display_SetVirtualClock(true);
    Video_SetFrameSink(OnPresent, nullptr);
    Display_SetTickSink(OnTick, nullptr);
    return true;
}

bool Capture_CheckSection(int32_t (*orderRows)(uint16_t order)) {
    if (!s_capture.active) return true;
    const CaptureSettings& c = s_capture.settings;
    char reason[256] = "";
    uint32_t orders = 0;
    while (orders <= 0xFFFF && orderRows(uint16_t(orders)) > 0) ++orders;
    if (c.from && c.fromOrder >= orders)
        std::snprintf(reason, sizeof reason, "-from order %u is past the song, whose orders are 0 to %d",
                      unsigned(c.fromOrder), int(orders) - 1);
    else if (c.from && c.fromRow >= orderRows(c.fromOrder))
        std::snprintf(reason, sizeof reason, "-from order %u row %u: that order has rows 0 to %d", unsigned(c.fromOrder),
                      unsigned(c.fromRow), int(orderRows(c.fromOrder)) - 1);
    else if (c.to && c.toOrder < orders && c.toRow >= orderRows(c.toOrder))
        std::snprintf(reason, sizeof reason, "-to order %u row %u: that order has rows 0 to %d", unsigned(c.toOrder),
                      unsigned(c.toRow), int(orderRows(c.toOrder)) - 1);
    if (!reason[0]) return true;
    Capture_Abort(reason);
    return false;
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

bool Capture_RenderMusicTo(uint16_t order, uint16_t row) {
    if (!s_capture.active || s_capture.recording) return false;
    const uint32_t to = Clock_Pack(order, row);
    // Tick by tick as the run mixes it, so the sound and the position from there on are the
    // whole demo's; nothing of it is kept.
    for (;;) {
        const uint32_t at = Clock_Read(nullptr);
        if (at != CLOCK_UNKNOWN && at >= to) return true;
        if (Audio_SongEnded() || Stop_IsRequested()) return false;
        const uint32_t mixed = Audio_Render(s_capture.samples, kSamplesPerFrame);
        s_capture.songFrames += mixed;
        if (mixed == 0) return false;
    }
}

bool Capture_IsDone() { return s_capture.active && s_capture.done; }

bool Capture_IsActive() { return s_capture.active; }

void Capture_Abort(const char* reason) {
    if (!s_capture.active) return;
    Fail(reason);
    Capture_Finish();
}

bool Capture_Failed() { return s_capture.failed; }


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
    // The last line, unless the same one stands already (a -frames end on a whole second).
    if (!s_capture.failed && (s_capture.complete || s_capture.frames != s_capture.framesShown)) ShowProgress();
    if (s_capture.progressOnTerminal) Log_Capture("\n");
    char error[1024];
    if (s_capture.failed) {
        // Nothing partial stands, and what stood at PATH before is as it was.
        s_capture.sink->discard(error, sizeof error);
        if (s_capture.reasonPending) Fail(error[0] ? error : "the output stopped taking the film");
    } else if (!s_capture.sink->finish(error, sizeof error)) {
        Fail(error);
    }
    const std::string written = Escaped(Absolute(s_capture.path).c_str());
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
