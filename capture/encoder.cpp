// The ffmpeg process of a video capture, its two pipes and their writer threads.
#include "capture/encoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/reason.h"
#include "capture/yuv.h"
#include "video/video.h"

extern char** environ;

namespace {
const uint32_t kFrameBytes = VIDEO_WIDTH * VIDEO_HEIGHT;
const uint32_t kMaxAudioFrames = 4096;

// A ring of fixed-size slots from the main thread to one writer thread, which turns each slot
// into bytes and writes them to its pipe. After a write fails the thread keeps taking slots
// (and drops them), so the main thread is never left waiting.
struct Pipe {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    std::vector<uint8_t> slots;
    std::vector<uint32_t> sizes;
    uint32_t slotBytes, slotCount;
    uint64_t put, got;
    bool stopping, failed;
    int fd;
    const char* what;  // "video", "sound"
    char error[256];
};

struct EncoderState {
    Pipe video, audio;
    pid_t pid;
    bool running;
    int32_t scale;
    std::string path, partPath;
    std::vector<uint8_t> yuv;  // the video thread's frame at the output size
};
EncoderState s_enc;

bool WriteAll(int fd, const uint8_t* p, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

void RunPipe(Pipe* pipe, bool video) {
    std::unique_lock<std::mutex> lock(pipe->mutex);
    for (;;) {
        pipe->changed.wait(lock, [pipe] { return pipe->stopping || pipe->got < pipe->put; });
        if (pipe->got == pipe->put) break;
        const uint32_t index = uint32_t(pipe->got % pipe->slotCount);
        const uint8_t* slot = pipe->slots.data() + size_t(index) * pipe->slotBytes;
        const bool failed = pipe->failed;
        lock.unlock();
        bool ok = true;
        if (!failed) {
            if (video) {
                Yuv_FromIndexed(slot, VIDEO_WIDTH, VIDEO_HEIGHT, reinterpret_cast<const uint32_t*>(slot + kFrameBytes),
                                s_enc.scale, s_enc.yuv.data());
                ok = WriteAll(pipe->fd, s_enc.yuv.data(), s_enc.yuv.size());
            } else {
                ok = WriteAll(pipe->fd, slot, pipe->sizes[index]);
            }
        }
        const int reason = errno;
        lock.lock();
        if (!ok && !pipe->failed) {
            pipe->failed = true;
            std::snprintf(pipe->error, sizeof pipe->error, "ffmpeg stopped taking the %s: %s", pipe->what,
                          std::strerror(reason));
        }
        ++pipe->got;
        pipe->changed.notify_all();
    }
    lock.unlock();
    close(pipe->fd);  // the end of this input for ffmpeg
    pipe->fd = -1;
}

void StartPipe(Pipe* pipe, const char* what, int fd, uint32_t slotBytes, uint32_t slotCount, bool video) {
    pipe->slots.assign(size_t(slotBytes) * slotCount, 0);
    pipe->sizes.assign(slotCount, 0);
    pipe->slotBytes = slotBytes;
    pipe->slotCount = slotCount;
    pipe->put = pipe->got = 0;
    pipe->stopping = pipe->failed = false;
    pipe->fd = fd;
    pipe->what = what;
    pipe->error[0] = '\0';
    pipe->thread = std::thread(RunPipe, pipe, video);
}

// Waits for a free slot and fills it with the parts given; false once the pipe failed.
bool Put(Pipe* pipe, const void* a, uint32_t aBytes, const void* b, uint32_t bBytes) {
    std::unique_lock<std::mutex> lock(pipe->mutex);
    if (pipe->failed) return false;
    pipe->changed.wait(lock, [pipe] { return pipe->put - pipe->got < pipe->slotCount; });
    const uint32_t index = uint32_t(pipe->put % pipe->slotCount);
    lock.unlock();
    uint8_t* slot = pipe->slots.data() + size_t(index) * pipe->slotBytes;
    std::memcpy(slot, a, aBytes);
    if (bBytes) std::memcpy(slot + aBytes, b, bBytes);
    lock.lock();
    pipe->sizes[index] = aBytes + bBytes;
    ++pipe->put;
    pipe->changed.notify_all();
    return !pipe->failed;
}

void StopPipe(Pipe* pipe) {
    if (!pipe->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(pipe->mutex);
        pipe->stopping = true;
    }
    pipe->changed.notify_all();
    pipe->thread.join();
    pipe->slots.clear();
    pipe->slots.shrink_to_fit();
}

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Spawns a program found on PATH, without a shell. fds[i] becomes the child's descriptor
// targets[i]; the child gets its own process group and the default signal actions.
bool Spawn(const std::vector<std::string>& args, const int* fds, const int* targets, int count, bool quiet,
           pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < count; ++i) posix_spawn_file_actions_adddup2(&actions, fds[i], targets[i]);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
}  // namespace

const char* Encoder_MissingReason() {
    return "needs ffmpeg, which was not found; install it or capture to a folder";
}

bool Encoder_IsAvailable() {
    pid_t pid;
    return Spawn({"ffmpeg", "-hide_banner", "-version"}, nullptr, nullptr, 0, true, &pid) && WaitFor(pid) == 0;
}

bool Encoder_Start(const char* path, int32_t scale, char* error, uint32_t errorSize) {
    if (s_enc.running) return Reason_Fail(error, errorSize, "the encoder is already running");
    s_enc.path = path;
    s_enc.partPath = s_enc.path + ".part";
    s_enc.scale = scale < 1 ? 1 : scale;
    const int32_t width = VIDEO_WIDTH * s_enc.scale, height = VIDEO_HEIGHT * s_enc.scale;
    s_enc.yuv.assign(Yuv_FrameBytes(VIDEO_WIDTH, VIDEO_HEIGHT, s_enc.scale), 0);

    const bool webm = EndsWith(s_enc.path, ".webm");
    const char* container = webm ? "webm" : EndsWith(s_enc.path, ".mkv") ? "matroska" : "mp4";
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", std::to_string(width) + "x" + std::to_string(height),
        "-framerate", "70", "-probesize", "32", "-analyzeduration", "0", "-thread_queue_size", "16", "-i", "pipe:0",
        "-f", "s16le", "-ar", "44100", "-ac", "2", "-probesize", "32", "-analyzeduration", "0",
        "-thread_queue_size", "1024", "-i", "pipe:3",
        "-map", "0:v", "-map", "1:a"};
    if (webm)
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "24", "-b:v", "0", "-deadline", "realtime",
                                 "-cpu-used", "8", "-row-mt", "1", "-c:a", "libopus", "-b:a", "192k"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-c:a", "aac", "-b:a", "192k"});
    // The planes are made with the BT.709 matrix in limited range: say so, or players guess.
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                             "-color_trc", "bt709", "-color_range", "tv", "-f", container, s_enc.partPath});

    signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg is a write error to report, not the end of vorn
    int video[2], audio[2];
    if (pipe2(video, O_CLOEXEC) != 0) return Reason_Fail(error, errorSize, "cannot make a pipe: %s", std::strerror(errno));
    if (pipe2(audio, O_CLOEXEC) != 0) {
        close(video[0]);
        close(video[1]);
        return Reason_Fail(error, errorSize, "cannot make a pipe: %s", std::strerror(errno));
    }
#ifdef F_SETPIPE_SZ
    fcntl(video[1], F_SETPIPE_SZ, 1 << 20);  // fewer, larger writes; a smaller pipe works as well
#endif
    const int fds[2] = {video[0], audio[0]}, targets[2] = {0, 3};
    const bool spawned = Spawn(args, fds, targets, 2, false, &s_enc.pid);
    const int spawnError = errno;
    close(video[0]);
    close(audio[0]);
    if (!spawned) {
        close(video[1]);
        close(audio[1]);
        return Reason_Fail(error, errorSize, "cannot start ffmpeg: %s", std::strerror(spawnError));
    }
    s_enc.running = true;
    // ffmpeg opens its inputs one after the other, reading a little of each, before it reads
    // them side by side: the rings hold enough (frames are small while palettised) that the
    // sound can run ahead of the picture meanwhile, and the other way round.
    StartPipe(&s_enc.video, "video", video[1], kFrameBytes + 1024, 64, true);
    StartPipe(&s_enc.audio, "sound", audio[1], kMaxAudioFrames * 4, 256, false);
    return true;
}

bool Encoder_SubmitFrame(const uint8_t* indices, const uint32_t* packedPalette) {
    return s_enc.running && Put(&s_enc.video, indices, kFrameBytes, packedPalette, 1024);
}

bool Encoder_SubmitAudio(const int16_t* stereo, uint32_t frames) {
    if (!s_enc.running || frames > kMaxAudioFrames) return false;
    return Put(&s_enc.audio, stereo, frames * 4, nullptr, 0);
}

bool Encoder_Finish(char* error, uint32_t errorSize) {
    if (!s_enc.running) return Reason_Fail(error, errorSize, "the encoder is not running");
    StopPipe(&s_enc.video);
    StopPipe(&s_enc.audio);
    const int status = WaitFor(s_enc.pid);
    s_enc.running = false;
    s_enc.yuv.clear();
    s_enc.yuv.shrink_to_fit();
    bool ok = true;
    if (s_enc.video.failed || s_enc.audio.failed)
        ok = Reason_Fail(error, errorSize, "%s", s_enc.video.failed ? s_enc.video.error : s_enc.audio.error);
    else if (status != 0)
        ok = Reason_Fail(error, errorSize, "ffmpeg failed (exit status %d) writing '%s'", status, s_enc.partPath.c_str());
    else if (std::rename(s_enc.partPath.c_str(), s_enc.path.c_str()) != 0)
        ok = Reason_Fail(error, errorSize, "cannot rename '%s' to '%s': %s", s_enc.partPath.c_str(), s_enc.path.c_str(),
                         std::strerror(errno));
    if (!ok) std::remove(s_enc.partPath.c_str());
    return ok;
}
