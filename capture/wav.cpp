// The capture's WAV file: streamed under PATH.part, sizes filled in and renamed when whole.
#include "capture/wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/platform.h"
#include "base/reason.h"
#include "music/audio.h"

#if !defined(O_NOFOLLOW)
#define O_NOFOLLOW 0  // Windows: no symbolic links that open() follows
#endif
#if !defined(O_BINARY)
#define O_BINARY 0
#endif

namespace {
const uint32_t kHeaderBytes = 44;
// RIFF sizes are 32-bit: about 6 h 45 min of 44100 Hz stereo fit. Past that the file would lie.
const uint64_t kMaxFrames = (0xFFFFFFFFull - kHeaderBytes) / 4;

struct WavState {
    FILE* file;
    std::string path;      // the name it gets when whole
    std::string partPath;  // the name it has while written
    uint64_t frames;
    char buffer[1 << 16];
};
WavState s_wav;

void MakeHeader(uint8_t* h, uint64_t frames) {
    const uint32_t bytes = uint32_t(frames * 4);
    std::memcpy(h, "RIFF", 4);
    Bytes_WriteU32(h + 4, 36 + bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Bytes_WriteU32(h + 16, 16);
    Bytes_WriteU16(h + 20, 1);  // PCM
    Bytes_WriteU16(h + 22, 2);  // stereo
    Bytes_WriteU32(h + 24, AUDIO_SAMPLE_RATE);
    Bytes_WriteU32(h + 28, AUDIO_SAMPLE_RATE * 4);
    Bytes_WriteU16(h + 32, 4);
    Bytes_WriteU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Bytes_WriteU32(h + 40, bytes);
}

bool WriteFailed(char* error, uint32_t errorSize) {
    return Reason_Fail(error, errorSize, "cannot write '%s': %s", s_wav.partPath.c_str(),
                       std::strerror(errno ? errno : EIO));
}
}  // namespace

bool Wav_Open(const char* path, char* error, uint32_t errorSize) {
    Wav_Discard();
    s_wav.path = path;
    s_wav.partPath = s_wav.path + ".part";
    s_wav.frames = 0;
    // Made new, never through a link: a part file already there is another writer's (or a link
    // planted to be written through).
    const int fd = open(s_wav.partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_BINARY, 0666);
    s_wav.file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!s_wav.file) {
        const int why = errno;
        if (fd >= 0) {
            close(fd);
            std::remove(s_wav.partPath.c_str());
        }
        return Reason_Fail(error, errorSize, "cannot create '%s': %s", s_wav.partPath.c_str(), std::strerror(why));
    }
    std::setvbuf(s_wav.file, s_wav.buffer, _IOFBF, sizeof s_wav.buffer);
    uint8_t header[kHeaderBytes];
    MakeHeader(header, 0);  // the sizes are written when the file is whole
    errno = 0;
    if (std::fwrite(header, 1, kHeaderBytes, s_wav.file) != kHeaderBytes) {
        WriteFailed(error, errorSize);
        Wav_Discard();
        return false;
    }
    return true;
}

bool Wav_Write(const int16_t* stereo, uint32_t frames, char* error, uint32_t errorSize) {
    if (!s_wav.file) return Reason_Fail(error, errorSize, "no WAV file is open");
    if (s_wav.frames + frames > kMaxFrames)
        return Reason_Fail(error, errorSize, "'%s' would pass the 4 GB limit of a WAV file", s_wav.path.c_str());
    errno = 0;
    if (std::fwrite(stereo, 4, frames, s_wav.file) != frames) return WriteFailed(error, errorSize);
    s_wav.frames += frames;
    return true;
}

bool Wav_Close(char* error, uint32_t errorSize) {
    if (!s_wav.file) return Reason_Fail(error, errorSize, "no WAV file is open");
    uint8_t header[kHeaderBytes];
    MakeHeader(header, s_wav.frames);
    errno = 0;
    bool ok = std::fflush(s_wav.file) == 0 && std::fseek(s_wav.file, 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, kHeaderBytes, s_wav.file) == kHeaderBytes && std::fflush(s_wav.file) == 0;
    if (!ok) WriteFailed(error, errorSize);
    errno = 0;
    if (std::fclose(s_wav.file) != 0 && ok) ok = WriteFailed(error, errorSize);
    s_wav.file = nullptr;
    if (ok && !Platform_Replace(s_wav.partPath.c_str(), s_wav.path.c_str()))
        ok = Reason_Fail(error, errorSize, "cannot rename '%s' to '%s': %s", s_wav.partPath.c_str(),
                         s_wav.path.c_str(), std::strerror(errno));
    if (!ok) std::remove(s_wav.partPath.c_str());
    return ok;
}

void Wav_Discard() {
    if (!s_wav.file) return;
    std::fclose(s_wav.file);
    s_wav.file = nullptr;
    std::remove(s_wav.partPath.c_str());
}

uint64_t Wav_FramesWritten() { return s_wav.frames; }
