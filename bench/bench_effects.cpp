// The effect's per-frame stages beside the memory-copy limit of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "effects/radial_blur.h"

namespace {

enum { W = 320, H = 200, N = W * H };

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

}  // namespace
