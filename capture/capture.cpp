// Capture: frames to PNG files or to ffmpeg, the music to a WAV file, all on the main thread.
#include "capture/capture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bytes.h"
#include "music/audio.h"
#include "music/music.h"
#include "quarn/quarn.h"
#include "video/png_io.h"
#include "video/video.h"

extern char** environ;

namespace {

const uint32_t kSamplesPerFrame = AUDIO_SAMPLE_RATE / 70;  // 630: one window update of sound

struct CaptureState {
    bool active;
    bool video;
    bool failed;
    int32_t scale;
    std::string path;          // the folder, or the video file
    std::string videoTemp;     // video without sound, muxed with the audio at the end
    std::string audioPath;     // audio.wav in the folder, or a temporary file beside the video
    FILE* audio;
    uint64_t audioFrames;
    pid_t encoder;
    int encoderInput;
    int64_t frames;
    bool progressOnTerminal;
    int16_t samples[kSamplesPerFrame * 2];
};
CaptureState s_capture;

// PNG encoding is nearly all of a folder capture's time, so frames are encoded on worker
// threads: the frame sink copies each frame into a free slot of a ring and goes on. Every
// frame is its own file, so the order in which they are finished does not matter.
struct PngSlot {
    std::vector<uint32_t> pixels;
    int64_t frame;
    bool full;
};
struct PngPool {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread> workers;
    std::vector<PngSlot> slots;
    std::string folder;
    int32_t width, height;
    size_t next;           // the slot the sink fills next
    size_t taken;          // frames handed to workers so far
    size_t submitted;      // frames put into the ring so far
    bool stopping;
    bool failed;
};
PngPool s_png;

void PngWorker() {
    std::vector<char> path(s_png.folder.size() + 32);
    std::unique_lock<std::mutex> lock(s_png.mutex);
    for (;;) {
        s_png.changed.wait(lock, [] { return s_png.stopping || s_png.taken < s_png.submitted; });
        if (s_png.taken == s_png.submitted) return;  // stopping, and nothing left
        PngSlot& slot = s_png.slots[s_png.taken++ % s_png.slots.size()];
        lock.unlock();
        std::snprintf(path.data(), path.size(), "%s/frame_%06lld.png", s_png.folder.c_str(),
                      static_cast<long long>(slot.frame));
        const bool ok = Png_WriteRgb(path.data(), s_png.width, s_png.height, slot.pixels.data());
        lock.lock();
        if (!ok) s_png.failed = true;
        slot.full = false;
        s_png.changed.notify_all();
    }
}

void PngPool_Start(const std::string& folder, int32_t width, int32_t height) {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = cores > 2 ? std::min(cores - 1, 8u) : 1u;
    s_png.folder = folder;
    s_png.width = width;
    s_png.height = height;
    s_png.next = s_png.taken = s_png.submitted = 0;
    s_png.stopping = s_png.failed = false;
    s_png.slots.assign(workers * 2, PngSlot{std::vector<uint32_t>(static_cast<size_t>(width) * height), 0, false});
    for (unsigned i = 0; i < workers; ++i) s_png.workers.emplace_back(PngWorker);
}

// Waits for a free slot, copies the frame into it and hands it to the workers.
bool PngPool_Submit(const uint32_t* pixels, int64_t frame) {
    std::unique_lock<std::mutex> lock(s_png.mutex);
    PngSlot& slot = s_png.slots[s_png.next];
    s_png.changed.wait(lock, [&slot] { return !slot.full; });
    lock.unlock();
    std::memcpy(slot.pixels.data(), pixels, slot.pixels.size() * sizeof(uint32_t));
    lock.lock();
    slot.frame = frame;
    slot.full = true;
    s_png.next = (s_png.next + 1) % s_png.slots.size();
    ++s_png.submitted;
    s_png.changed.notify_all();
    return !s_png.failed;
}

// Waits for every frame to be written; false if one could not be.
bool PngPool_Finish() {
    {
        std::lock_guard<std::mutex> lock(s_png.mutex);
        s_png.stopping = true;
    }
    s_png.changed.notify_all();
    for (std::thread& worker : s_png.workers) worker.join();
    s_png.workers.clear();
    s_png.slots.clear();
    return !s_png.failed;
}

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

// Runs a program without a shell, so that no part of a path is ever read as a command.
// With input, the program's standard input is a pipe whose write end is returned there.
bool Spawn(const std::vector<std::string>& args, pid_t* pid, int* input, bool quiet) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (input) {
        if (pipe(pipeFds) != 0) return false;
        fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const int rc = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        close(pipeFds[0]);
        if (rc != 0) {
            close(pipeFds[1]);
            return false;
        }
        *input = pipeFds[1];
    }
    return rc == 0;
}

bool WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Run(const std::vector<std::string>& args, bool quiet) {
    pid_t pid;
    return Spawn(args, &pid, nullptr, quiet) && WaitFor(pid);
}

void WriteLe16(FILE* f, uint16_t v) {
    uint8_t b[2];
    Bytes_WriteU16(b, v);
    std::fwrite(b, 1, 2, f);
}

void WriteLe32(FILE* f, uint32_t v) {
    uint8_t b[4];
    Bytes_WriteU32(b, v);
    std::fwrite(b, 1, 4, f);
}

void WriteWavHeader(FILE* f, uint32_t frames) {
    const uint32_t bytes = frames * 4;
    std::fwrite("RIFF", 1, 4, f);
    WriteLe32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    WriteLe32(f, 16);
    WriteLe16(f, 1);  // PCM
    WriteLe16(f, 2);
    WriteLe32(f, AUDIO_SAMPLE_RATE);
    WriteLe32(f, AUDIO_SAMPLE_RATE * 4);
    WriteLe16(f, 4);
    WriteLe16(f, 16);
    std::fwrite("data", 1, 4, f);
    WriteLe32(f, bytes);
}

bool WriteAll(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Fail(const char* what) {
    if (!s_capture.failed) std::fprintf(stderr, "\ncapture: %s\n", what);
    s_capture.failed = true;
}

void ShowProgress() {
    uint16_t order, row;
    Music_GetPosition(&order, &row);
    if (order == 0xFFFF) order = row = 0;
    std::fprintf(stderr, s_capture.progressOnTerminal ? "\rcapture: order %u row %u, %lld frames written"
                                                     : "capture: order %u row %u, %lld frames written\n",
                 order, row, static_cast<long long>(s_capture.frames));
}

void OnFrame(const uint32_t* pixels, int32_t width, int32_t height, void*) {
    if (s_capture.failed) return;
    if (s_capture.video) {
        if (!WriteAll(s_capture.encoderInput, pixels, static_cast<size_t>(width) * height * 4))
            Fail("ffmpeg stopped taking frames");
    } else {
        if (!PngPool_Submit(pixels, s_capture.frames)) Fail("could not write a frame");
    }
    // One window update of sound per frame; before the music plays this is silence.
    const uint32_t mixed = Audio_Render(s_capture.samples, kSamplesPerFrame);
    if (mixed < kSamplesPerFrame)
        std::memset(s_capture.samples + mixed * 2, 0, (kSamplesPerFrame - mixed) * 4);
    if (std::fwrite(s_capture.samples, 4, kSamplesPerFrame, s_capture.audio) != kSamplesPerFrame)
        Fail("could not write the audio");
    s_capture.audioFrames += kSamplesPerFrame;
    ++s_capture.frames;
    // On a terminal the line is redrawn twice a second of film; in a log, a line every ten.
    if (s_capture.frames % (s_capture.progressOnTerminal ? 35 : 700) == 0) ShowProgress();
}

bool StartEncoder() {
    const std::string scale = std::to_string(s_capture.scale);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", "320x200", "-r", "70",
                                     "-i", "pipe:0", "-vf",
                                     "scale=iw*" + scale + ":ih*" + scale + ":flags=neighbor"};
    if (EndsWith(s_capture.path, ".webm"))
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "24", "-b:v", "0", "-deadline", "realtime",
                                 "-cpu-used", "8", "-row-mt", "1", "-pix_fmt", "yuv420p"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p"});
    args.insert(args.end(), {"-f", "matroska", s_capture.videoTemp});
    return Spawn(args, &s_capture.encoder, &s_capture.encoderInput, false);
}

bool Mux() {
    const char* audioCodec = EndsWith(s_capture.path, ".webm") ? "libopus" : "aac";
    return Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", s_capture.videoTemp, "-i",
                s_capture.audioPath, "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", audioCodec,
                "-b:a", "192k", "-shortest", s_capture.path},
               false);
}

}  // namespace

bool Capture_IsVideoPath(const char* path) {
    const std::string p = path;
    return EndsWith(p, ".mp4") || EndsWith(p, ".mkv") || EndsWith(p, ".webm");
}

bool Capture_Begin(const char* path, int32_t scale) {
    s_capture = CaptureState{};
    s_capture.path = path;
    s_capture.scale = scale < 1 ? 1 : scale;
    s_capture.video = Capture_IsVideoPath(path);
    s_capture.progressOnTerminal = isatty(2) != 0;
    if (s_capture.path.empty()) {
        std::fprintf(stderr, "capture: no output path given\n");
        return false;
    }
    if (s_capture.video) {
        if (!Run({"ffmpeg", "-hide_banner", "-version"}, true)) {
            std::fprintf(stderr, "capture: '%s' needs ffmpeg, which was not found; install it or capture to a folder\n",
                         path);
            return false;
        }
        const std::string dir = DirectoryOf(s_capture.path);
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "capture: cannot write into '%s': not a folder\n", dir.c_str());
            return false;
        }
        if (access(dir.c_str(), W_OK) != 0) {
            std::fprintf(stderr, "capture: cannot write into '%s': %s\n", dir.c_str(), std::strerror(errno));
            return false;
        }
        s_capture.videoTemp = s_capture.path + ".video.mkv";
        s_capture.audioPath = s_capture.path + ".audio.wav";
    } else {
        if (mkdir(path, 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "capture: cannot create folder '%s': %s\n", path, std::strerror(errno));
            return false;
        }
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "capture: '%s' is not a folder\n", path);
            return false;
        }
        if (access(path, W_OK) != 0) {
            std::fprintf(stderr, "capture: cannot write into '%s': %s\n", path, std::strerror(errno));
            return false;
        }
        s_capture.audioPath = s_capture.path + "/audio.wav";
    }
    s_capture.audio = std::fopen(s_capture.audioPath.c_str(), "wb");
    if (!s_capture.audio) {
        std::fprintf(stderr, "capture: cannot create '%s': %s\n", s_capture.audioPath.c_str(), std::strerror(errno));
        return false;
    }
    WriteWavHeader(s_capture.audio, 0);  // the sizes are written when the capture ends
    if (s_capture.video) {
        std::signal(SIGPIPE, SIG_IGN);  // a dead encoder is a write error, not the end of vorn
        if (!StartEncoder()) {
            std::fprintf(stderr, "capture: could not start ffmpeg\n");
            std::fclose(s_capture.audio);
            std::remove(s_capture.audioPath.c_str());
            return false;
        }
    }
    if (!s_capture.video) PngPool_Start(s_capture.path, VIDEO_WIDTH, VIDEO_HEIGHT);
    s_capture.active = true;
    Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    Display_SetVirtualClock(true);
    Display_SetFrameSink(OnFrame, nullptr);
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

void Capture_Finish() {
    if (!s_capture.active) return;
    Display_SetFrameSink(nullptr, nullptr);
    ShowProgress();
    if (s_capture.progressOnTerminal) std::fprintf(stderr, "\n");
    std::fseek(s_capture.audio, 0, SEEK_SET);
    WriteWavHeader(s_capture.audio, static_cast<uint32_t>(s_capture.audioFrames));
    if (std::fclose(s_capture.audio) != 0) Fail("could not write the audio");
    if (!s_capture.video && !PngPool_Finish()) Fail("could not write a frame");
    if (s_capture.video) {
        close(s_capture.encoderInput);
        if (!WaitFor(s_capture.encoder)) Fail("ffmpeg failed to encode the video");
        if (!s_capture.failed && !Mux()) Fail("ffmpeg failed to add the sound to the video");
        std::remove(s_capture.videoTemp.c_str());
        std::remove(s_capture.audioPath.c_str());
        if (s_capture.failed) std::remove(s_capture.path.c_str());
    }
    if (!s_capture.failed)
        std::fprintf(stderr, "capture: %lld frames written to %s\n", static_cast<long long>(s_capture.frames),
                     s_capture.path.c_str());
    s_capture.active = false;
}
