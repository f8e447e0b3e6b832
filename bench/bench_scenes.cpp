// The scene effects' frames (update and draw, the composition included; not the presentation)
// over their generated data, each beside a memory copy of the bytes it touches in a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/maths.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "content/scenes.h"
#include "effects/bore.h"
#include "effects/facet.h"
#include "effects/roll.h"
#include "effects/seam.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "video/video.h"

namespace {

const float DT = 1.0f / 70.0f;

struct SceneEffect {
    int32_t file;
    int32_t (*init)(int32_t phase);
    void (*start)();
    void (*update)(float dt);
    void (*draw)();
    void (*shutdown)();
    int64_t bytes;    // read and written in a frame: see each benchmark's argument
};
// Seam: the surface window read, the base written and copied, the light stamped, blurred
//   (read, written) and composed (light, base, frame): about eight frames' worth.
// Bore: three tables read, the base and the light written, the base copied, the composition.
// Roll: the page copied twice, the light banded, blurred and composed.
// Facet: two tables read and the frame written for the rings, the knot's facets drawn over them.
const SceneEffect EFFECTS[] = {
    {SCENES_SEAM, Seam_Init, Seam_Start, Seam_Update, Seam_Draw, Seam_Shutdown, 8 * 64000},
    {SCENES_BORE, Bore_Init, Bore_Start, Bore_Update, Bore_Draw, Bore_Shutdown, 10 * 64000},
    {SCENES_ROLL, Roll_Init, Roll_Start, Roll_Update, Roll_Draw, Roll_Shutdown, 8 * 64000},
    {SCENES_FACET, Facet_Init, Facet_Start, Facet_Update, Facet_Draw, Facet_Shutdown, 4 * 64000},
};

uint16_t s_row;
uint32_t Position(float*) { return Clock_Pack(0, s_row); }
const ClockSource kPositionSource = {Position, nullptr};

// The engine headless, the effect's data in a temporary archive, kicks, snares and hats on.
struct SceneRun {
    explicit SceneRun(const SceneEffect& e) : effect(e) {
        Cmd_Init();
        Cvar_Init();
        Math_Init();
        Display_SetVirtualClock(true);
        Clock_SetSource(&kPositionSource);
        ok = Video_Init(1, 0, 1) == 1 && Mount() && e.init(0) == 1 && e.init(1) == 1;
        if (!ok) return;
        if (Cvar_Find("beat_kicks")) {  // the effects that answer the drums
            Cvar_Set("beat_kicks", "85");
            Cvar_Set("beat_snares", "68");
            Cvar_Set("beat_hats", "170");
        }
        e.start();
    }
    ~SceneRun() {
        effect.shutdown();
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
        uint32_t size = 0;
        uint8_t* file = Scenes_BuildFile(effect.file, &size);
        if (!file) return false;
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp ? tmp : "/tmp") + "/vorn_bench_scene_" + std::to_string(getpid()) + ".dat";
        const ArchiveSource source = {Scenes_FileName(effect.file), file, size};
        char error[256];
        const bool written = Archive_WriteFile(path.c_str(), &source, 1, error, sizeof error);
        Mem_Free(file);
        return written && Datafile_TryMount(path.c_str(), error, sizeof error);
    }
    const SceneEffect& effect;
    bool ok = false;
    std::string path;
};

// Argument: the effect (0 Seam, 1 Bore, 2 Roll, 3 Facet: its budget is 1 ms a frame).
void BM_SceneFrame(benchmark::State& state) {
    SceneRun run(EFFECTS[state.range(0)]);
    if (!run.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    int32_t frame = 0;
    for (auto _ : state) {
        s_row = static_cast<uint16_t>(++frame / 21);  // a row every 21 frames, as the music moves
        run.effect.update(DT);
        run.effect.draw();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * run.effect.bytes);
}
BENCHMARK(BM_SceneFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// The copy limit of the same byte counts.
void BM_SceneBytesMemcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(EFFECTS[state.range(0)].bytes) / 2;  // read once, written once
    std::vector<uint8_t> source(bytes, 1), destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes) * 2);
}
BENCHMARK(BM_SceneBytesMemcpy)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
