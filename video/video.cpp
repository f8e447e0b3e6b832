// Frame buffers, palette, presentation and the light buffers with their blur and composition.
#include "video/video.h"

#include <cstring>

#include "app/log.h"
#include "base/mem.h"
#include "quarn/quarn.h"
#include "video/palette.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIDEO_X86 1
#endif

namespace {
enum {
    kSlotBytes = VIDEO_WIDTH * (VIDEO_HEIGHT + 2),  // a guard row, the frame, a guard row: 64640
    kBlockBytes = 2 * kSlotBytes,
    kGroups = VIDEO_FRAME_BYTES / 4,
};

struct VideoState {
    uint8_t* blockA;         // frame buffers 0 and 1 (ordinary heap)
    uint8_t* blockB;         // the light buffers, 65536-aligned
    uint8_t* baseImage;      // 65536-aligned
    uint8_t* lightingTable;  // 65536-aligned: light × 256 + colour lands in the low 16 bits
    uint8_t* frameBuffers[4];
};
VideoState s_video;

// Black at program start and kept across Init and Shutdown: only Video_SetPaletteEntry writes it.
uint32_t s_packedPalette[256];

// Kept across Init and Shutdown too: a capture sets it before the window opens.
struct FrameSinkState {
    VideoFrameSink sink;
    void* user;
};
FrameSinkState s_frameSink;

// ---- Scalar kernels: the definitions, and the fallback on other processors.

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, 4);
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

// Four pixels per word: a byte sum above 255 carries into the next pixel of the same word, and
// out of the word's last pixel it is lost.
void BlurScalar(const uint8_t* source, uint8_t* destination) {
    for (int32_t j = 0; j < kGroups; ++j) {
        const uint8_t* p = source + 4 * j;
        const uint32_t sum = Load32(p - 1) + Load32(p + 1) + Load32(p - VIDEO_WIDTH) + Load32(p + VIDEO_WIDTH);
        const uint32_t average = (sum >> 2) & 0x3F3F3F3Fu;
        Store32(destination + 4 * j, (average - ((average >> 2) & 0x1F1F1F1Fu)) & 0x3F3F3F3Fu);
    }
}

void ComposeScalar(uint8_t* frame, const uint8_t* light, const uint8_t* base, const uint8_t* lut) {
    for (int32_t i = 0; i < VIDEO_FRAME_BYTES; i += 8) {
        const uint64_t l = Load64(light + i) & 0x3F3F3F3F3F3F3F3Full;  // stays inside the 64 rows
        const uint64_t b = Load64(base + i);
        uint64_t out = 0;
        for (int k = 0; k < 64; k += 8)
            out |= static_cast<uint64_t>(lut[((l >> k) & 0xFF) << 8 | ((b >> k) & 0xFF)]) << k;
        Store64(frame + i, out);
    }
}

void PresentScalar(uint32_t* pixels, const uint8_t* frame, const uint32_t* palette) {
    for (int32_t i = 0; i < VIDEO_FRAME_BYTES; i += 8) {
        const uint64_t f = Load64(frame + i);
        for (int k = 0; k < 8; ++k) pixels[i + k] = palette[(f >> (8 * k)) & 0xFF];
    }
}

#if VIDEO_X86
// One unaligned load at 4j - 1 holds the words of groups j, j + 1, ... in its 32-bit lanes, so
// lane-wise 32-bit adds keep the word arithmetic and its carries exactly.
__attribute__((target("sse2"))) void BlurSse2(const uint8_t* source, uint8_t* destination) {
    const __m128i mask6 = _mm_set1_epi32(0x3F3F3F3F);
    const __m128i mask5 = _mm_set1_epi32(0x1F1F1F1F);
    for (int32_t i = 0; i < VIDEO_FRAME_BYTES; i += 16) {
        const uint8_t* p = source + i;
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - VIDEO_WIDTH));
        const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + VIDEO_WIDTH));
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(left, right), _mm_add_epi32(up, down));
        const __m128i average = _mm_and_si128(_mm_srli_epi32(sum, 2), mask6);
        const __m128i decayed = _mm_sub_epi32(average, _mm_and_si128(_mm_srli_epi32(average, 2), mask5));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_and_si128(decayed, mask6));
    }
}

__attribute__((target("avx2"))) void BlurAvx2(const uint8_t* source, uint8_t* destination) {
    const __m256i mask6 = _mm256_set1_epi32(0x3F3F3F3F);
    const __m256i mask5 = _mm256_set1_epi32(0x1F1F1F1F);
    for (int32_t i = 0; i < VIDEO_FRAME_BYTES; i += 32) {
        const uint8_t* p = source + i;
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - VIDEO_WIDTH));
        const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + VIDEO_WIDTH));
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(left, right), _mm256_add_epi32(up, down));
        const __m256i average = _mm256_and_si256(_mm256_srli_epi32(sum, 2), mask6);
        const __m256i decayed =
            _mm256_sub_epi32(average, _mm256_and_si256(_mm256_srli_epi32(average, 2), mask5));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_and_si256(decayed, mask6));
    }
}

#if defined(__x86_64__)
// The indices are formed 16 at a time (base | light << 8 is an unpack of the two byte rows);
// the lookups stay scalar, assembled into two 8-byte stores. An AVX2 byte gather was slower.
__attribute__((target("sse2"))) void ComposeSse2(uint8_t* frame, const uint8_t* light, const uint8_t* base,
                                                  const uint8_t* lut) {
    const __m128i mask = _mm_set1_epi8(63);  // stays inside the 64 rows
    for (int32_t i = 0; i < VIDEO_FRAME_BYTES; i += 16) {
        const __m128i l = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(light + i)), mask);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        const __m128i lo = _mm_unpacklo_epi8(b, l);
        const __m128i hi = _mm_unpackhi_epi8(b, l);
        const uint64_t q[4] = {
            static_cast<uint64_t>(_mm_cvtsi128_si64(lo)),
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lo, lo))),
            static_cast<uint64_t>(_mm_cvtsi128_si64(hi)),
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(hi, hi))),
        };
        for (int h = 0; h < 2; ++h) {
            const uint64_t a = q[2 * h], c = q[2 * h + 1];
            const uint64_t out = static_cast<uint64_t>(lut[a & 0xFFFF]) |
                                 static_cast<uint64_t>(lut[(a >> 16) & 0xFFFF]) << 8 |
                                 static_cast<uint64_t>(lut[(a >> 32) & 0xFFFF]) << 16 |
                                 static_cast<uint64_t>(lut[a >> 48]) << 24 |
                                 static_cast<uint64_t>(lut[c & 0xFFFF]) << 32 |
                                 static_cast<uint64_t>(lut[(c >> 16) & 0xFFFF]) << 40 |
                                 static_cast<uint64_t>(lut[(c >> 32) & 0xFFFF]) << 48 |
                                 static_cast<uint64_t>(lut[c >> 48]) << 56;
            std::memcpy(frame + i + 8 * h, &out, 8);
        }
    }
}

// Scalar lookups, four pixels gathered into a register for one 16-byte store: the stores, not
// the lookups, limit the plain loop. An AVX2 gather was about half as fast.
__attribute__((target("sse2"))) void PresentSse2(uint32_t* pixels, const uint8_t* frame,
                                                  const uint32_t* palette) {
    for (int32_t i = 0; i < VIDEO_FRAME_BYTES; i += 8) {
        uint64_t f;
        std::memcpy(&f, frame + i, 8);
        const __m128i p0 = _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(palette[f & 0xFF])),
                               _mm_cvtsi32_si128(static_cast<int>(palette[(f >> 8) & 0xFF]))),
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(palette[(f >> 16) & 0xFF])),
                               _mm_cvtsi32_si128(static_cast<int>(palette[(f >> 24) & 0xFF]))));
        const __m128i p1 = _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(palette[(f >> 32) & 0xFF])),
                               _mm_cvtsi32_si128(static_cast<int>(palette[(f >> 40) & 0xFF]))),
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(palette[(f >> 48) & 0xFF])),
                               _mm_cvtsi32_si128(static_cast<int>(palette[f >> 56]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i + 4), p1);
    }
}
#define VIDEO_COMPOSE_SSE2 ComposeSse2
#define VIDEO_PRESENT_SSE2 PresentSse2
#else
#define VIDEO_COMPOSE_SSE2 ComposeScalar
#define VIDEO_PRESENT_SSE2 PresentScalar
#endif
#endif

struct KernelSet {
    void (*blur)(const uint8_t*, uint8_t*);
    void (*compose)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*);
    void (*present)(uint32_t*, const uint8_t*, const uint32_t*);
};

const KernelSet kKernelSets[] = {
    {BlurScalar, ComposeScalar, PresentScalar},
#if VIDEO_X86
    {BlurSse2, VIDEO_COMPOSE_SSE2, VIDEO_PRESENT_SSE2},
    {BlurAvx2, VIDEO_COMPOSE_SSE2, VIDEO_PRESENT_SSE2},
#endif
};

bool KernelsSupported(int32_t kernels) {
    if (kernels == VIDEO_KERNELS_SCALAR) return true;
#if VIDEO_X86
    __builtin_cpu_init();  // the first call may come from a static initialiser
    if (kernels == VIDEO_KERNELS_SSE2) return __builtin_cpu_supports("sse2");
    if (kernels == VIDEO_KERNELS_AVX2) return __builtin_cpu_supports("avx2");
#endif
    return false;
}

int32_t BestKernels() {
    for (int32_t k = VIDEO_KERNELS_AVX2; k > VIDEO_KERNELS_SCALAR; --k)
        if (KernelsSupported(k)) return k;
    return VIDEO_KERNELS_SCALAR;
}

// The processor does not change while the program runs, so the choice is not part of the
// video state that Init and Shutdown reset.
int32_t s_kernels = BestKernels();

const KernelSet& Kernels() { return kKernelSets[s_kernels]; }

void FreeBuffers() {
    Mem_Free(s_video.blockA);
    if (s_video.blockB) Mem_FreeAligned(s_video.blockB);
    if (s_video.baseImage) Mem_FreeAligned(s_video.baseImage);
    if (s_video.lightingTable) Mem_FreeAligned(s_video.lightingTable);
    s_video = VideoState{};
}
}  // namespace

int32_t Video_Init(int32_t colourMode, int32_t fullscreen, int32_t scale) {
    (void)colourMode;
    if (!Display_Open(VIDEO_WIDTH, VIDEO_HEIGHT, fullscreen != 0, scale)) return 0;

    s_video = VideoState{};
    s_video.blockA = static_cast<uint8_t*>(Mem_Alloc(kBlockBytes));
    s_video.blockB = static_cast<uint8_t*>(Mem_AllocAligned(kBlockBytes, 65536));
    s_video.baseImage = static_cast<uint8_t*>(Mem_AllocAligned(VIDEO_FRAME_BYTES, 65536));
    s_video.lightingTable = static_cast<uint8_t*>(Mem_AllocAligned(VIDEO_LUT_BYTES, 65536));
    if (!s_video.blockA || !s_video.blockB || !s_video.baseImage || !s_video.lightingTable) {
        Log_Printf("video: out of memory for the frame buffers\n");
        FreeBuffers();
        Display_Close();
        return 0;
    }
    std::memset(s_video.blockA, 0, kBlockBytes);
    std::memset(s_video.blockB, 0, kBlockBytes);
    std::memset(s_video.baseImage, 0, VIDEO_FRAME_BYTES);
    std::memset(s_video.lightingTable, 0, VIDEO_LUT_BYTES);

    s_video.frameBuffers[0] = s_video.blockA + VIDEO_WIDTH;
    s_video.frameBuffers[1] = s_video.blockA + kSlotBytes + VIDEO_WIDTH;
    s_video.frameBuffers[2] = s_video.blockB + VIDEO_WIDTH;
    s_video.frameBuffers[3] = s_video.blockB + kSlotBytes + VIDEO_WIDTH;

    Video_Present();  // frame 0 is all 0 and the palette black (until set): a black frame
    return 1;
}

void Video_Shutdown() {
    FreeBuffers();
    Display_Close();
}

uint8_t* Video_GetFrameBuffer(int32_t index) { return s_video.frameBuffers[index]; }

void Video_FillWords(void* destination, uint32_t value, uint32_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(d + 4 * static_cast<size_t>(i), &value, 4);
}

void Video_CopyWords(const void* source, void* destination, uint32_t count) {
    // Whole groups of four words only, from the lowest address up.
    std::memcpy(destination, source, static_cast<size_t>(count / 4) * 16);
}

void Video_CopyFrame(const uint8_t* source, uint8_t* destination) {
    Video_CopyWords(source, destination, VIDEO_FRAME_BYTES / 4);
}

void Video_SetBaseImage(const uint8_t* source) { Video_CopyFrame(source, s_video.baseImage); }

void Video_SetLightingTable(const uint8_t* source) {
    Video_CopyWords(source, s_video.lightingTable, VIDEO_LUT_BYTES / 4);
}

uint8_t* Video_GetLightBuffer() { return s_video.frameBuffers[2]; }

void Video_BlurLight() {
    Kernels().blur(s_video.frameBuffers[2], s_video.frameBuffers[3]);
    Video_ComposeLight();
}

void Video_BlurLightUnshown() {
    Kernels().blur(s_video.frameBuffers[2], s_video.frameBuffers[3]);
    uint8_t* written = s_video.frameBuffers[3];
    s_video.frameBuffers[3] = s_video.frameBuffers[2];
    s_video.frameBuffers[2] = written;
}

void Video_ComposeLight() {
    uint8_t* written = s_video.frameBuffers[3];
    s_video.frameBuffers[3] = s_video.frameBuffers[2];
    s_video.frameBuffers[2] = written;
    Kernels().compose(s_video.frameBuffers[0], s_video.frameBuffers[2], s_video.baseImage,
                      s_video.lightingTable);
}

void Video_SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    const uint32_t r = Palette_Expand6To8(red);
    const uint32_t g = Palette_Expand6To8(green);
    const uint32_t b = Palette_Expand6To8(blue);
    s_packedPalette[index] = r << 16 | g << 8 | b;
}

void Video_SetPalette(const uint8_t* palette) {
    for (int32_t i = 0; i < 256; ++i)
        Video_SetPaletteEntry(static_cast<uint8_t>(i), palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
}

const uint32_t* Video_GetPackedPalette() { return s_packedPalette; }

void Video_Present() {
    Kernels().present(Display_GetPixels(), s_video.frameBuffers[0], s_packedPalette);
    // Nobody reads the update's result here; a closed window is asked for with Display_IsClosed.
    Display_Update();
    // The frame as the screen shows it, unless the window had gone (then nothing was shown).
    if (s_frameSink.sink && !Display_IsClosed())
        s_frameSink.sink(s_video.frameBuffers[0], s_packedPalette, s_frameSink.user);
}

void Video_SetFrameSink(VideoFrameSink sink, void* user) { s_frameSink = FrameSinkState{sink, user}; }

void Video_BlurLightBuffers(const uint8_t* source, uint8_t* destination) { Kernels().blur(source, destination); }

void Video_ComposeBuffers(uint8_t* frame, const uint8_t* light, const uint8_t* base, const uint8_t* lut) {
    Kernels().compose(frame, light, base, lut);
}

void Video_PresentBuffer(uint32_t* pixels, const uint8_t* frame, const uint32_t* packedPalette) {
    Kernels().present(pixels, frame, packedPalette);
}

bool Video_SelectKernels(int32_t kernels) {
    if (kernels < 0 || kernels >= static_cast<int32_t>(sizeof kKernelSets / sizeof kKernelSets[0])) return false;
    if (!KernelsSupported(kernels)) return false;
    s_kernels = kernels;
    return true;
}

int32_t Video_GetKernels() { return s_kernels; }
