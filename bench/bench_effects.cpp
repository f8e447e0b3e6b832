// The effect's per-frame stages beside the memory-copy limit of the same bytes, and whole
// Muck frames with a full particle pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/maths.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "effects/muck.h"
#include "effects/particles.h"
#include "effects/radial_blur.h"
#include "quarn/quarn.h"
#include "video/image_file.h"
#include "video/video.h"

namespace {

enum { W = 320, H = 200, N = W * H };
const float DT = 1.0f / 70.0f;

std::vector<uint8_t> NoiseFrame() {
    std::vector<uint8_t> frame((H + 2) * W, 0);
    uint32_t seed = 1;
    for (int i = W; i < (H + 1) * W; ++i) {
        seed = seed * 214013u + 2531011u;
        frame[i] = static_cast<uint8_t>((seed >> 16) & 63);
    }
    return frame;
}

void BM_RadialBlurApply(benchmark::State& state) {
    RadialBlur_BuildTable(static_cast<float>(state.range(0)) / 2.0f);
    std::vector<uint8_t> frame = NoiseFrame();
    for (auto _ : state) {
        RadialBlur_Apply(frame.data() + W);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
    state.SetBytesProcessed(state.iterations() * N);
}
// Argument: twice the factor. 4 is the effect's factor 2 (the halfway path); 3 is 1.5, table-driven.
BENCHMARK(BM_RadialBlurApply)->Arg(4)->Arg(3);

void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<uint8_t> source = NoiseFrame(), destination(N);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data() + W, N);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
    state.SetBytesProcessed(state.iterations() * N);
}
BENCHMARK(BM_FrameMemcpy);

// The effect running headless on the virtual clock with a fixture image, the pool kept full:
// every particle lives 5 s once the life ramp has ended (3.9 s), so a batch every frame of
// capacity / 350 particles, plus a few, replaces those that die.
struct MuckRun {
    explicit MuckRun(int32_t capacity) {
        Cmd_Init();
        Cvar_Init();
        Math_Init();
        Random_Seed(0);
        Display_SetVirtualClock(true);
        ok = Video_Init(1, 0, 1) == 1 && Mount() && Muck_Init(0) == 1;
        if (!ok) return;
        char text[32];
        std::snprintf(text, sizeof text, "%d", capacity);
        Cvar_Set("muck_maxParticles", text);
        std::snprintf(text, sizeof text, "%d", capacity / 350 + 4);
        Cvar_Set("muck_particleSpawnCount", text);
        Cvar_Set("muck_particleSpawnCountEnd", text);
        Cvar_Set("muck_particleSpawnTime", "0.0142857");
        Cvar_Set("muck_stopSpawningTime", "1e9");
        ok = Muck_Init(1) == 1;
        if (!ok) return;
        Muck_Start();
        // Past the life ramp and one whole 5 s life after it: the pool is steady.
        for (int frame = 0; frame < 12 * 70; ++frame) Frame();
    }
    ~MuckRun() {
        Muck_Shutdown();
        if (Datafile_IsMounted()) Datafile_Unmount();
        std::remove(path.c_str());
        Video_Shutdown();
        Display_SetVirtualClock(false);
        Math_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
    bool Mount() {
        std::vector<uint8_t> palette(768), base(N), still(N), lut(VIDEO_LUT_BYTES);
        for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i % 64);
        for (int i = 0; i < N; ++i) base[i] = still[i] = static_cast<uint8_t>(i * 13);
        for (int i = 0; i < VIDEO_LUT_BYTES; ++i) lut[i] = static_cast<uint8_t>(i / 256 * 4 + i % 4);
        const ImageFileSource entries[3] = {{"background", IMAGE_FLAG_PICTURE, 320, 200, base.data()},
                                            {"title", IMAGE_FLAG_PICTURE, 320, 200, still.data()},
                                            {"lighting_lut", 0, 256, 64, lut.data()}};
        char error[256];
        uint32_t size = 0;
        uint8_t* file = ImageFile_Build(palette.data(), entries, 3, &size, error, sizeof error);
        if (!file) return false;
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp ? tmp : "/tmp") + "/vorn_bench_muck_" + std::to_string(getpid()) + ".dat";
        const ArchiveSource source = {"muck.dil", file, size};
        const bool written = Archive_WriteFile(path.c_str(), &source, 1, error, sizeof error);
        Mem_Free(file);
        return written && Datafile_TryMount(path.c_str(), error, sizeof error);
    }
    void Frame() {
        Muck_Update(DT);
        Muck_Draw();
        Video_Present();
    }
    static int32_t Live() {
        const ParticleSystem* system = Muck_GetParticles();
        int32_t live = 0;
        for (int32_t i = 0; i < system->capacity; ++i) live += system->particles[i].life >= 0.0f;
        return live;
    }
    bool ok = false;
    std::string path;
};

// One steady run per capacity, kept across the benchmark's calls (the warm-up is long).
MuckRun* SteadyRun(int32_t capacity) {
    static std::unique_ptr<MuckRun> run;
    static int32_t runCapacity = -1;
    if (capacity != runCapacity) {
        run.reset();
        run.reset(new MuckRun(capacity));
        runCapacity = capacity;
    }
    return run->ok ? run.get() : nullptr;
}

void ReportParticles(benchmark::State& state, int32_t live) {
    state.counters["live"] = live;
    state.counters["per_particle"] =
        benchmark::Counter(static_cast<double>(live), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One whole frame: update (spawn, turn, move, project), draw (stamps, radial blur, light blur
// and composition) and the presentation.
void BM_MuckFrame(benchmark::State& state) {
    MuckRun* run = SteadyRun(static_cast<int32_t>(state.range(0)));
    if (!run) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) run->Frame();
    ReportParticles(state, MuckRun::Live());
}
BENCHMARK(BM_MuckFrame)->Arg(2048)->Arg(200000)->Unit(benchmark::kMicrosecond);

// The per-particle stages alone, on the same steady pool.
void BM_MuckParticlesUpdate(benchmark::State& state) {
    if (!SteadyRun(static_cast<int32_t>(state.range(0)))) {
        state.SkipWithError("set-up failed");
        return;
    }
    ParticleSystem* system = Muck_GetParticles();
    for (auto _ : state) {
        Particles_Update(system, 0.0f, 160, 100);  // dt 0: the pool stays as it is
        benchmark::ClobberMemory();
    }
    ReportParticles(state, MuckRun::Live());
}
BENCHMARK(BM_MuckParticlesUpdate)->Arg(2048)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_MuckStamps(benchmark::State& state) {
    if (!SteadyRun(static_cast<int32_t>(state.range(0)))) {
        state.SkipWithError("set-up failed");
        return;
    }
    ParticleSystem* system = Muck_GetParticles();
    std::vector<uint8_t> light = NoiseFrame();
    for (auto _ : state) {
        Particles_Draw(system, light.data() + W);
        benchmark::ClobberMemory();
    }
    ReportParticles(state, MuckRun::Live());
}
BENCHMARK(BM_MuckStamps)->Arg(2048)->Arg(200000)->Unit(benchmark::kMicrosecond);

}  // namespace
