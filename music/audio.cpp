// The audio layer: the module (libopenmpt), the mixing, and the record of where each row
// began, from which the position being heard is read. The outputs are behind
// music/audio_backend.h; which one plays is chosen once, in Audio_Init.
//
// libopenmpt reports the order and row of the last frame it rendered, so the mixer renders in
// small chunks and notes, after each, whether the row changed; the row then began within that
// chunk, and the chunk's first sample is recorded (at most kChunkFrames early, 0.7 ms). At the
// song's end libopenmpt's position jumps back to the restart order; the record keeps the last
// row heard instead.
#include "music/audio.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/steady_clock.h"
#include "music/audio_backend.h"

namespace {
const uint32_t kChunkFrames = 32;
const uint32_t kRowRecordSize = 256;  // far more rows than a device buffer can span
const uint64_t kNoPosition = ~uint64_t(0);
const uint32_t kOrderCapacity = 256;  // an XM order list holds at most 256 entries

struct RowStart {
    uint64_t sample;       // output sample (from the start of play) at which the row began
    uint16_t order;
    uint16_t row;
    uint32_t length;       // samples the row lasts by the speed and tempo it began with (0: unknown)
};

struct TimedRow {
    uint64_t sample;
    uint16_t order;
    uint16_t row;
    bool operator<(const TimedRow& other) const { return sample < other.sample; }
};

struct AudioState {
    // Set-up (main thread only).
    uint32_t versionForTest;
    AudioOutput output;
    bool deviceSilent;
    const AudioBackend* testBackend;
    bool initialised;
    uint32_t bufferFrames;         // what the device holds after a callback: the latency estimate
    char error[256];               // why the last set-up failed
    uint32_t lastHandle;
    double songLength;

    // The module; guarded by s_moduleLock (libopenmpt's module is not thread-safe).
    openmpt_module* module;
    uint32_t handle;
    // The manual output mixes one chunk ahead of what it hands out, so that a row beginning
    // exactly where the caller's block ends is known before that block's picture is drawn.
    float ahead[kChunkFrames * 2];
    uint32_t aheadCount;           // frames in ahead, handed out first by the next mix

    // Shared with the mixing thread; guarded by s_positionLock, held only for a few loads and stores.
    const AudioBackend* backend;   // the output in use, or null; set before it opens
    uint32_t volume;               // 0 … 10000
    bool playing;
    bool paused;                   // playing, but mixing silence that still counts as output
    bool ended;                    // rendering reached the song's end
    uint64_t endSample;            // output sample at which the song ended
    uint64_t handed;               // output samples handed out since play began
    uint64_t jumpSample;           // output sample at which the latest jump begins (0: none)
    uint64_t heldFrom;             // paused: the first sample of the silence (or of a jump made meanwhile),
                                   // where the position heard stands until play goes on
    uint64_t callbackNs;           // clock as the latest device callback began (when it told its queue)
    uint32_t queuedFrames;         // what the output still had to play before that callback's sound
    uint64_t heardLatest;          // the latest sample told as heard, and the clock then: as time goes
    uint64_t heardLatestNs;        // on, what is heard never goes back
    RowStart rows[kRowRecordSize];
    uint32_t rowCount;             // entries recorded, up to kRowRecordSize
    uint32_t rowNewest;            // index of the newest entry

    uint32_t flags;                // of the load, for a replacement
    // Rows of each order of the module, read at load (main thread only).
    uint16_t orderRows[kOrderCapacity];
    uint32_t orderCount;
    // When each row begins in play order, output samples from the song's start (main thread only):
    // every row of every order, by time; rows the song never reaches are left out.
    std::vector<TimedRow> timedRows;
    std::vector<uint64_t> rowIndex;  // order << 48 | row << 32 | index into timedRows, ascending
};
AudioState DefaultState();
AudioState s_audio = DefaultState();
std::mutex s_moduleLock;
std::mutex s_positionLock;

// The sound devices, in the order they are tried (one not built in is null); a native output
// of another platform goes before SDL here.
#ifdef __EMSCRIPTEN__
const AudioBackend* (*const kDevices[])() = {AudioWeb_GetBackend, AudioSdl_GetBackend};
#else
const AudioBackend* (*const kDevices[])() = {AudioPulse_GetBackend, AudioSdl_GetBackend};
#endif

// Under s_positionLock: the clock the output plays by.
uint64_t Now() { return s_audio.backend && s_audio.backend->now ? s_audio.backend->now() : SteadyClock_Ns(); }

AudioState DefaultState() {
    AudioState state{};
    state.output = AUDIO_OUTPUT_DEVICE;
    state.volume = 10000;
    return state;
}

// An output with no thread of its own pulls here, before the position is read.
void PollOutput() {
    if (s_audio.initialised && s_audio.backend->poll) s_audio.backend->poll();
}

void SetBackend(const AudioBackend* backend) {
    std::lock_guard<std::mutex> guard(s_positionLock);
    s_audio.backend = backend;
}

// Opens the output asked for; false, with the reason in s_audio.error, when there is none.
bool OpenOutput() {
    s_audio.error[0] = '\0';
    const AudioBackend* chosen = s_audio.testBackend;
    if (!chosen && s_audio.output == AUDIO_OUTPUT_MANUAL) chosen = AudioManual_GetBackend();
    if (!chosen && s_audio.deviceSilent) chosen = AudioSilent_GetBackend();
    if (chosen) {
        SetBackend(chosen);
        if (chosen->open(AUDIO_SAMPLE_RATE, &s_audio.bufferFrames, s_audio.error, sizeof s_audio.error)) return true;
    } else {
        for (const AudioBackend* (*device)() : kDevices) {
            if (!device()) continue;
            SetBackend(device());
            if (device()->open(AUDIO_SAMPLE_RATE, &s_audio.bufferFrames, s_audio.error, sizeof s_audio.error))
                return true;
        }
    }
    SetBackend(nullptr);
    s_audio.bufferFrames = 0;
    if (s_audio.error[0] == '\0') std::snprintf(s_audio.error, sizeof s_audio.error, "no sound device");
    return false;
}

// Under s_moduleLock: the samples of one row at the module's current speed and tempo (XM's
// rule: a tick lasts 2.5 / tempo seconds); 0 when the module does not say.
uint32_t RowLength(openmpt_module* module) {
    const int32_t speed = openmpt_module_get_current_speed(module);
    const int32_t tempo = openmpt_module_get_current_tempo(module);
    if (speed <= 0 || tempo <= 0) return 0;
    return uint32_t(uint64_t(speed) * AUDIO_SAMPLE_RATE * 5 / (2 * uint64_t(tempo)));
}

// Under s_positionLock.
void RecordRow(uint64_t sample, uint16_t order, uint16_t row, uint32_t length) {
    s_audio.rowNewest = s_audio.rowCount == 0 ? 0 : (s_audio.rowNewest + 1) % kRowRecordSize;
    s_audio.rows[s_audio.rowNewest] = RowStart{sample, order, row, length};
    if (s_audio.rowCount < kRowRecordSize) ++s_audio.rowCount;
}

// Under s_positionLock: the newest row that began at or before sample (the oldest kept if
// all began later).
const RowStart& RowAt(uint64_t sample) {
    uint32_t index = s_audio.rowNewest;
    for (uint32_t i = 0; i + 1 < s_audio.rowCount; ++i) {
        if (s_audio.rows[index].sample <= sample) break;
        index = (index + kRowRecordSize - 1) % kRowRecordSize;
    }
    return s_audio.rows[index];
}

// Under s_positionLock: the output sample being heard now.
uint64_t HeardSample() {
    if (!s_audio.backend || s_audio.backend->callerMixes) return s_audio.handed;
    // After a callback returns the device holds that buffer (behind what it had queued), and
    // plays into it as time goes by.
    const uint64_t buffer = uint64_t(s_audio.bufferFrames) + s_audio.queuedFrames;
    const uint64_t now = Now();
    const uint64_t bufferNs = buffer * 1000000000 / AUDIO_SAMPLE_RATE;
    uint64_t elapsedNs = now > s_audio.callbackNs ? now - s_audio.callbackNs : 0;
    if (elapsedNs > bufferNs) elapsedNs = bufferNs;  // the device cannot play what it was not given
    uint64_t elapsed = elapsedNs * AUDIO_SAMPLE_RATE / 1000000000;
    if (elapsed > buffer) elapsed = buffer;
    uint64_t heard = (s_audio.handed > buffer ? s_audio.handed - buffer : 0) + elapsed;
    if (heard > s_audio.handed) heard = s_audio.handed;
    // A callback's queue is an estimate, told at its start and taken at its end: a late or slow
    // one must not carry the position back over a jump or a row already read.
    if (now >= s_audio.heardLatestNs && heard < s_audio.heardLatest) return s_audio.heardLatest;
    s_audio.heardLatest = heard;
    s_audio.heardLatestNs = now;
    return heard;
}

int16_t ToSample(float value, float gain) {
    float v = value * gain * 32768.0f;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v >= 0.0f ? v + 0.5f : v - 0.5f);  // rounds whatever the FPU's mode
}

// Fills frames of output: the song in small chunks while it plays, silence otherwise. Returns
// the song frames mixed. The same path serves the device thread and manual rendering.
uint32_t Mix(int16_t* stereo, uint32_t frames, bool fromDevice, uint32_t queuedFrames) {
    std::lock_guard<std::mutex> moduleGuard(s_moduleLock);
    bool playing, ended, rendering;
    float gain;
    uint64_t start, calledNs = 0;
    uint16_t lastOrder = 0, lastRow = 0;
    {
        std::lock_guard<std::mutex> guard(s_positionLock);
        playing = s_audio.playing && s_audio.module != nullptr;
        rendering = playing && !s_audio.paused;
        ended = s_audio.ended;
        gain = float(s_audio.volume) / 10000.0f;
        start = s_audio.handed;
        // The queue the device tells is what it held as it called: the clock is read then too.
        if (fromDevice) calledNs = Now();
        if (s_audio.rowCount > 0) {
            lastOrder = s_audio.rows[s_audio.rowNewest].order;
            lastRow = s_audio.rows[s_audio.rowNewest].row;
        }
    }
    uint32_t done = 0;
    if (rendering) {
        if (s_audio.aheadCount > 0) {
            const uint32_t n = s_audio.aheadCount < frames ? s_audio.aheadCount : frames;
            for (uint32_t i = 0; i < n * 2; ++i) stereo[i] = ToSample(s_audio.ahead[i], gain);
            s_audio.aheadCount -= n;
            std::memmove(s_audio.ahead, s_audio.ahead + n * 2, size_t(s_audio.aheadCount) * 2 * sizeof(float));
            done = n;
        }
        // Chunks of the song, each recorded where it will be handed out (at `at`); false at its end.
        auto render = [&](float* into, uint32_t want, uint64_t at, uint32_t* got) {
            *got = uint32_t(openmpt_module_read_interleaved_float_stereo(s_audio.module, AUDIO_SAMPLE_RATE, want, into));
            if (*got < want) {
                // The end: libopenmpt now reports the restart order, so this chunk's row is not kept.
                std::lock_guard<std::mutex> guard(s_positionLock);
                s_audio.ended = true;
                s_audio.endSample = at + *got;
                return false;
            }
            const uint16_t order = uint16_t(openmpt_module_get_current_order(s_audio.module));
            const uint16_t row = uint16_t(openmpt_module_get_current_row(s_audio.module));
            if (order != lastOrder || row != lastRow) {
                std::lock_guard<std::mutex> guard(s_positionLock);
                RecordRow(at, order, row, RowLength(s_audio.module));
                lastOrder = order;
                lastRow = row;
            }
            return true;
        };
        float chunk[kChunkFrames * 2];
        while (done < frames && !ended) {
            const uint32_t want = frames - done < kChunkFrames ? frames - done : kChunkFrames;
            uint32_t got = 0;
            ended = !render(chunk, want, start + done, &got);
            for (uint32_t i = 0; i < got * 2; ++i) stereo[done * 2 + i] = ToSample(chunk[i], gain);
            done += got;
        }
        if (!fromDevice && !ended && done == frames && s_audio.aheadCount == 0) {
            uint32_t got = 0;
            render(s_audio.ahead, kChunkFrames, start + frames, &got);
            s_audio.aheadCount = got;
        }
    }
    std::memset(stereo + done * 2, 0, size_t(frames - done) * 4);
    std::lock_guard<std::mutex> guard(s_positionLock);
    if (playing) s_audio.handed = start + frames;
    if (fromDevice) {
        s_audio.callbackNs = calledNs;
        s_audio.queuedFrames = queuedFrames;
    }
    return done;
}
}  // namespace

uint32_t Audio_GetVersion() { return s_audio.versionForTest ? s_audio.versionForTest : uint32_t(AUDIO_VERSION); }

void Audio_SetVersionForTest(uint32_t version) { s_audio.versionForTest = version; }

void Audio_SetOutput(AudioOutput output) {
    if (!s_audio.initialised) s_audio.output = output;
}

void Audio_SetDeviceSilent(bool silent) {
    if (!s_audio.initialised) s_audio.deviceSilent = silent;
}

bool Audio_SetConfig(uint32_t option, uint32_t value) {
    if (option == AUDIO_CONFIG_DEV_DEFAULT) return true;
    if (option != AUDIO_CONFIG_GVOL_MUSIC || value > 10000) return false;
    std::lock_guard<std::mutex> guard(s_positionLock);
    s_audio.volume = value;
    return true;
}

bool Audio_Init(int32_t device, uint32_t frequency, uint32_t) {
    if (s_audio.initialised || device != -1 || frequency != AUDIO_SAMPLE_RATE) return false;
    if (!OpenOutput()) return false;
    s_audio.initialised = true;
    return true;
}

const char* Audio_GetError() { return s_audio.error; }

namespace {
// A module made ready to play as the layer plays it; null when libopenmpt refuses the data.
openmpt_module* CreateModule(const void* data, uint32_t length, uint32_t flags) {
    openmpt_module* module = openmpt_module_create_from_memory2(data, length, openmpt_log_func_silent, nullptr,
                                                                openmpt_error_func_ignore, nullptr, nullptr,
                                                                nullptr, nullptr);
    if (!module) return nullptr;
    // The song plays once and stops dead at its end; no fade, no loop back.
    openmpt_module_set_repeat_count(module, 0);
    openmpt_module_ctl_set_text(module, "play.at_end", "stop");
    // The silent output is never heard, yet it must mix to move the position: it mixes with no
    // ramps and no interpolation, which change the samples but not where the song is.
    const bool unheard = s_audio.backend == AudioSilent_GetBackend();
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH,
                                    (flags & AUDIO_MUSIC_RAMPS) && !unheard ? -1 : 0);
    // Pads and bells are long pitched samples, often played far from their recorded pitch:
    // the windowed sinc keeps them free of the aliasing and dulling of shorter filters.
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, unheard ? 1 : 8);
    return module;
}

// Under s_moduleLock (main thread): the rows of each order of the module in use.
void ReadOrderRows(openmpt_module* module) {
    s_audio.orderCount = 0;
    const int32_t orders = openmpt_module_get_num_orders(module);
    for (int32_t o = 0; o < orders && o < int32_t(kOrderCapacity); ++o) {
        const int32_t pattern = openmpt_module_get_order_pattern(module, o);
        const int32_t rows = pattern >= 0 && pattern < openmpt_module_get_num_patterns(module)
                                 ? openmpt_module_get_pattern_num_rows(module, pattern)
                                 : 0;
        s_audio.orderRows[s_audio.orderCount++] = uint16_t(rows > 0 && rows <= 0xFFFF ? rows : 0);
    }
}

// Whether the module has that order and that row in the order's pattern; the module is not
// being rendered (the module lock is held, or the module is not in use yet).
bool HasOrderRow(openmpt_module* module, int32_t order, int32_t row) {
    if (order >= openmpt_module_get_num_orders(module)) return false;
    const int32_t pattern = openmpt_module_get_order_pattern(module, order);
    return pattern >= 0 && pattern < openmpt_module_get_num_patterns(module) &&
           row < openmpt_module_get_pattern_num_rows(module, pattern);
}

// When each row of the module begins, asked of a module of its own (libopenmpt seeks by playing
// the song through without mixing). Main thread; not under a lock: the playing module is untouched.
std::vector<TimedRow> TimeRows(const void* data, uint32_t length) {
    std::vector<TimedRow> rows;
    openmpt_module* probe = CreateModule(data, length, 0);
    if (!probe) return rows;
    const int32_t orders = openmpt_module_get_num_orders(probe);
    for (int32_t o = 0; o < orders && o < int32_t(kOrderCapacity); ++o) {
        const int32_t pattern = openmpt_module_get_order_pattern(probe, o);
        if (pattern < 0 || pattern >= openmpt_module_get_num_patterns(probe)) continue;
        const int32_t count = openmpt_module_get_pattern_num_rows(probe, pattern);
        for (int32_t r = 0; r < count && r <= 0xFFFF; ++r) {
            const double seconds = openmpt_module_set_position_order_row(probe, o, r);
            // A row the song never plays is not where libopenmpt says it went.
            if (!(seconds >= 0.0) || openmpt_module_get_current_order(probe) != o ||
                openmpt_module_get_current_row(probe) != r)
                continue;
            rows.push_back(TimedRow{uint64_t(std::llround(seconds * AUDIO_SAMPLE_RATE)), uint16_t(o), uint16_t(r)});
        }
    }
    openmpt_module_destroy(probe);
    std::stable_sort(rows.begin(), rows.end());
    return rows;
}

const TimedRow* FindTimedRow(uint16_t order, uint16_t row) {
    const uint64_t key = uint64_t(order) << 48 | uint64_t(row) << 32;
    const std::vector<uint64_t>& index = s_audio.rowIndex;
    auto at = std::lower_bound(index.begin(), index.end(), key);
    if (at == index.end() || (*at >> 32) != (key >> 32)) return nullptr;
    return &s_audio.timedRows[size_t(*at & 0xFFFFFFFFu)];
}

std::vector<uint64_t> IndexRows(const std::vector<TimedRow>& rows) {
    std::vector<uint64_t> index;
    index.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        index.push_back(uint64_t(rows[i].order) << 48 | uint64_t(rows[i].row) << 32 | uint64_t(i));
    std::sort(index.begin(), index.end());
    return index;
}

// Samples the row lasts in play order, pattern delays included; 0 when unknown.
uint64_t TimedLength(uint16_t order, uint16_t row) {
    const TimedRow* t = FindTimedRow(order, row);
    if (!t || t + 1 >= s_audio.timedRows.data() + s_audio.timedRows.size()) return 0;
    return t[1].sample > t->sample ? t[1].sample - t->sample : 0;
}
}  // namespace

uint32_t Audio_MusicLoad(const void* data, uint32_t length, uint32_t flags, uint32_t frequency) {
    if (!s_audio.initialised || s_audio.handle != 0 || data == nullptr) return 0;
    if (frequency > 1 && frequency != AUDIO_SAMPLE_RATE) return 0;
    openmpt_module* module = CreateModule(data, length, flags);
    if (!module) return 0;
    std::vector<TimedRow> timed = TimeRows(data, length);
    const uint16_t order = uint16_t(openmpt_module_get_current_order(module));
    const uint16_t row = uint16_t(openmpt_module_get_current_row(module));
    const double length_s = openmpt_module_get_duration_seconds(module);

    std::lock_guard<std::mutex> moduleGuard(s_moduleLock);
    std::lock_guard<std::mutex> guard(s_positionLock);
    s_audio.module = module;
    s_audio.handle = ++s_audio.lastHandle;
    s_audio.flags = flags;
    s_audio.songLength = length_s;
    s_audio.playing = false;
    s_audio.ended = false;
    s_audio.handed = 0;
    s_audio.heardLatest = 0;
    s_audio.heardLatestNs = 0;
    s_audio.aheadCount = 0;
    s_audio.rowCount = 0;
    RecordRow(0, order, row, RowLength(module));
    ReadOrderRows(module);
    s_audio.timedRows.swap(timed);
    s_audio.rowIndex = IndexRows(s_audio.timedRows);
    return s_audio.handle;
}

bool Audio_MusicReplace(uint32_t handle, const void* data, uint32_t length, uint16_t order, uint16_t row,
                        bool* lacksPosition) {
    if (lacksPosition) *lacksPosition = false;
    if (handle == 0 || handle != s_audio.handle || data == nullptr) return false;
    openmpt_module* module = CreateModule(data, length, s_audio.flags);
    if (!module) return false;
    // On from where the old one was: a module without that place would jump the timeline.
    if (!HasOrderRow(module, order, row)) {
        openmpt_module_destroy(module);
        if (lacksPosition) *lacksPosition = true;
        return false;
    }
    std::vector<TimedRow> timed = TimeRows(data, length);
    openmpt_module_set_position_order_row(module, order, row);
    const uint16_t newOrder = uint16_t(openmpt_module_get_current_order(module));
    const uint16_t newRow = uint16_t(openmpt_module_get_current_row(module));
    const uint32_t rowLength = RowLength(module);
    const double length_s = openmpt_module_get_duration_seconds(module);
    std::lock_guard<std::mutex> moduleGuard(s_moduleLock);
    openmpt_module_destroy(s_audio.module);
    s_audio.module = module;
    s_audio.songLength = length_s;
    ReadOrderRows(module);
    s_audio.timedRows.swap(timed);
    s_audio.rowIndex = IndexRows(s_audio.timedRows);
    std::lock_guard<std::mutex> guard(s_positionLock);
    // As a jump: what the device holds of the old module is heard first.
    s_audio.ended = false;
    s_audio.aheadCount = 0;  // mixed from the old module, never handed out
    s_audio.jumpSample = s_audio.handed;
    RecordRow(s_audio.handed, newOrder, newRow, rowLength);
    return true;
}

bool Audio_ChannelPlay(uint32_t handle, bool restart) {
    if (handle == 0 || handle != s_audio.handle) return false;
    if (restart) {
        // Only a restart touches the module; a plain play never waits for the mixer.
        std::lock_guard<std::mutex> moduleGuard(s_moduleLock);
        openmpt_module_set_position_order_row(s_audio.module, 0, 0);
        const uint16_t order = uint16_t(openmpt_module_get_current_order(s_audio.module));
        const uint16_t row = uint16_t(openmpt_module_get_current_row(s_audio.module));
        std::lock_guard<std::mutex> guard(s_positionLock);
        // What is already handed out is still heard first; the new start follows it.
        s_audio.ended = false;
        s_audio.aheadCount = 0;
        RecordRow(s_audio.handed, order, row, RowLength(s_audio.module));
    }
    std::lock_guard<std::mutex> guard(s_positionLock);
    if (s_audio.paused && s_audio.rowCount > 0 && s_audio.handed > s_audio.heldFrom) {
        // The silence of the pause was handed out but is no time of the song: the row that stood
        // (and any recorded after it) begins that much later, so its fraction goes on from where
        // it stood.
        const uint64_t from = RowAt(s_audio.heldFrom).sample, silence = s_audio.handed - s_audio.heldFrom;
        for (uint32_t i = 0; i < s_audio.rowCount; ++i)
            if (s_audio.rows[i].sample >= from)
                s_audio.rows[i].sample += silence;
        if (s_audio.jumpSample >= s_audio.heldFrom) s_audio.jumpSample += silence;
    }
    s_audio.playing = true;
    s_audio.paused = false;
    return true;
}

bool Audio_ChannelHasPosition(uint32_t handle, uint64_t position) {
    if (handle == 0 || handle != s_audio.handle) return false;
    std::lock_guard<std::mutex> moduleGuard(s_moduleLock);
    return HasOrderRow(s_audio.module, int32_t(position & 0xFFFF), int32_t((position >> 16) & 0xFFFF));
}

bool Audio_ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t mode) {
    if (handle == 0 || handle != s_audio.handle || mode != AUDIO_POS_MUSIC_ORDER) return false;
    const int32_t order = int32_t(position & 0xFFFF), row = int32_t((position >> 16) & 0xFFFF);
    std::lock_guard<std::mutex> moduleGuard(s_moduleLock);
    if (!HasOrderRow(s_audio.module, order, row)) return false;
    openmpt_module_set_position_order_row(s_audio.module, order, row);
    const uint16_t newOrder = uint16_t(openmpt_module_get_current_order(s_audio.module));
    const uint16_t newRow = uint16_t(openmpt_module_get_current_row(s_audio.module));
    const uint32_t length = RowLength(s_audio.module);
    std::lock_guard<std::mutex> guard(s_positionLock);
    // The mixer is between chunks (the module lock is held): the next sample it hands out is
    // the new position's. What was handed before is still heard first.
    s_audio.ended = false;
    s_audio.aheadCount = 0;  // mixed from the old place, never handed out
    s_audio.jumpSample = s_audio.handed;
    if (s_audio.paused) s_audio.heldFrom = s_audio.handed;
    RecordRow(s_audio.handed, newOrder, newRow, length);
    return true;
}

bool Audio_ChannelJumpHeard(uint32_t handle) {
    if (handle == 0 || handle != s_audio.handle) return true;
    PollOutput();
    std::lock_guard<std::mutex> guard(s_positionLock);
    return HeardSample() >= s_audio.jumpSample;
}

bool Audio_ChannelPause(uint32_t handle) {
    if (handle == 0 || handle != s_audio.handle) return false;
    std::lock_guard<std::mutex> guard(s_positionLock);
    if (!s_audio.paused) s_audio.heldFrom = s_audio.handed;
    s_audio.paused = true;
    return true;
}

uint64_t Audio_ChannelGetPosition(uint32_t handle, uint32_t mode) {
    if (mode != AUDIO_POS_MUSIC_ORDER) return kNoPosition;
    return Audio_ChannelGetPositionInRow(handle, nullptr);
}

uint64_t Audio_ChannelGetPositionInRow(uint32_t handle, float* fraction) {
    if (fraction) *fraction = 0.0f;
    PollOutput();
    std::lock_guard<std::mutex> guard(s_positionLock);
    if (handle == 0 || handle != s_audio.handle || s_audio.rowCount == 0) return kNoPosition;
    uint64_t heard = HeardSample();
    // Paused, the position stands where the silence began: its fraction does not grow.
    if (s_audio.paused && heard > s_audio.heldFrom) heard = s_audio.heldFrom;
    const RowStart& start = RowAt(heard);
    if (fraction) {
        // The row's end where the next row is recorded already (exact, pattern delays too),
        // else by its speed and tempo.
        uint64_t length = TimedLength(start.order, start.row);
        if (length == 0) length = start.length;
        const uint32_t index = uint32_t(&start - s_audio.rows);
        if (index != s_audio.rowNewest) {
            const RowStart& next = s_audio.rows[(index + 1) % kRowRecordSize];
            if (next.sample > start.sample) length = next.sample - start.sample;
        }
        if (length > 0 && heard > start.sample) {
            const double f = double(heard - start.sample) / double(length);
            *fraction = f < 0.999f ? float(f) : 0.999f;
        }
    }
    return uint64_t(start.order) | uint64_t(start.row) << 16;
}

int32_t Audio_OrderRows(uint32_t handle, uint16_t order) {
    if (handle == 0 || handle != s_audio.handle || order >= s_audio.orderCount) return 0;
    return s_audio.orderRows[order];
}

bool Audio_Free() {
    const bool wasInitialised = s_audio.initialised;
    if (s_audio.initialised) s_audio.backend->close();  // no pull runs after this
    {
        std::lock_guard<std::mutex> moduleGuard(s_moduleLock);
        if (s_audio.module) openmpt_module_destroy(s_audio.module);
        std::lock_guard<std::mutex> guard(s_positionLock);
        s_audio = DefaultState();
    }
    return wasInitialised;
}

uint32_t Audio_Render(int16_t* stereo, uint32_t frames) {
    if (!s_audio.initialised || !s_audio.backend->callerMixes) return 0;
    return Mix(stereo, frames, false, 0);
}

bool Audio_SongEnded() {
    PollOutput();
    std::lock_guard<std::mutex> guard(s_positionLock);
    return s_audio.ended && HeardSample() >= s_audio.endSample;
}

double Audio_RowSeconds(uint32_t handle, uint16_t order, uint16_t row) {
    if (handle == 0 || handle != s_audio.handle) return -1.0;
    const TimedRow* t = FindTimedRow(order, row);
    return t ? double(t->sample) / AUDIO_SAMPLE_RATE : -1.0;
}

uint64_t Audio_PositionAtSeconds(uint32_t handle, double seconds, float* fraction) {
    if (fraction) *fraction = 0.0f;
    const std::vector<TimedRow>& rows = s_audio.timedRows;
    if (handle == 0 || handle != s_audio.handle || rows.empty() || !(seconds >= 0.0)) return kNoPosition;
    const uint64_t sample = uint64_t(std::llround(seconds * AUDIO_SAMPLE_RATE));
    // The last row that began at or before the sample.
    auto after = std::upper_bound(rows.begin(), rows.end(), TimedRow{sample, 0, 0});
    if (after == rows.begin()) return kNoPosition;
    const TimedRow& at = *(after - 1);
    const uint64_t end = after != rows.end() ? after->sample : uint64_t(std::llround(s_audio.songLength * AUDIO_SAMPLE_RATE));
    // As the heard position gives it: how far into the row, below 1.
    if (fraction && end > at.sample) {
        const double f = double(sample - at.sample) / double(end - at.sample);
        *fraction = f < 0.999 ? float(f) : 0.999f;
    }
    return uint64_t(at.order) | uint64_t(at.row) << 16;
}

double Audio_SongLength() { return s_audio.handle ? s_audio.songLength : 0.0; }

uint32_t Audio_GetDeviceBufferFrames() { return s_audio.bufferFrames; }

const char* Audio_GetOutputName() { return s_audio.initialised ? s_audio.backend->name : ""; }

void Audio_SetBackendForTest(const AudioBackend* backend) {
    if (!s_audio.initialised) s_audio.testBackend = backend;
}

void Audio_DeviceMix(int16_t* stereo, uint32_t frames) { Mix(stereo, frames, true, 0); }

void Audio_DeviceMixQueued(int16_t* stereo, uint32_t frames, uint32_t queuedFrames) {
    Mix(stereo, frames, true, queuedFrames);
}
