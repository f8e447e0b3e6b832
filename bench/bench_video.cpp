// Per-frame cost of the presentation, the light blur and the light composition, per kernel set,
// each beside a memcpy of the bytes that step writes (256000 for the presentation, 64000 for
// the others). The per_px counter is the time per pixel of the 320 × 200 frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "base/mem.h"
#include "video/video.h"

namespace {

struct Buffers {
    uint8_t* lightSlot;  // 64640 bytes: guard rows around the frame
    uint8_t* lightOut;
    uint8_t* base;
    uint8_t* lut;
    uint8_t* frame;
    uint32_t* pixels;
    uint32_t* palette;
    uint8_t* copySource;
    uint8_t* copyDestination;

    Buffers() {
        // Aligned as the video system aligns its own buffers.
        lightSlot = static_cast<uint8_t*>(Mem_AllocAligned(64640, 65536));
        lightOut = static_cast<uint8_t*>(Mem_AllocAligned(64000, 65536));
        base = static_cast<uint8_t*>(Mem_AllocAligned(64000, 65536));
        lut = static_cast<uint8_t*>(Mem_AllocAligned(16384, 65536));
        frame = static_cast<uint8_t*>(Mem_AllocAligned(64000, 65536));
        pixels = static_cast<uint32_t*>(Mem_AllocAligned(256000, 65536));
        palette = static_cast<uint32_t*>(Mem_AllocAligned(1024, 64));
        copySource = static_cast<uint8_t*>(Mem_AllocAligned(256000, 65536));
        copyDestination = static_cast<uint8_t*>(Mem_AllocAligned(256000, 65536));
        std::mt19937 rng(70);
        for (int i = 0; i < 64640; ++i) lightSlot[i] = static_cast<uint8_t>(rng() % 64);
        // The composition reads lightOut; it must not depend on whether the blur ran first.
        for (int i = 0; i < 64000; ++i) {
            base[i] = static_cast<uint8_t>(rng());
            frame[i] = static_cast<uint8_t>(rng());
            lightOut[i] = static_cast<uint8_t>(rng() % 64);
        }
        for (int i = 0; i < 16384; ++i) lut[i] = static_cast<uint8_t>(rng());
        for (int i = 0; i < 256; ++i) palette[i] = rng() & 0x00FFFFFFu;
        std::memset(copySource, 1, 256000);
        std::memset(copyDestination, 0, 256000);
    }
};

Buffers& Data() {
    static Buffers buffers;
    return buffers;
}

// Pixels × iterations / seconds, inverted: the time per pixel (printed as "304.1ps", say).
void CountPixels(benchmark::State& state) {
    state.counters["per_px"] =
        benchmark::Counter(64000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool UseKernels(benchmark::State& state) {
    const int32_t kernels = static_cast<int32_t>(state.range(0));
    if (!Video_SelectKernels(kernels)) {
        state.SkipWithError("kernel set not available on this processor");
        return false;
    }
    const char* names[] = {"scalar", "sse2", "avx2"};
    state.SetLabel(names[kernels]);
    return true;
}

void BM_Present(benchmark::State& state) {
    if (!UseKernels(state)) return;
    Buffers& d = Data();
    for (auto _ : state) {
        Video_PresentBuffer(d.pixels, d.frame, d.palette);
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

void BM_Blur(benchmark::State& state) {
    if (!UseKernels(state)) return;
    Buffers& d = Data();
    for (auto _ : state) {
        Video_BlurLightBuffers(d.lightSlot + 320, d.lightOut);
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

void BM_Compose(benchmark::State& state) {
    if (!UseKernels(state)) return;
    Buffers& d = Data();
    for (auto _ : state) {
        Video_ComposeBuffers(d.frame, d.lightOut, d.base, d.lut);
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

void BM_Copy(benchmark::State& state) {
    Buffers& d = Data();
    const size_t bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(d.copyDestination, d.copySource, bytes);
        benchmark::ClobberMemory();
    }
    state.SetLabel(bytes == 256000 ? "memcpy as present" : "memcpy as blur/compose");
    CountPixels(state);
}

BENCHMARK(BM_Present)->Arg(VIDEO_KERNELS_SCALAR)->Arg(VIDEO_KERNELS_SSE2)->Arg(VIDEO_KERNELS_AVX2);
BENCHMARK(BM_Blur)->Arg(VIDEO_KERNELS_SCALAR)->Arg(VIDEO_KERNELS_SSE2)->Arg(VIDEO_KERNELS_AVX2);
BENCHMARK(BM_Compose)->Arg(VIDEO_KERNELS_SCALAR)->Arg(VIDEO_KERNELS_SSE2)->Arg(VIDEO_KERNELS_AVX2);
BENCHMARK(BM_Copy)->Arg(256000)->Arg(64000);

}  // namespace
