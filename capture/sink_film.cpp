// The film sink: one ffmpeg run (capture/encoder.h) writes PATH.part, renamed to PATH when whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/reason.h"
#include "capture/encoder.h"
#include "capture/sink.h"

// Windows has no symbolic links for open to refuse (and its build starts no encoder).
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {
const char* const kH264[] = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-c:a", "aac", "-b:a", "192k", nullptr};
const char* const kVp9[] = {"-c:v", "libvpx-vp9", "-crf", "24", "-b:v", "0", "-deadline", "realtime", "-cpu-used", "8",
                            "-row-mt", "1", "-c:a", "libopus", "-b:a", "192k", nullptr};

// The films this program writes: a PATH's ending, in any case, names ffmpeg's container and the
// codecs used without a preset. A new container is one row.
struct FilmFormat {
    const char* ending;
    const char* muxer;
    const char* const* codecs;
};
const FilmFormat kFormats[] = {
    {".mp4", "mp4", kH264},
    {".mkv", "matroska", kH264},
    {".webm", "webm", kVp9},
};

const FilmFormat* FormatOf(const char* path) {
    for (const FilmFormat& format : kFormats)
        if (Ascii_EndsFolded(path, format.ending)) return &format;
    return nullptr;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string s_path;  // the film being written

bool Check(const CaptureSettings& settings, char* error, uint32_t errorSize) {
    const char* path = settings.path;
    char reason[512];
    if (!Encoder_Check(reason, sizeof reason)) return Reason_Fail(error, errorSize, "'%s' %s", path, reason);
    struct stat st;
    // A folder of that name would fail the rename only after the whole encode.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return Reason_Fail(error, errorSize, "'%s' is a folder; a film needs a file name", path);
    const std::string dir = DirectoryOf(path);
    if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return Reason_Fail(error, errorSize, "cannot write into '%s': not a folder", dir.c_str());
    if (access(dir.c_str(), W_OK) != 0)
        return Reason_Fail(error, errorSize, "cannot write into '%s': %s", dir.c_str(), std::strerror(errno));
    return true;
}

bool Start(const CaptureSettings& settings, const CaptureGeometry& geometry, char* error, uint32_t errorSize) {
    s_path = settings.path;
    // The temporary film is made here first, exclusively: a second capture of the same PATH stops.
    const std::string part = s_path + ".part";
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return Reason_Fail(error, errorSize,
                               "'%s' exists: another capture is writing '%s', or one was cut off; remove it to "
                               "capture again",
                               part.c_str(), s_path.c_str());
        return Reason_Fail(error, errorSize, "cannot create '%s': %s", part.c_str(), std::strerror(errno));
    }
    close(fd);
    const FilmFormat* format = FormatOf(s_path.c_str());
    EncoderSettings encoder = {s_path.c_str(), geometry, settings.rate, settings.preset, format->muxer, format->codecs};
    if (!Encoder_Start(encoder, error, errorSize)) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

bool Frame(const uint8_t* indices, const uint32_t* packedPalette, int64_t, char* error, uint32_t errorSize) {
    if (Encoder_SubmitFrame(indices, packedPalette)) return true;
    if (error && errorSize) error[0] = '\0';  // the encoder knows why: finish or discard says it
    return false;
}

bool Audio(const int16_t* stereo, uint32_t frames, char* error, uint32_t errorSize) {
    if (Encoder_SubmitAudio(stereo, frames)) return true;
    if (error && errorSize) error[0] = '\0';
    return false;
}

bool Finish(char* error, uint32_t errorSize) { return Encoder_Finish(error, errorSize); }

void Discard(char* error, uint32_t errorSize) { Encoder_Discard(error, errorSize); }

const CaptureSink kFilm = {"film", CaptureSink_IsFilmPath, Check, Start, Frame, Audio, Finish, Discard};
}  // namespace

bool CaptureSink_IsFilmPath(const char* path) { return FormatOf(path) != nullptr; }

const char* CaptureSink_FilmEndings() {
    static std::string list;  // ".mp4, .mkv or .webm"
    if (list.empty()) {
        const size_t count = sizeof kFormats / sizeof kFormats[0];
        for (size_t i = 0; i < count; ++i)
            list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kFormats[i].ending;
    }
    return list.c_str();
}

const CaptureSink& CaptureSink_Film() { return kFilm; }
