// The ffmpeg process of a video capture, its two pipes and their writer threads.
#include "capture/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/steady_clock.h"
#include "base/reason.h"
#include "base/stop.h"
#include "capture/yuv.h"
#include "video/video.h"

extern char** environ;

namespace {
const uint32_t kFrameBytes = VIDEO_WIDTH * VIDEO_HEIGHT;
const uint32_t kMaxAudioFrames = 4096;
// ffmpeg taking nothing for this long is stuck (a healthy one takes a frame in well under a
// second at the largest size); after a stop request the wait is shorter, so a signal always ends.
const int64_t kStallLimitMs = 30000;
const int64_t kStallLimitStoppingMs = 3000;
// After both pipes are closed, ffmpeg has this long to write the end of the film and exit.
const int64_t kExitLimitMs = 10000;
// An ffmpeg that failed has this long to exit by itself after its inputs end.
const int64_t kFailedExitMs = 2000;
// "ffmpeg -version" answers in a few milliseconds; one that has not after this long never will.
const int64_t kCheckLimitMs = 10000;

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
    bool stalled;      // failed because ffmpeg took nothing for too long
    int fd;
    const char* what;  // "video", "sound"
    char error[256];
};

// The child, watched: its standard error is read to the end (with "-loglevel error" any line is
// a failure, and the first names it), then it is reaped. Either ends the capture at once.
struct Watch {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable exited;
    int fd;                     // ffmpeg's standard error
    bool done;                  // reaped
    int status;                 // its exit status (128 + signal when killed)
    char firstLine[512];        // what it said first, or ""
};

struct EncoderState {
    Pipe video, audio;
    Watch watch;
    pid_t pid;
    bool running;
    std::atomic<bool> broken;   // ffmpeg failed or exited: writers and Put give up at once
    EncoderSettings settings;
    std::string path, partPath;
    std::vector<uint8_t> yuv;  // the video thread's frame as ffmpeg takes it (YUV planes, or RGB words)
};
EncoderState s_enc;

bool End(bool keep, char* error, uint32_t errorSize);

int64_t NowMs() { return int64_t(SteadyClock_Ns() / 1000000); }

void WakeAll() {
    for (Pipe* pipe : {&s_enc.video, &s_enc.audio}) {
        std::lock_guard<std::mutex> lock(pipe->mutex);
        pipe->changed.notify_all();
    }
}

void MarkBroken() {
    s_enc.broken.store(true);
    WakeAll();
}

// The descriptor is non-blocking: a write takes what the pipe has room for, and the wait for
// room is bounded, so neither a dead nor a stuck ffmpeg holds this thread for good.
bool WriteAll(int fd, const uint8_t* p, size_t size) {
    int64_t lastProgress = NowMs();
    while (size > 0) {
        if (s_enc.broken.load()) {
            errno = EPIPE;
            return false;
        }
        const ssize_t n = write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
            lastProgress = NowMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const int64_t limit = Stop_IsRequested() ? kStallLimitStoppingMs : kStallLimitMs;
        if (NowMs() - lastProgress > limit) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd wait = {fd, POLLOUT, 0};
        poll(&wait, 1, 100);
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
                const uint32_t* palette = reinterpret_cast<const uint32_t*>(slot + kFrameBytes);
                const CaptureGeometry& g = s_enc.settings.geometry;
                if (s_enc.settings.preset == CAPTURE_PRESET_ARCHIVE)
                    Yuv_RgbFromIndexed(slot, VIDEO_WIDTH, VIDEO_HEIGHT, palette, g.scaleX, g.scaleY,
                                       reinterpret_cast<uint32_t*>(s_enc.yuv.data()));
                else
                    Yuv_FromIndexed(slot, VIDEO_WIDTH, VIDEO_HEIGHT, palette, g.scaleX, g.scaleY, s_enc.yuv.data());
                ok = WriteAll(pipe->fd, s_enc.yuv.data(), s_enc.yuv.size());
            } else {
                ok = WriteAll(pipe->fd, slot, pipe->sizes[index]);
            }
        }
        const int reason = errno;
        lock.lock();
        if (!ok && !pipe->failed) {
            pipe->failed = true;
            pipe->stalled = reason == ETIMEDOUT;
            if (pipe->stalled)
                std::snprintf(pipe->error, sizeof pipe->error, "ffmpeg took none of the %s for %lld s and was ended",
                              pipe->what, static_cast<long long>((Stop_IsRequested() ? kStallLimitStoppingMs : kStallLimitMs) / 1000));
            else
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
    pipe->stopping = pipe->failed = pipe->stalled = false;
    pipe->fd = fd;
    pipe->what = what;
    pipe->error[0] = '\0';
    pipe->thread = std::thread(RunPipe, pipe, video);  // throws std::system_error when none can start
}

// Waits for a free slot and fills it with the parts given; false once the pipe failed or
// ffmpeg is gone.
bool Put(Pipe* pipe, const void* a, uint32_t aBytes, const void* b, uint32_t bBytes) {
    std::unique_lock<std::mutex> lock(pipe->mutex);
    if (pipe->failed || s_enc.broken.load()) return false;
    pipe->changed.wait(lock, [pipe] { return s_enc.broken.load() || pipe->put - pipe->got < pipe->slotCount; });
    if (s_enc.broken.load()) return false;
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

// Spawns a program found on PATH, without a shell. fds[i] becomes the child's descriptor
// targets[i]; the child gets its own process group and the default signal actions. False with
// errno (ENOENT: not found).
bool Spawn(const std::vector<std::string>& args, const int* fds, const int* targets, int count, pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < count; ++i) posix_spawn_file_actions_adddup2(&actions, fds[i], targets[i]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    errno = rc;
    return rc == 0;
}

int StatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return StatusOf(status);
}

// The watcher thread: ffmpeg's messages to their end, then its exit status.
void RunWatch() {
    Watch& w = s_enc.watch;
    std::string line;
    char chunk[1024];
    for (;;) {
        const ssize_t n = read(w.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n' && chunk[i] != '\r') {
                if (line.size() < sizeof w.firstLine - 1) line += chunk[i];
                continue;
            }
            if (line.empty()) continue;
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(w.mutex);
                if (!w.firstLine[0]) {
                    std::snprintf(w.firstLine, sizeof w.firstLine, "%s", line.c_str());
                    first = true;
                }
            }
            line.clear();
            if (first) MarkBroken();
        }
    }
    close(w.fd);
    const int status = WaitFor(s_enc.pid);
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.status = status;
        w.done = true;
    }
    w.exited.notify_all();
    MarkBroken();  // nothing takes the film any more; a normal end is told apart by Encoder_Finish
}
}  // namespace

bool Encoder_Check(char* error, uint32_t errorSize) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return Reason_Fail(error, errorSize, "cannot open /dev/null: %s", std::strerror(errno));
    const int fds[3] = {null, null, null}, targets[3] = {0, 1, 2};
    pid_t pid;
    const bool spawned = Spawn({"ffmpeg", "-hide_banner", "-version"}, fds, targets, 3, &pid);
    const int spawnError = errno;
    close(null);
    if (!spawned) {
        if (spawnError == ENOENT) return Reason_Fail(error, errorSize, "needs ffmpeg, which was not found; install it or capture to a folder");
        return Reason_Fail(error, errorSize, "needs ffmpeg, which cannot be started: %s", std::strerror(spawnError));
    }
    // An ffmpeg that never answers must not hold the start, nor a signal that asks to stop.
    const int64_t start = NowMs();
    int status = -1;
    for (;;) {
        int raw = 0;
        const pid_t got = waitpid(pid, &raw, WNOHANG);
        if (got == pid) {
            status = StatusOf(raw);
            break;
        }
        if (got < 0 && errno != EINTR) break;
        const bool stopping = Stop_IsRequested();
        if (stopping || NowMs() - start > kCheckLimitMs) {
            kill(pid, SIGKILL);
            WaitFor(pid);
            if (stopping)
                return Reason_Fail(error, errorSize, "was not started: %s came while \"ffmpeg -version\" ran",
                                   Stop_SignalName(Stop_Signal()));
            return Reason_Fail(error, errorSize,
                               "needs ffmpeg, which did not answer \"ffmpeg -version\" within %lld s; repair it or "
                               "capture to a folder",
                               static_cast<long long>(kCheckLimitMs / 1000));
        }
        usleep(5000);
    }
    if (status != 0)
        return Reason_Fail(error, errorSize, "needs ffmpeg, which failed \"ffmpeg -version\" (exit status %d); repair it or capture to a folder", status);
    return true;
}

int32_t Encoder_ArchiveSlices(int32_t width, int32_t height) {
    // FFV1 refuses a slice larger than about 5 million RGB pixels: 4 slices up to -scale 17,
    // then the next count it lays out (6, 9, …) that keeps each slice below that.
    const int64_t pixels = int64_t(width) * height, largestSlice = 4800000;
    for (const int32_t slices : {4, 6, 9, 12, 16, 20, 25, 30})
        if ((pixels + slices - 1) / slices <= largestSlice) return slices;
    return 30;
}

namespace {
// ffmpeg's arguments for a film: the raw input as it comes, the one resample and the bands
// where the picture is fitted, the pixels' shape, then the codecs of the preset.
std::vector<std::string> FfmpegArguments(const EncoderSettings& e, const std::string& output) {
    const CaptureGeometry& g = e.geometry;
    const bool rgb = e.preset == CAPTURE_PRESET_ARCHIVE;
    const int32_t width = VIDEO_WIDTH * g.scaleX, height = VIDEO_HEIGHT * g.scaleY;
    const std::string rate = std::to_string(e.rate);
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pix_fmt", rgb ? "bgr0" : "yuv420p", "-s", std::to_string(width) + "x" + std::to_string(height),
        "-framerate", rate, "-probesize", "32", "-analyzeduration", "0", "-thread_queue_size", "16", "-i", "pipe:0",
        "-f", "s16le", "-ar", "44100", "-ac", "2", "-probesize", "32", "-analyzeduration", "0",
        "-thread_queue_size", "1024", "-i", "pipe:3",
        "-map", "0:v", "-map", "1:a"};
    std::string filter;
    if (g.pictureWidth != width || g.pictureHeight != height)
        filter += "scale=" + std::to_string(g.pictureWidth) + ":" + std::to_string(g.pictureHeight) + ":flags=lanczos,";
    if (g.filmWidth != g.pictureWidth || g.filmHeight != g.pictureHeight)
        filter += "pad=" + std::to_string(g.filmWidth) + ":" + std::to_string(g.filmHeight) + ":" + std::to_string(g.x) +
                  ":" + std::to_string(g.y) + ":black,";
    filter += "setsar=" + std::to_string(g.sarNum) + "/" + std::to_string(g.sarDen);
    args.insert(args.end(), {"-vf", filter});
    if (e.preset == CAPTURE_PRESET_ARCHIVE) {
        // Lossless both: every frame exactly the colours shown, each one a key frame.
        args.insert(args.end(), {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slices",
                                 std::to_string(Encoder_ArchiveSlices(g.filmWidth, g.filmHeight)), "-slicecrc", "1",
                                 "-pix_fmt", "bgr0", "-c:a", "flac", "-f", "matroska", output});
        return args;
    }
    if (e.preset == CAPTURE_PRESET_UPLOAD)
        // A site re-encodes what it gets: enough quality that its encode starts from a clean picture.
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-profile:v", "high", "-crf", "12",
                                 "-c:a", "aac", "-b:a", "320k", "-movflags", "+faststart"});
    else
        for (const char* const* codec = e.codecs; codec && *codec; ++codec) args.push_back(*codec);
    // The planes are made with the BT.709 matrix in limited range: say so, or players guess.
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                             "-color_trc", "bt709", "-color_range", "tv", "-f", e.muxer, output});
    return args;
}
}  // namespace

bool Encoder_Start(const EncoderSettings& settings, char* error, uint32_t errorSize) {
    if (s_enc.running) return Reason_Fail(error, errorSize, "the encoder is already running");
    s_enc.settings = settings;
    s_enc.path = settings.path;
    s_enc.partPath = s_enc.path + ".part";
    s_enc.broken.store(false);
    const CaptureGeometry& g = settings.geometry;
    const uint64_t frameBytes = settings.preset == CAPTURE_PRESET_ARCHIVE
                                    ? uint64_t(VIDEO_WIDTH) * g.scaleX * VIDEO_HEIGHT * g.scaleY * 4
                                    : Yuv_FrameBytes(VIDEO_WIDTH, VIDEO_HEIGHT, g.scaleX, g.scaleY);
    s_enc.yuv.assign(size_t(frameBytes), 0);
    const std::vector<std::string> args = FfmpegArguments(settings, s_enc.partPath);

    signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg is a write error to report, not the end of vorn
    int video[2], audio[2], messages[2];
    if (pipe2(video, O_CLOEXEC) != 0) return Reason_Fail(error, errorSize, "cannot make a pipe: %s", std::strerror(errno));
    if (pipe2(audio, O_CLOEXEC) != 0) {
        close(video[0]);
        close(video[1]);
        return Reason_Fail(error, errorSize, "cannot make a pipe: %s", std::strerror(errno));
    }
    if (pipe2(messages, O_CLOEXEC) != 0) {
        for (int fd : {video[0], video[1], audio[0], audio[1]}) close(fd);
        return Reason_Fail(error, errorSize, "cannot make a pipe: %s", std::strerror(errno));
    }
#ifdef F_SETPIPE_SZ
    fcntl(video[1], F_SETPIPE_SZ, 1 << 20);  // fewer, larger writes; a smaller pipe works as well
#endif
    fcntl(video[1], F_SETFL, fcntl(video[1], F_GETFL) | O_NONBLOCK);
    fcntl(audio[1], F_SETFL, fcntl(audio[1], F_GETFL) | O_NONBLOCK);
    const int fds[3] = {video[0], audio[0], messages[1]}, targets[3] = {0, 3, 2};
    const bool spawned = Spawn(args, fds, targets, 3, &s_enc.pid);
    const int spawnError = errno;
    close(video[0]);
    close(audio[0]);
    close(messages[1]);
    if (!spawned) {
        for (int fd : {video[1], audio[1], messages[0]}) close(fd);
        return Reason_Fail(error, errorSize, "cannot start ffmpeg: %s", std::strerror(spawnError));
    }
    s_enc.running = true;
    s_enc.watch.fd = messages[0];
    s_enc.watch.done = false;
    s_enc.watch.status = 0;
    s_enc.watch.firstLine[0] = '\0';
    // ffmpeg opens its inputs one after the other, reading a little of each, before it reads
    // them side by side: the rings hold enough (frames are small while palettised) that the
    // sound can run ahead of the picture meanwhile, and the other way round.
    try {
        s_enc.watch.thread = std::thread(RunWatch);
        StartPipe(&s_enc.video, "video", video[1], kFrameBytes + 1024, 64, true);
        video[1] = -1;
        StartPipe(&s_enc.audio, "sound", audio[1], kMaxAudioFrames * 4, 256, false);
    } catch (const std::system_error& e) {
        // What started is ended and ffmpeg with it: its inputs closed, it is killed and reaped.
        if (!s_enc.audio.thread.joinable()) close(audio[1]);
        if (video[1] >= 0) close(video[1]);
        if (!s_enc.watch.thread.joinable()) {
            close(messages[0]);
            kill(s_enc.pid, SIGKILL);
            WaitFor(s_enc.pid);
            s_enc.running = false;
        } else {
            End(false, nullptr, 0);
        }
        std::remove(s_enc.partPath.c_str());
        return Reason_Fail(error, errorSize, "cannot start a thread for ffmpeg's pipes: %s", e.what());
    }
    return true;
}

bool Encoder_SubmitFrame(const uint8_t* indices, const uint32_t* packedPalette) {
    return s_enc.running && Put(&s_enc.video, indices, kFrameBytes, packedPalette, 1024);
}

bool Encoder_SubmitAudio(const int16_t* stereo, uint32_t frames) {
    if (!s_enc.running || frames > kMaxAudioFrames) return false;
    return Put(&s_enc.audio, stereo, frames * 4, nullptr, 0);
}

namespace {
// Both pipes closed, then ffmpeg waited for (KEEP: the film's end written within the limit) or
// ended at once, and reaped. True when the film is whole in PATH.part; false plus the reason
// (none when it was ended here and had nothing to say).
bool End(bool keep, char* error, uint32_t errorSize) {
    if (error && errorSize) error[0] = '\0';
    if (!s_enc.running) return Reason_Fail(error, errorSize, "the encoder is not running");
    const bool endedEarly = s_enc.broken.load();  // ffmpeg failed or left while it still had film to take
    bool pipeFailed = false;                      // a pipe it closed, seen before its exit
    for (Pipe* pipe : {&s_enc.video, &s_enc.audio}) {
        std::lock_guard<std::mutex> lock(pipe->mutex);
        pipeFailed = pipeFailed || pipe->failed;
    }
    if (!keep) MarkBroken();                      // the writers drop what they hold
    StopPipe(&s_enc.video);
    StopPipe(&s_enc.audio);
    // Both inputs have ended: a healthy ffmpeg writes the end of the film and exits. One that
    // does not within the limit is ended.
    Watch& w = s_enc.watch;
    const bool stalled = s_enc.video.stalled || s_enc.audio.stalled;  // known stuck: no more waiting
    bool killed = false, exitedByItself = false;
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        // Discarded, a healthy ffmpeg is ended at once; one that failed first has a moment to
        // exit, so that what it said or its status is the reason given.
        const int64_t limit = stalled ? 0 : keep ? kExitLimitMs : endedEarly || pipeFailed ? kFailedExitMs : 0;
        exitedByItself = w.exited.wait_for(lock, std::chrono::milliseconds(limit), [&w] { return w.done; });
        if (!exitedByItself) {
            kill(s_enc.pid, SIGKILL);
            killed = true;
        }
    }
    w.thread.join();
    s_enc.running = false;
    s_enc.yuv.clear();
    s_enc.yuv.shrink_to_fit();
    const char* part = s_enc.partPath.c_str();
    if (w.firstLine[0]) return Reason_Fail(error, errorSize, "ffmpeg failed writing '%s': %s", part, w.firstLine);
    if (stalled)
        return Reason_Fail(error, errorSize, "%s writing '%s'", s_enc.video.stalled ? s_enc.video.error : s_enc.audio.error,
                           part);
    if (killed && keep)
        return Reason_Fail(error, errorSize, "ffmpeg did not end within %lld s of the film's end writing '%s'",
                           static_cast<long long>(kExitLimitMs / 1000), part);
    if (exitedByItself && w.status != 0)
        return Reason_Fail(error, errorSize, "ffmpeg ended with exit status %d writing '%s'", w.status, part);
    if (endedEarly || pipeFailed || (keep && (s_enc.video.failed || s_enc.audio.failed)))
        return Reason_Fail(error, errorSize, "ffmpeg ended before the film was whole writing '%s'", part);
    return keep;
}
}  // namespace

bool Encoder_Finish(char* error, uint32_t errorSize) {
    bool ok = End(true, error, errorSize);
    if (ok && std::rename(s_enc.partPath.c_str(), s_enc.path.c_str()) != 0)
        ok = Reason_Fail(error, errorSize, "cannot rename '%s' to '%s': %s", s_enc.partPath.c_str(), s_enc.path.c_str(),
                         std::strerror(errno));
    if (!ok) std::remove(s_enc.partPath.c_str());
    return ok;
}

void Encoder_Discard(char* error, uint32_t errorSize) {
    const bool wasRunning = s_enc.running;
    End(false, error, errorSize);
    if (wasRunning) std::remove(s_enc.partPath.c_str());
}
