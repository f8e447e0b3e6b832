// The audio callback's cost with the real module: render plus bookkeeping per 10 ms of sound
// (441 frames), beside libopenmpt rendering the same frames in one call, and the position query;
// and the module's load with its length scan, beside a copy of its bytes and libopenmpt alone.
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>

#include <cstring>
#include <vector>

#include "music/audio.h"
#include "tests/fake_audio_device.h"
#include "content/drones.h"

namespace {

const std::vector<uint8_t>& Module() {
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        char error[256];
        Drones_Write(&bytes, error, sizeof error);
    }
    return bytes;
}

uint64_t StillClock() { return 1'000'000'000; }

uint32_t StartFakeDevice(uint32_t buffer) {
    Audio_Free();
    FakeAudioDevice_SetBuffer(buffer);
    FakeAudioDevice_SetClock(StillClock);
    Audio_SetBackendForTest(FakeAudioDevice_Get());
    Audio_Init(-1, 44100, 0);
    const std::vector<uint8_t>& m = Module();
    const uint32_t handle = Audio_MusicLoad(m.data(), uint32_t(m.size()), AUDIO_MUSIC_RAMPS | AUDIO_MUSIC_PRESCAN, 1);
    Audio_ChannelPlay(handle, false);
    return handle;
}

// One device callback of `frames`, as SDL's thread runs it; the song starts over at its end
// (outside the timing) so that every measured callback renders music.
void BM_AudioCallback(benchmark::State& state) {
    const uint32_t frames = uint32_t(state.range(0));
    const uint32_t handle = StartFakeDevice(frames);
    std::vector<int16_t> out(frames * 2);
    for (auto _ : state) {
        FakeAudioDevice_RunCallback(out.data(), frames);
        benchmark::DoNotOptimize(out.data());
        if (Audio_SongEnded()) {
            state.PauseTiming();
            Audio_ChannelPlay(handle, true);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    Audio_Free();
}
BENCHMARK(BM_AudioCallback)->Arg(441)->Arg(1024);

// The floor: libopenmpt alone, the same module and render settings, one call per 441 frames.
void BM_LibopenmptRender441(benchmark::State& state) {
    const std::vector<uint8_t>& m = Module();
    openmpt_module* module = openmpt_module_create_from_memory2(m.data(), m.size(), openmpt_log_func_silent,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    openmpt_module_ctl_set_text(module, "play.at_end", "stop");
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 8);
    std::vector<float> out(441 * 2);
    for (auto _ : state) {
        if (openmpt_module_read_interleaved_float_stereo(module, 44100, 441, out.data()) < 441) {
            state.PauseTiming();
            openmpt_module_set_position_order_row(module, 0, 0);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 441);
    openmpt_module_destroy(module);
}
BENCHMARK(BM_LibopenmptRender441);

// What the main thread pays per frame: the heard-position query.
void BM_PositionQuery(benchmark::State& state) {
    const uint32_t handle = StartFakeDevice(1024);
    std::vector<int16_t> out(2048 * 2);
    for (int i = 0; i < 200; ++i) FakeAudioDevice_RunCallback(out.data(), 1024);
    for (auto _ : state) benchmark::DoNotOptimize(Audio_ChannelGetPosition(handle, AUDIO_POS_MUSIC_ORDER));
    Audio_Free();
}
BENCHMARK(BM_PositionQuery);

// Start-up's share: the layer loads the demo's module and scans its length (libopenmpt's
// tables are built by the first load of a process, which this does not repeat).
void BM_ModuleLoadAndScan(benchmark::State& state) {
    const std::vector<uint8_t>& m = Module();
    for (auto _ : state) {
        state.PauseTiming();
        Audio_Free();
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        Audio_Init(-1, 44100, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            Audio_MusicLoad(m.data(), uint32_t(m.size()), AUDIO_MUSIC_RAMPS | AUDIO_MUSIC_PRESCAN, 1));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
    Audio_Free();
}
BENCHMARK(BM_ModuleLoadAndScan)->Unit(benchmark::kMicrosecond);

// The floor of the load: libopenmpt's own create (its load and scan) and destroy.
void BM_LibopenmptCreate(benchmark::State& state) {
    const std::vector<uint8_t>& m = Module();
    for (auto _ : state) {
        openmpt_module* module = openmpt_module_create_from_memory2(
            m.data(), m.size(), openmpt_log_func_silent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(openmpt_module_get_duration_seconds(module));
        openmpt_module_destroy(module);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(BM_LibopenmptCreate)->Unit(benchmark::kMicrosecond);

// The anchor: a copy of the module's bytes.
void BM_ModuleCopy(benchmark::State& state) {
    const std::vector<uint8_t>& m = Module();
    std::vector<uint8_t> copy(m.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), m.data(), m.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(BM_ModuleCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
