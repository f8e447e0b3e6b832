// Per-frame cost of a capture's own work, beside its anchors: an indexed PNG of a demo-like
// frame against libpng's RGB PNG of the same picture (the old frame format) and a memcpy of
// the frame's bytes; the palette-to-YUV conversion at the video's scales against a memcpy of
// the planes it writes.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "capture/png_pool.h"
#include "capture/yuv.h"
#include "content/pictures.h"

namespace {

// A lit frame as the effect composes it: a glow in the middle over the background, and the
// palette widened to 8 bits as the presentation packs it.
struct Frame {
    std::vector<uint8_t> indices = std::vector<uint8_t>(64000);
    uint32_t palette[256];
    Frame() {
        Pictures* pictures = new Pictures;
        Pictures_Build(pictures);
        std::vector<uint8_t> light(64000);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const float d = std::sqrt(float((x - 160) * (x - 160) + (y - 100) * (y - 100)));
                light[y * 320 + x] = uint8_t(d < 120 ? 63 - d * 63 / 120 : 0);
            }
        Pictures_Compose(pictures, light.data(), indices.data());
        for (int i = 0; i < 256; ++i) {
            uint32_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = uint32_t(pictures->palette[3 * i + k] << 2 | pictures->palette[3 * i + k] >> 4);
            palette[i] = c[0] << 16 | c[1] << 8 | c[2];
        }
        delete pictures;
    }
};
const Frame& DemoFrame() {
    static const Frame frame;
    return frame;
}

void BM_CapturePngIndexed(benchmark::State& state) {
    const Frame& f = DemoFrame();
    std::vector<uint8_t> out(PngPool_EncodedBound(320, 200));
    uint32_t size = 0;
    for (auto _ : state) {
        size = PngPool_Encode(f.indices.data(), 320, 200, f.palette, out.data(), uint32_t(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = size;
}
BENCHMARK(BM_CapturePngIndexed);

void BM_CapturePngRgbLibpng(benchmark::State& state) {
    const Frame& f = DemoFrame();
    std::vector<uint8_t> rgb(64000 * 3);
    for (int i = 0; i < 64000; ++i) {
        const uint32_t c = f.palette[f.indices[i]];
        rgb[3 * i] = uint8_t(c >> 16), rgb[3 * i + 1] = uint8_t(c >> 8), rgb[3 * i + 2] = uint8_t(c);
    }
    std::vector<uint8_t> out(400000);
    png_alloc_size_t size = 0;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 320;
        image.height = 200;
        image.format = PNG_FORMAT_RGB;
        size = out.size();
        png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_CapturePngRgbLibpng);

void BM_CaptureFrameCopy(benchmark::State& state) {
    const Frame& f = DemoFrame();
    std::vector<uint8_t> out(64000);
    for (auto _ : state) {
        std::memcpy(out.data(), f.indices.data(), 64000);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CaptureFrameCopy);

void BM_CaptureYuv(benchmark::State& state) {
    const Frame& f = DemoFrame();
    const int scale = int(state.range(0));
    std::vector<uint8_t> out(Yuv_FrameBytes(320, 200, scale, scale));
    for (auto _ : state) {
        Yuv_FromIndexed(f.indices.data(), 320, 200, f.palette, scale, scale, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CaptureYuv)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

void BM_CaptureYuvPlanesCopy(benchmark::State& state) {
    const int scale = int(state.range(0));
    std::vector<uint8_t> in(Yuv_FrameBytes(320, 200, scale, scale), 1), out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CaptureYuvPlanesCopy)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

}  // namespace
