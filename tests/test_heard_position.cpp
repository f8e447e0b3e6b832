// The heard position against a real sound server: the audio layer plays, through SDL, a module
// of sharp clicks at known rows into a sound server; the server's monitor of that output is
// recorded with its own timing (the time at which each recorded sample was played), and the
// moment each click was heard is compared with the moment the layer first reported its row.
//
// tests/heard_position.sh starts a private PulseAudio with a null sink and runs this; without
// a server (PULSE_SERVER unset) or without libpulse at build time it skips with a line saying so.
// A run is skipped only for what lies outside the program (the server cannot be recorded, the
// machine was too busy to judge the timing); output that is not the module's clicks fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content/xm_writer.h"
#include "music/audio.h"
#include "music/audio_backend.h"

#ifdef VORN_HAVE_PULSE
#include <pulse/pulseaudio.h>
#endif

namespace {

// 64 rows of 5292 frames (speed 6, 125 BPM); a click of a 2 kHz square burst, 2 ms long,
// on every other row from row 2 on. Row r begins at frame r × 5292.
const uint32_t kRowFrames = 5292;
// For a second or so after the monitor starts delivering, its timing is off by up to 0.4 s,
// then it holds within a millisecond or two: a report counts when it is within this of the
// timing of the recording's second half.
const double kSettledNs = 10e6;
const uint16_t kRows = 64;

std::vector<uint8_t> ClickModule() {
    XmModule m = Xm_NewModule("clicks", 2, 6, 125);
    Xm_AddPattern(&m, kRows);
    m.orders = {0};
    XmSample* click = Xm_AddSample(Xm_GetInstrument(&m, Xm_AddInstrument(&m, "click")), "click");
    for (int i = 0; i < 88; ++i) click->data.push_back(int16_t((i / 11) % 2 ? -24000 : 24000));
    for (int i = 0; i < 64; ++i) click->data.push_back(0);
    Xm_TuneSample(click, 44100.0, Xm_NoteFrequency(XM_NOTE_C4));  // C-4 plays it at 44100 Hz
    for (uint16_t row = 2; row < kRows; row += 2)
        *Xm_GetCell(&m, 0, row, 0) = XmCell{XM_NOTE_C4, 1, XM_VOLUME_SET + 64, 0, 0};
    std::vector<uint8_t> bytes;
    char error[256];
    EXPECT_TRUE(Xm_Write(m, &bytes, error, sizeof error)) << error;
    return bytes;
}

double SteadyNs() {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

#ifdef VORN_HAVE_PULSE
// Records a source of the server (the sink's monitor) and notes, after each read, when the
// next sample to be read was played: now minus the stream's latency, which for a monitor is
// negative while the sink has not yet played what it already handed over.
struct Recorder {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::mutex lock;
    std::vector<int16_t> left;
    struct Stamp {
        size_t frame;     // frames read before it
        double offsetNs;  // the time at which frame 0 was played, as this read tells it
        double arrivalNs; // the time at which frame 0 would have arrived, had it come as this read did
    };
    std::vector<Stamp> stamps;
    double bufferLatencyUs = -1;        // of the stream playing into the sink: queued in the server
    double sinkLatencyUs = -1;          // and in the sink
    std::string error;

    static void OnContext(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Recorder*>(self)->loop, 0);
    }
    static void OnStreamState(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Recorder*>(self)->loop, 0);
    }
    static void OnRead(pa_stream* s, size_t, void* self) {
        Recorder* r = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> guard(r->lock);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            const int16_t* frames = static_cast<const int16_t*>(data);
            for (size_t i = 0; i < bytes / 4; ++i) r->left.push_back(frames ? frames[i * 2] : 0);  // null: a hole
            pa_stream_drop(s);
        }
        const double nowNs = SteadyNs();
        const double frame0Ns = nowNs - double(r->left.size()) * 1e9 / 44100.0;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0)
            r->stamps.push_back({r->left.size(), frame0Ns + (negative ? 1.0 : -1.0) * double(latency) * 1000.0, frame0Ns});
    }
    static void OnSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        Recorder* r = static_cast<Recorder*>(self);
        if (eol == 0 && info) {
            r->bufferLatencyUs = double(info->buffer_usec);
            r->sinkLatencyUs = double(info->sink_usec);
        }
        if (eol) pa_threaded_mainloop_signal(r->loop, 0);
    }

    bool Start() {
        loop = pa_threaded_mainloop_new();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "vorn heard-position probe");
        pa_context_set_state_callback(context, OnContext, this);
        pa_threaded_mainloop_lock(loop);
        pa_threaded_mainloop_start(loop);
        bool ok = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        while (ok) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) ok = false;
            else pa_threaded_mainloop_wait(loop);
        }
        if (ok) {
            const pa_sample_spec spec = {PA_SAMPLE_S16LE, 44100, 2};
            stream = pa_stream_new(context, "monitor", &spec, nullptr);
            pa_stream_set_state_callback(stream, OnStreamState, this);
            pa_stream_set_read_callback(stream, OnRead, this);
            pa_buffer_attr attr;
            attr.maxlength = uint32_t(-1);
            attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
            attr.fragsize = 128 * 4;  // small reads: many timing samples
            const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                 PA_STREAM_ADJUST_LATENCY);
            ok = pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &attr, flags) >= 0;
            while (ok) {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                if (state == PA_STREAM_READY) break;
                if (!PA_STREAM_IS_GOOD(state)) ok = false;
                else pa_threaded_mainloop_wait(loop);
            }
        }
        if (!ok) error = pa_strerror(pa_context_errno(context));
        pa_threaded_mainloop_unlock(loop);
        return ok;
    }
    void QueryServerLatency() {
        pa_threaded_mainloop_lock(loop);
        pa_operation* op = pa_context_get_sink_input_info_list(context, OnSinkInput, this);
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop);
    }
    void Stop() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
};
#endif

// Frames at which a click begins: the first frame above threshold after a stretch of silence.
std::vector<size_t> Onsets(const std::vector<int16_t>& samples, int threshold) {
    std::vector<size_t> onsets;
    size_t quiet = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int level = std::abs(int(samples[i]));
        if (level >= threshold && quiet >= 2000) onsets.push_back(i);
        quiet = level < threshold ? quiet + 1 : 0;
    }
    return onsets;
}

#ifdef VORN_HAVE_PULSE
struct Measured {
    std::string glitch;       // why this run cannot be judged ("" when it can)
    bool fault;               // the glitch is the program's: what it played is wrong
    double medianMs, minMs, maxMs, worstMs;  // reported minus heard, per click
    double serverLatencyMs;   // the server's own: the stream's queue and the sink
    double spreadMs;          // of the server's timing near a click
    size_t judged;            // clicks judged
};
const size_t kMinJudged = 12;  // of the 31
const double kLatePollNs = 2e6;  // the row changed within this before it was seen

// One run of the click module through output (null: the layer's own choice of device).
Measured Measure(const AudioBackend* output) {
    Measured m{};
    // The output runs (silence) before the recording starts, and both run a while before the
    // song does: the sink settles its latency, and the server's timing with it, once it plays.
    Audio_Free();
    if (output) Audio_SetBackendForTest(output);
    if (!Audio_Init(-1, 44100, 0)) {
        m.glitch = std::string("no output: ") + Audio_GetError();
        m.fault = true;
        return m;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Recorder recorder;
    if (!recorder.Start()) {
        m.glitch = "cannot record the server's monitor: " + recorder.error;
        Audio_Free();
        return m;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::vector<uint8_t> module = ClickModule();
    const uint32_t handle = Audio_MusicLoad(module.data(), uint32_t(module.size()), AUDIO_MUSIC_RAMPS, 1);
    Audio_ChannelPlay(handle, false);
    // When each row was first reported, polled as a frame loop would but far more often. A
    // row first seen by a poll that came late (the busy machine kept this thread waiting) is
    // not judged: when it changed is not known closely enough.
    std::vector<double> reportedNs(kRows, -1.0);
    bool queried = false;
    const double start = SteadyNs();
    double previousPoll = start;
    while (!Audio_SongEnded() && SteadyNs() - start < 30e9) {
        const uint64_t position = Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER);
        const double poll = SteadyNs();
        const uint16_t row = uint16_t(position >> 16);
        if ((position & 0xFFFF) == 0 && row < kRows && reportedNs[row] == -1.0)
            reportedNs[row] = poll - previousPoll <= kLatePollNs ? (poll + previousPoll) / 2 : -2.0;
        previousPoll = poll;
        if (!queried && row == kRows / 2) {
            recorder.QueryServerLatency();
            queried = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.Stop();
    Audio_Free();
    m.serverLatencyMs = (recorder.bufferLatencyUs + recorder.sinkLatencyUs) / 1000.0;

    int peak = 0;
    for (int16_t v : recorder.left) peak = std::max(peak, std::abs(int(v)));
    const std::vector<size_t> onsets = Onsets(recorder.left, peak / 20);
    if (onsets.size() != size_t(kRows / 2 - 1)) {
        // Load delays clicks, it does not remove them: a count that differs is what was played.
        m.glitch = "recorded " + std::to_string(onsets.size()) + " clicks, not " + std::to_string(kRows / 2 - 1);
        m.fault = true;
        return m;
    }
    // The module's own spacing shows in the recording (clicks exactly two rows apart); where
    // it does not, a busy machine made the server skip there, and the clicks beside the skip
    // are not judged. Skips are now and then; most clicks out of step are the output's own
    // fault (samples lost or added).
    auto spaced = [&](size_t k) { return std::fabs(double(onsets[k] - onsets[k - 1]) - 2.0 * kRowFrames) <= 2.0; };
    size_t outOfStep = 0;
    for (size_t k = 1; k < onsets.size(); ++k) outOfStep += spaced(k) ? 0 : 1;
    if (outOfStep * 2 > onsets.size() - 1) {
        m.glitch = std::to_string(outOfStep) + " of " + std::to_string(onsets.size() - 1) +
                   " clicks are not two rows after the one before: the output loses or adds samples";
        m.fault = true;
        return m;
    }
    std::vector<double> late;
    for (size_t i = recorder.stamps.size() / 2; i < recorder.stamps.size(); ++i)
        late.push_back(recorder.stamps[i].offsetNs);
    if (late.empty()) {
        m.glitch = "no timing from the server";
        return m;
    }
    std::sort(late.begin(), late.end());
    const double settledNs = late[late.size() / 2];
    std::vector<double> errorsMs;
    int skipped = 0, latePolls = 0, unsettled = 0;
    for (size_t k = 0; k < onsets.size(); ++k) {
        const uint16_t row = uint16_t(2 + 2 * k);
        if ((k > 0 && !spaced(k)) || (k + 1 < onsets.size() && !spaced(k + 1))) {
            ++skipped;
            continue;
        }
        if (reportedNs[row] < 0) {
            ++latePolls;
            continue;
        }
        // When the click was played: the server's timing of the reads within 0.25 s of it.
        std::vector<double> near;
        for (const Recorder::Stamp& stamp : recorder.stamps)
            if (std::fabs(stamp.offsetNs - settledNs) < kSettledNs && stamp.frame + 11025 > onsets[k] &&
                stamp.frame < onsets[k] + 11025)
                near.push_back(stamp.offsetNs);
        if (near.size() < 10) {
            ++unsettled;
            continue;
        }
        std::sort(near.begin(), near.end());
        m.spreadMs = std::max(m.spreadMs, (near[near.size() * 9 / 10] - near[near.size() / 10]) / 1e6);
        const double heardNs = near[near.size() / 2] + double(onsets[k]) * 1e9 / 44100.0;
        errorsMs.push_back((reportedNs[row] - heardNs) / 1e6);  // > 0: reported after it was heard
    }
    m.judged = errorsMs.size();
    if (m.judged < kMinJudged) {
        m.glitch = "only " + std::to_string(m.judged) + " clicks could be judged (" + std::to_string(skipped) +
                   " beside a skip of the server, " + std::to_string(latePolls) + " seen by a late poll, " +
                   std::to_string(unsettled) + " without settled timing)";
        return m;
    }
    std::sort(errorsMs.begin(), errorsMs.end());
    m.medianMs = errorsMs[errorsMs.size() / 2];
    m.minMs = errorsMs.front();
    m.maxMs = errorsMs.back();
    m.worstMs = std::max(std::fabs(m.minMs), std::fabs(m.maxMs));
    return m;
}

// Up to three runs, each printed: a busy shared machine makes the server skip or stall now and
// then, so the first run that can be judged and meets `good` counts, else the last judged one.
// False when none could be judged; a run that shows the program at fault ends the trials and
// is handed back as it is (its glitch set, fault true).
bool MeasureBest(const AudioBackend* output, const char* name, bool (*good)(const Measured&), Measured* m) {
    bool judged = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const Measured run = Measure(output);
        if (run.fault) {
            std::printf("[ heard    ] %s, run %d is wrong: %s\n", name, attempt, run.glitch.c_str());
            *m = run;
            return true;
        }
        if (run.glitch.empty()) {
            *m = run;
            judged = true;
            std::printf("[ heard    ] %s: %zu of %d clicks judged, reported minus heard: median %+.2f ms, min %+.2f, max %+.2f; "
                        "the server's latency %.2f ms (stream queue and sink); its timing spread %.2f ms\n",
                        name, m->judged, kRows / 2 - 1, m->medianMs, m->minMs, m->maxMs, m->serverLatencyMs, m->spreadMs);
            if (good(*m)) return true;
        } else {
            std::printf("[ heard    ] %s, run %d cannot be judged: %s\n", name, attempt, run.glitch.c_str());
        }
    }
    return judged;
}

bool NativeGood(const Measured& m) { return m.worstMs <= 5.0; }
bool SdlGood(const Measured& m) { return m.maxMs <= 5.0 && m.medianMs >= -(m.serverLatencyMs + 5.0); }

bool HaveServer() { return std::getenv("PULSE_SERVER") != nullptr; }
#endif

// With a server, the layer plays to it natively, unless SDL_AUDIODRIVER asks SDL for another driver.
TEST(HeardPosition, TheServerIsChosenUnlessSdlIsAskedForAnotherDriver) {
#ifndef VORN_HAVE_PULSE
    GTEST_SKIP() << "built without libpulse";
#else
    if (!HaveServer()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset): tests/heard_position.sh starts one";
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    const std::string driver = saved ? saved : "";
    struct Case {
        const char* driver;  // null: unset
        const char* output;
    };
    const Case cases[] = {{nullptr, "PulseAudio"}, {"pulseaudio", "PulseAudio"}, {"dummy", "SDL"}};
    for (const Case& c : cases) {
        if (c.driver)
            setenv("SDL_AUDIODRIVER", c.driver, 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        Audio_Free();
        const bool ok = Audio_Init(-1, 44100, 0);
        const std::string output = Audio_GetOutputName();
        const auto closing = std::chrono::steady_clock::now();
        Audio_Free();
        const double closeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count();
        EXPECT_TRUE(ok) << (c.driver ? c.driver : "unset");
        EXPECT_EQ(output, c.output) << (c.driver ? c.driver : "unset");
        std::printf("[ output   ] SDL_AUDIODRIVER %s: %s, closed in %.2f ms\n", c.driver ? c.driver : "unset",
                    output.c_str(), closeMs);
    }
    if (saved)
        setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
#endif
}

// The native output asks the server for its latency: the position is the one heard, within 5 ms.
TEST(HeardPosition, NativeOutputReportsClicksWhenTheyAreHeard) {
#ifndef VORN_HAVE_PULSE
    GTEST_SKIP() << "built without libpulse: the heard position against a sound server is not measured";
#else
    if (!HaveServer()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset): tests/heard_position.sh starts one";
    Measured m;
    if (!MeasureBest(AudioPulse_GetBackend(), "PulseAudio output", NativeGood, &m))
        GTEST_SKIP() << "the machine was too busy for a clean recording in three runs";
    ASSERT_FALSE(m.fault) << m.glitch;
    RecordProperty("worst_error_us", int(m.worstMs * 1000));
    EXPECT_LE(m.worstMs, 5.0) << "the position must be the one being heard";
#endif
}

// Through SDL the server's latency is not known to the layer (SDL does not tell it): the
// position is early by about that latency, and must be within 5 ms beyond it.
TEST(HeardPosition, SdlOutputIsEarlyByNoMoreThanTheServersLatency) {
#ifndef VORN_HAVE_PULSE
    GTEST_SKIP() << "built without libpulse: the heard position against a sound server is not measured";
#else
    if (!HaveServer()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset): tests/heard_position.sh starts one";
    Measured m;
    if (!MeasureBest(AudioSdl_GetBackend(), "SDL output", SdlGood, &m))
        GTEST_SKIP() << "the machine was too busy for a clean recording in three runs";
    ASSERT_FALSE(m.fault) << m.glitch;
    EXPECT_LE(m.maxMs, 5.0) << "never late by more than 5 ms";
    EXPECT_GE(m.medianMs, -(m.serverLatencyMs + 5.0)) << "early by no more than the server's latency and 5 ms";
#endif
}

}  // namespace
