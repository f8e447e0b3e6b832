// The window-surface presentation's scaler, per geometry, each beside a memcpy of the bytes it
// writes (the picture rows that land in the window). bytes_per_second counts those bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "quarn/quarn.h"

namespace {

// Times a nearest-neighbour stretch of a 320 × 200 picture into a window-sized buffer against a
// plain copy of equal size. The benchmark argument indexes the case table, and Make turns that row
// into a geometry and filled buffers before timing starts. Both benchmarks take their byte count
// from the same Frame field, so their rates compare directly for a given argument.
struct Case {
    const char* name;
    bool fullscreen;
    int32_t scale, screenWidth, screenHeight;
};
const Case kCases[] = {
    {"window_x2_640x400", false, 2, 1920, 1080},
    {"window_x3_960x600", false, 3, 1920, 1080},
    {"full_1920x1080_crop", true, 1, 1920, 1080},
    {"full_1280x1024_bands", true, 1, 1280, 1024},
    {"full_1152x864_fraction", true, 1, 1152, 864},
};

struct Frame {
    Quarn::Geometry g;
    int32_t pictureWidth, pictureHeight, offsetY;
    std::vector<uint32_t> source, target, copySource;
    size_t bytes;  // written per frame: the picture inside the window
};

Frame Make(const Case& c) {
    Frame f;
    f.g = Quarn::ComputeGeometry(320, 200, c.fullscreen, c.fullscreen, c.scale, c.screenWidth, c.screenHeight);
    f.pictureWidth = f.g.destWidth;
    f.pictureHeight = f.g.destHeight;
    f.offsetY = f.g.offsetY;
    f.source.resize(64000);
    // The odd multiplier keeps the low 24 bits distinct for all 64000 pixels; the mask clears the
    // top byte.
    for (size_t i = 0; i < f.source.size(); ++i) f.source[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFFu;
    f.target.assign(static_cast<size_t>(f.g.windowWidth) * f.g.windowHeight, 0);
    // Rows are clipped at both window edges: a picture 1200 rows tall at offset -60 in a 1080-row
    // window gives min(1080, 1140) - 0 = 1080.
    const int32_t rows = std::min(f.g.windowHeight, f.offsetY + f.pictureHeight) - std::max(0, f.offsetY);
    f.bytes = static_cast<size_t>(rows) * std::min(f.pictureWidth, f.g.windowWidth) * 4;
    f.copySource.assign(f.bytes / 4, 1);
    return f;
}

void BM_ScaleNearest(benchmark::State& state) {
    Frame f = Make(kCases[state.range(0)]);
    state.SetLabel(kCases[state.range(0)].name);
    for (auto _ : state) {
        Quarn::ScaleNearest(f.source.data(), 320, 200, f.target.data(), f.g.windowWidth, f.g.windowWidth,
                            f.g.windowHeight, f.pictureWidth, f.pictureHeight, f.offsetY);
        benchmark::DoNotOptimize(f.target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}

// The floor: the same number of bytes copied in one go.
void BM_ScaleCopyFloor(benchmark::State& state) {
    Frame f = Make(kCases[state.range(0)]);
    state.SetLabel(kCases[state.range(0)].name);
    for (auto _ : state) {
        // Fits the target, since the clipped rows and width never exceed the window's.
        std::memcpy(f.target.data(), f.copySource.data(), f.bytes);
        benchmark::DoNotOptimize(f.target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}

// Both ends are included, so 0 to 4 must stay valid indices into kCases; a sixth case runs only if
// both ranges grow.
BENCHMARK(BM_ScaleNearest)->DenseRange(0, 4);
BENCHMARK(BM_ScaleCopyFloor)->DenseRange(0, 4);

}  // namespace
