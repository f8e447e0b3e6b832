// Per-frame cost of the open console: darkening the top half and drawing a full panel of text
// into the 320 × 200 pixels, beside a memcpy of the 128000 bytes of that half.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"

namespace {

void BM_ConsoleDraw(benchmark::State& state) {
    Cmd_Init();
    Cvar_Init();
    Console_Init();
    Console_Toggle();
    for (int i = 0; i < 40; ++i)  // every row of the panel full of text
        Console_Print((std::string(CONSOLE_COLUMNS - 4, char('A' + i % 26)) + " 0.5\n").c_str());
    for (const char* c = "set muck_maxRadius 3"; *c; ++c) Console_Char(*c);
    std::vector<uint32_t> pixels(64000, 0x406080);
    for (auto _ : state) {
        Console_Draw(pixels.data(), 320, 200);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    Console_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
}
BENCHMARK(BM_ConsoleDraw);

void BM_ConsoleDrawMemcpyOfTheHalf(benchmark::State& state) {
    std::vector<uint32_t> source(32000, 0x406080), destination(32000);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), 128000);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConsoleDrawMemcpyOfTheHalf);

}  // namespace
