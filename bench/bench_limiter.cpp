// The frame limiter on the real steady clock: frames a second for a given amount of work a pass
// (spun, as drawing would: a sleep could oversleep). Up to 1/70 s of work the frames keep 70 a
// second; beyond it every pass follows the last at once, so 15 ms gives about 66.7 (waiting
// for the next mark instead would give 35). The counter "fps" is the figure to read; the
// ideal beside it is "wanted".
#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/limiter.h"
#include "quarn/quarn.h"

namespace {

void BM_LimiterFramesPerSecond(benchmark::State& state) {
    const int64_t workNs = state.range(0) * 1000000;
    Limiter_Reset();
    Limiter_Wait();
    const int64_t start = Display_GetSteadyTime();
    int64_t frames = 0;
    for (auto _ : state) {
        const int64_t workFrom = Display_GetSteadyTime();
        while (Display_GetSteadyTime() - workFrom < workNs) {
        }
        Limiter_Wait();
        ++frames;
    }
    const double seconds = double(Display_GetSteadyTime() - start) * 1e-9;
    state.counters["fps"] = double(frames) / seconds;
    state.counters["wanted"] = std::min(70.0, 1e9 / double(std::max<int64_t>(workNs, 1)));
}
BENCHMARK(BM_LimiterFramesPerSecond)->Arg(0)->Arg(5)->Arg(10)->Arg(15)->Arg(20)->Iterations(210)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
