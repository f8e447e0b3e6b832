// A jump into Muck: the frame after it runs the cloud's frames from its start again, a tick
// each, before drawing its own. The longest in the demo is the whole rise (64 rows of 0.3 s,
// 1,344 ticks) just before the title; the goal is below 100 ms. Two pools: the demo's
// (8192 slots) kept full by a batch every tick, the worst the demo's cvars could ask, and one
// with the Part's own defaults (2048 slots, batches of 20 for 3.5 s), beside one plain frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/maths.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "base/mem.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "effects/muck.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "video/image_file.h"
#include "video/video.h"

namespace {

enum { N = 320 * 200 };

// Rows of 0.3 s (21 ticks), the position at a tick as the music's clock gives it.
int64_t s_tick;
double RowSeconds(uint16_t order, uint16_t row) { return (order * 256.0 + row) * 0.3; }
uint32_t PositionAt(double seconds, float* fraction) {
    const int64_t ticks = int64_t(seconds * 70.0 + 0.5);
    *fraction = float(ticks % 21) / 21.0f;
    const int64_t row = ticks / 21;
    return Clock_Pack(uint16_t(row / 256), uint16_t(row % 256));
}
uint32_t Read(float* fraction) { return PositionAt(double(s_tick) / 70.0, fraction); }
int32_t Rows(uint16_t) { return 256; }
const ClockSource kSource = {Read, Rows, RowSeconds, PositionAt};

struct ReplayRun {
    explicit ReplayRun(bool full) {
        Cmd_Init();
        Cvar_Init();
        Math_Init();
        Display_SetVirtualClock(true);
        Clock_SetSource(&kSource);
        Effect* table[] = {Muck_GetEffect(), &end};
        Effects_RegisterTable(table, 2);
        ok = Video_Init(1, 0, 1) == 1 && Mount() && Effects_Init(nullptr);
        if (!ok) return;
        if (full) {
            Cvar_Set("muck_maxParticles", "8192");
            Cvar_Set("muck_particleSpawnCount", "28");
            Cvar_Set("muck_particleSpawnCountEnd", "28");
            Cvar_Set("muck_particleSpawnTime", "0.0142857");
            Cvar_Set("muck_stopSpawningTime", "1e9");
        }
        ok = Effects_Load(nullptr);
        Effect_SetStart("demo_end", "9", "0");
        Cmd_Execute("demo_start");
    }
    ~ReplayRun() {
        Effects_Shutdown();
        if (Datafile_IsMounted()) Datafile_Unmount();
        std::remove(path.c_str());
        Video_Shutdown();
        Clock_SetSource(nullptr);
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
        path = std::string(tmp ? tmp : "/tmp") + "/vorn_bench_replay_" + std::to_string(getpid()) + ".dat";
        const ArchiveSource source = {"muck.dil", file, size};
        const bool written = Archive_WriteFile(path.c_str(), &source, 1, error, sizeof error);
        Mem_Free(file);
        return written && Datafile_TryMount(path.c_str(), error, sizeof error);
    }
    Effect end = {"demo_end", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr};
    bool ok = false;
    std::string path;
};

// The frame after a jump 64 rows into the cloud: 1,344 ticks run again, then its own.
void BM_MuckReplayAfterAJump(benchmark::State& state) {
    ReplayRun run(state.range(0) != 0);
    if (!run.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        s_tick = 64 * 21;
        Effects_Seek(0, 64);
        Effects_Update(CLOCK_TICK);
        benchmark::ClobberMemory();
    }
    state.counters["steps"] = Effects_ReplayedSteps();
}
BENCHMARK(BM_MuckReplayAfterAJump)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One frame as the cloud plays, for scale.
void BM_MuckPlayedFrame(benchmark::State& state) {
    ReplayRun run(state.range(0) != 0);
    if (!run.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    s_tick = 64 * 21;
    Effects_Update(CLOCK_TICK);
    for (auto _ : state) {
        ++s_tick;
        Effects_Update(CLOCK_TICK);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MuckPlayedFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
