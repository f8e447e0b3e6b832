// Per-frame cost of the tracks: the demo's own script (five tracks of step keys), a heavy one
// (64 tracks of 128 keys moving linearly, every value changing every frame) and a wide one (26
// tracks keyed across 65,535 orders), evaluated as the frame loop does at positions that move on
// a fraction of a row each frame.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/cmd.h"
#include "console/cvar.h"
#include "effects/muck.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"

namespace {

// A module of 256-row orders, as the demo's.
int32_t Rows(uint16_t) { return 256; }
uint32_t Nowhere(float* fraction) {
    *fraction = 0.0f;
    return 0;
}
const ClockSource kSource = {Nowhere, Rows, nullptr, nullptr};

void Step(benchmark::State& state) {
    uint32_t row = 0;
    float fraction = 0.0f;
    for (auto _ : state) {
        fraction += 1.0f / 21.0f;  // 21 frames a row
        if (fraction >= 1.0f) {
            fraction -= 1.0f;
            row = (row + 1) % 512;
        }
        Tracks_Update(Clock_Pack(uint16_t(row / 256), uint16_t(row % 256)), fraction);
        benchmark::ClobberMemory();
    }
}

void BM_TracksUpdateDemoScript(benchmark::State& state) {
    Clock_SetSource(&kSource);
    Cmd_Init();
    Cvar_Init();
    Muck_Init(0);
    Tracks_Init();
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/data/demo.cfg", std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)), {});
    CmdBuf_Append(script.c_str());
    CmdBuf_Execute();
    std::ifstream tracksIn(std::string(VORN_SOURCE_DIR) + "/data/demo.tracks", std::ios::binary);
    std::string tracks((std::istreambuf_iterator<char>(tracksIn)), {});
    Tracks_ReadLines(&tracks[0], "demo.tracks");
    Tracks_Start(nullptr);
    Step(state);
    Tracks_Shutdown();
    Muck_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
    Clock_SetSource(nullptr);
}
BENCHMARK(BM_TracksUpdateDemoScript);

void BM_TracksUpdate64LinearTracks(benchmark::State& state) {
    Clock_SetSource(&kSource);
    Cmd_Init();
    Cvar_Init();
    static std::vector<std::string> names;
    static std::vector<Cvar> cvars(TRACK_CAPACITY);
    names.clear();
    for (int32_t i = 0; i < TRACK_CAPACITY; ++i) names.push_back("bench_" + std::to_string(i));
    for (int32_t i = 0; i < TRACK_CAPACITY; ++i) {
        cvars[i] = Cvar{names[i].c_str(), nullptr, 0.0f, CVAR_TEXT("0")};
        Cvar_Register(&cvars[i]);
    }
    Tracks_Init();
    for (int32_t i = 0; i < TRACK_CAPACITY; ++i)
        for (int32_t k = 0; k < 128; ++k)
            Tracks_AddKey(names[i].c_str(), Clock_Pack(uint16_t(k * 4 / 256), uint16_t(k * 4 % 256)), 0.0f,
                          float(k % 2) * 3.0f + float(i), TRACK_LINEAR);
    Tracks_Start(nullptr);
    Step(state);
    Tracks_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
    Clock_SetSource(nullptr);
}
BENCHMARK(BM_TracksUpdate64LinearTracks);

// 26 tracks, each with keys spread over the whole of a 65,535-order song (a key every 2,048
// orders, moving linearly), evaluated at positions far from the start: a segment's rows are
// counted through thousands of orders.
void BM_TracksUpdate26TracksAcross65535Orders(benchmark::State& state) {
    Clock_SetSource(&kSource);
    Cmd_Init();
    Cvar_Init();
    static std::vector<std::string> names;
    static std::vector<Cvar> cvars(26);
    names.clear();
    for (int32_t i = 0; i < 26; ++i) names.push_back("wide_" + std::to_string(i));
    for (int32_t i = 0; i < 26; ++i) {
        cvars[i] = Cvar{names[i].c_str(), nullptr, 0.0f, CVAR_TEXT("0")};
        Cvar_Register(&cvars[i]);
    }
    Tracks_Init();
    for (int32_t i = 0; i < 26; ++i)
        for (int32_t order = 0; order < 65536; order += 2048)
            Tracks_AddKey(names[i].c_str(), Clock_Pack(uint16_t(order > 65535 ? 65535 : order), 0), 0.0f,
                          float((order / 2048) % 2) + float(i), TRACK_LINEAR);
    for (int32_t i = 0; i < 26; ++i) Tracks_AddKey(names[i].c_str(), Clock_Pack(65535, 0), 0.0f, 0.0f, TRACK_LINEAR);
    Tracks_Start(nullptr);
    uint32_t row = 0;
    float fraction = 0.0f;
    for (auto _ : state) {
        fraction += 1.0f / 21.0f;
        if (fraction >= 1.0f) {
            fraction -= 1.0f;
            ++row;
        }
        // Late in the song, where each segment began 2,047 orders before.
        Tracks_Update(Clock_Pack(uint16_t(63487 + (row / 256) % 2040), uint16_t(row % 256)), fraction);
        benchmark::ClobberMemory();
    }
    Tracks_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
    Clock_SetSource(nullptr);
}
BENCHMARK(BM_TracksUpdate26TracksAcross65535Orders);

// Reading a tracks file of one full track (65,536 keys, in order, as track_write writes them).
void BM_TracksReadAFullTrack(benchmark::State& state) {
    Clock_SetSource(&kSource);
    Cmd_Init();
    Cvar_Init();
    static Cvar full = {"full", nullptr, 0.0f, CVAR_TEXT("0")};
    Cvar_Register(&full);
    Tracks_Init();
    for (int32_t k = 0; k < TRACK_KEYS; ++k)
        Tracks_AddKey("full", Clock_Pack(uint16_t(k / 256), uint16_t(k % 256)), 0.0f, float(k) * 0.25f, TRACK_LINEAR);
    const std::string text = Tracks_FileText();
    for (auto _ : state) {
        Tracks_Clear();
        std::string lines = text;
        Tracks_ReadLines(&lines[0], "demo.tracks");
    }
    state.counters["bytes"] = double(text.size());
    Tracks_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
    Clock_SetSource(nullptr);
}
BENCHMARK(BM_TracksReadAFullTrack)->Unit(benchmark::kMillisecond);

}  // namespace
