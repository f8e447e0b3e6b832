// Frame buffers, aligned blocks, the palette, presentation, and the light blur and composition.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/mem.h"
#include "quarn/quarn.h"
#include "video/video.h"

namespace {

// The allocator keeps the start of its block in the pointer-sized slot just under the address it
// returns, so the distance from block to result is at least one pointer and at most one alignment.
// With alignment sizeof(void*) both bounds meet and the distance must be exactly one pointer. The
// size 0 case must still give an aligned, non-null address that can be freed.
TEST(VideoMem, AllocAlignedKeepsTheBlockBelow) {
    struct Case {
        size_t size, alignment;
    };
    const Case cases[] = {{16384, 65536}, {1, sizeof(void*)}, {100, 16}, {64000, 4096}, {0, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        uint8_t* a = static_cast<uint8_t*>(Mem_AllocAligned(c.size, c.alignment));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % c.alignment, 0u);
        uint8_t* block;
        std::memcpy(&block, a - sizeof(void*), sizeof block);
        EXPECT_GE(a - block, static_cast<ptrdiff_t>(sizeof(void*)));
        EXPECT_LE(a - block, static_cast<ptrdiff_t>(c.alignment));
        std::memset(a, 0xAB, c.size);  // all of it is usable (the sanitizer build checks)
        Mem_FreeAligned(a);            // and the sanitizer sees the right block released
    }
}

TEST(VideoPalette, SixBitComponentsExpandToEight) {
    // Each six-bit value v becomes v << 2 | v >> 4, so the top bits fill the low ones and the
    // range ends at full scale: 63 gives 252 | 3 = 255, 32 gives 128 | 2 = 0x82, 1 gives 4. Red
    // lands in bits 16 to 23, green in 8 to 15, blue in 0 to 7.
    Video_SetPaletteEntry(5, 63, 32, 1);
    EXPECT_EQ(Video_GetPackedPalette()[5], 0x00FF8204u);
    Video_SetPaletteEntry(6, 0, 16, 62);
    EXPECT_EQ(Video_GetPackedPalette()[6], 0x000041FBu);

    uint8_t palette[768];
    // Seven shares no factor with 64, so every six-bit value turns up, and the three components of
    // an entry differ from each other. Swapped channels would therefore change the result.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>((i * 7) % 64);
    Video_SetPalette(palette);
    for (int i = 0; i < 256; ++i) {
        const uint32_t r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
        ASSERT_EQ(Video_GetPackedPalette()[i], (r << 2 | r >> 4) << 16 | (g << 2 | g >> 4) << 8 | (b << 2 | b >> 4));
    }
}

struct Frames {
    int count = 0;
    std::vector<uint32_t> last;
};
// Has the signature of the window's frame sink; `user` is the Frames handed over when the sink was
// set. The pixels are copied, so a test can look at them after the call has returned.
void KeepFrame(const uint32_t* pixels, int32_t width, int32_t height, void* user) {
    Frames* frames = static_cast<Frames*>(user);
    ++frames->count;
    frames->last.assign(pixels, pixels + width * height);
}

// The video system on the virtual clock; every frame shown is kept.
class Video : public ::testing::Test {
protected:
    // The sink goes in before Video_Init, so the black frame shown by Init is already counted when
    // a test body starts. Tests that count frames reset `frames` or compare with an earlier count.
    void SetUp() override {
        Display_SetVirtualClock(true);
        Display_GetWindow().SetFrameSink(KeepFrame, &frames);
        ASSERT_EQ(Video_Init(1, 0, 2), 1);
    }
    // The sink holds a pointer into this fixture, so it is taken off before the fixture is
    // destroyed. The clock setting is global as well and is put back for tests that use a real
    // window.
    void TearDown() override {
        Video_Shutdown();
        Display_GetWindow().SetFrameSink(nullptr, nullptr);
        Display_SetVirtualClock(false);
    }
    // Plain linear addressing with no range check, returning a reference so that it serves for
    // both reading and writing. An x of -1 would name the last pixel of the row above.
    static uint8_t& At(uint8_t* frame, int x, int y) { return frame[y * 320 + x]; }
    // Adds up the 64000 visible pixels and leaves the guard rows out. Together with checks on
    // single pixels, an exact sum proves that nothing else was lit. The largest sum, 64000 * 255,
    // fits an int.
    static int Sum(const uint8_t* frame) {
        int sum = 0;
        for (int i = 0; i < 64000; ++i) sum += frame[i];
        return sum;
    }
    // Reads 320 bytes before the frame and 320 after it, so it may be given the video system's own
    // buffers but not a bare 64000-byte array.
    static bool GuardRowsClear(const uint8_t* frame) {
        for (int i = 0; i < 320; ++i)
            if (frame[-320 + i] || frame[64000 + i]) return false;
        return true;
    }
    Frames frames;
};

TEST_F(Video, InitShowsOneBlackFrame) {
    // SetUp has already run Init once, so the system is closed and the record emptied to watch a
    // single Init on its own. Entry 0 has to be black because the cleared buffers hold index 0,
    // and an earlier test may have given that entry another colour.
    Video_Shutdown();
    Video_SetPaletteEntry(0, 0, 0, 0);  // the palette outlives the video system
    frames = Frames{};
    ASSERT_EQ(Video_Init(1, 0, 2), 1);
    EXPECT_EQ(frames.count, 1);
    EXPECT_EQ(frames.last, std::vector<uint32_t>(64000, 0));
}

// The video frame sink sees the indices and the palette of every present the window shows,
// the one from Init too (it was set before), and nothing once the window is closed.
struct Indexed {
    int count = 0;
    std::vector<uint8_t> frame;
    std::vector<uint32_t> palette;
};
void KeepIndexed(const uint8_t* frame, const uint32_t* packedPalette, void* user) {
    Indexed* kept = static_cast<Indexed*>(user);
    ++kept->count;
    kept->frame.assign(frame, frame + 64000);
    kept->palette.assign(packedPalette, packedPalette + 256);
}

TEST_F(Video, FrameSinkIsHandedTheIndicesAndPaletteShown) {
    Video_Shutdown();
    Indexed kept;
    // Set while the system is down, so that the present made inside Init reaches it and the count
    // starts at 1.
    Video_SetFrameSink(KeepIndexed, &kept);
    ASSERT_EQ(Video_Init(1, 0, 2), 1);
    EXPECT_EQ(kept.count, 1);
    At(Video_GetFrameBuffer(0), 7, 3) = 9;
    Video_SetPaletteEntry(9, 63, 0, 1);
    Video_Present();
    ASSERT_EQ(kept.count, 2);
    EXPECT_EQ(kept.frame[3 * 320 + 7], 9);
    // The one pixel written holds 9, so a sum of 9 means the other 63999 indices arrived as 0.
    EXPECT_EQ(Sum(kept.frame.data()), 9);
    EXPECT_EQ(kept.palette[9], 0x00FF0004u);
    EXPECT_EQ(frames.last[3 * 320 + 7], 0x00FF0004u);  // the window showed the same picture

    // The queued quit takes effect in the next present: that frame is not handed to the sink and
    // the count stays at 2.
    Display_GetWindow().QueueQuit();
    Video_Present();
    EXPECT_EQ(kept.count, 2);
    // `kept` is a local of this test, so the sink must be removed before it goes out of scope.
    Video_SetFrameSink(nullptr, nullptr);
    Video_Present();
    EXPECT_EQ(kept.count, 2);
}

TEST_F(Video, FrameBuffersLiveInTwoBlocksWithGuardRows) {
    uint8_t* fb[4];
    for (int i = 0; i < 4; ++i) fb[i] = Video_GetFrameBuffer(i);
    // 64640 is a frame of 64000 bytes plus two guard rows of 320, one above and one below. The
    // second pair starts on a 64 KB boundary with its first guard row, which puts pixel 0 of
    // buffer 2 at offset 320.
    EXPECT_EQ(fb[1] - fb[0], 64640);
    EXPECT_EQ(fb[3] - fb[2], 64640);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fb[2] - 320) % 65536, 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Sum(fb[i]), 0) << i;
        EXPECT_TRUE(GuardRowsClear(fb[i])) << i;
    }
    EXPECT_EQ(Video_GetLightBuffer(), fb[2]);
}

TEST_F(Video, InitShutdownInitAgain) {
    Video_Shutdown();
    ASSERT_EQ(Video_Init(1, 0, 1), 1);
    // The buffers are fetched again after the restart; pointers taken before Video_Shutdown are
    // not reused.
    At(Video_GetFrameBuffer(0), 1, 1) = 3;
    Video_CopyFrame(Video_GetFrameBuffer(0), Video_GetFrameBuffer(1));
    EXPECT_EQ(At(Video_GetFrameBuffer(1), 1, 1), 3);
}

TEST_F(Video, PresentConvertsFrameZeroThroughThePalette) {
    uint8_t* frame = Video_GetFrameBuffer(0);
    // The factor 31 is odd, so every palette index occurs within 256 pixels, and the i / 320 term
    // shifts the pattern further from row to row.
    for (int i = 0; i < 64000; ++i) frame[i] = static_cast<uint8_t>(i * 31 + i / 320);
    // The red and green components together are different for each of the 256 entries, so a pixel
    // converted through the wrong entry cannot match by chance.
    for (int i = 0; i < 256; ++i) Video_SetPaletteEntry(static_cast<uint8_t>(i), i % 64, (i / 4) % 64, 63 - i % 64);
    const int before = frames.count;
    Video_Present();
    EXPECT_EQ(frames.count, before + 1);  // one window update
    int wrong = 0;
    // Mismatches are counted and checked once, which keeps a broken conversion from printing up to
    // 64000 failures.
    for (int i = 0; i < 64000; ++i) wrong += frames.last[i] != Video_GetPackedPalette()[frame[i]];
    EXPECT_EQ(wrong, 0);
}

TEST_F(Video, BlurSpreadsOnePixelToItsFourNeighbours) {
    At(Video_GetLightBuffer(), 100, 50) = 63;
    Video_BlurLight();
    // The blur swaps the two light buffers, so the result is in the buffer the getter names
    // afterwards, not in the one written above.
    uint8_t* light = Video_GetLightBuffer();
    EXPECT_EQ(At(light, 100, 50), 0);  // the pixel itself does not count
    EXPECT_EQ(At(light, 99, 50), 12);  // (63 / 4 = 15) - 15 / 4
    EXPECT_EQ(At(light, 101, 50), 12);
    EXPECT_EQ(At(light, 100, 49), 12);
    EXPECT_EQ(At(light, 100, 51), 12);
    EXPECT_EQ(Sum(light), 48);
}

TEST_F(Video, BlurFollowsTheLinearLayout) {
    uint8_t* source = Video_GetLightBuffer();
    At(source, 0, 50) = 63;   // its left neighbour is the last pixel of the row above
    At(source, 10, 0) = 63;   // the light going up falls into the guard row and is lost
    Video_BlurLight();
    uint8_t* light = Video_GetLightBuffer();
    EXPECT_EQ(At(light, 319, 49), 12);
    EXPECT_EQ(At(light, 1, 50), 12);
    EXPECT_EQ(At(light, 0, 49), 12);
    EXPECT_EQ(At(light, 0, 51), 12);
    EXPECT_EQ(At(light, 9, 0), 12);
    EXPECT_EQ(At(light, 11, 0), 12);
    EXPECT_EQ(At(light, 10, 1), 12);
    // Two lit pixels have eight neighbours between them. The one above (10, 0) lies in the guard
    // row, which leaves seven at 12 each.
    EXPECT_EQ(Sum(light), 7 * 12);
    EXPECT_TRUE(GuardRowsClear(light));
    EXPECT_TRUE(GuardRowsClear(source));
}

TEST_F(Video, BlurCarriesWithinAWordOnly) {
    uint8_t* source = Video_GetLightBuffer();
    // Pixel 4j + 1 with four neighbours of 100: the byte sum 400 keeps 144 and carries 1 into
    // pixel 4j + 2, whose own neighbours add up to 3.
    const int j4 = 50 * 320 + 100;
    source[j4] = 100;
    source[j4 + 2] = 100;
    source[j4 + 1 - 320] = 100;
    source[j4 + 1 + 320] = 100;
    // Alone, 3 / 4 rounds down to 0; with the carried 1 it is 4 / 4 = 1. This pixel therefore
    // shows whether the carry arrived.
    source[j4 + 2 + 320] = 3;
    // Pixel 4k + 3, the last of its group: the carry leaves the word, so pixel 4k + 4 (whose
    // neighbours also add up to 3) gets nothing.
    const int k4 = 100 * 320 + 200;
    source[k4 + 2] = 100;
    source[k4 + 4] = 100;
    source[k4 + 3 - 320] = 100;
    source[k4 + 3 + 320] = 100;
    // The same 3 as before, but on the far side of a four-byte group: without a carry it stays 3 /
    // 4 = 0.
    source[k4 + 4 + 320] = 3;
    Video_BlurLight();
    const uint8_t* light = Video_GetLightBuffer();
    EXPECT_EQ(light[j4 + 1], 27);  // 144 / 4 = 36, 36 - 9
    EXPECT_EQ(light[j4 + 2], 1);   // (3 + 1) / 4 = 1, 1 - 0
    EXPECT_EQ(light[j4 + 3], 19);  // 100 / 4 = 25, 25 - 6
    EXPECT_EQ(light[k4 + 3], 27);
    EXPECT_EQ(light[k4 + 4], 0);
}

TEST_F(Video, LightBuffersAlternate) {
    uint8_t* first = Video_GetLightBuffer();
    // Index 3 names whichever light buffer is not the current one, so it changes its address with
    // each swap while index 2's role is taken by the other buffer.
    uint8_t* second = Video_GetFrameBuffer(3);
    Video_BlurLight();
    EXPECT_EQ(Video_GetLightBuffer(), second);
    EXPECT_EQ(Video_GetFrameBuffer(3), first);
    Video_BlurLight();
    EXPECT_EQ(Video_GetLightBuffer(), first);
    Video_ComposeLight();  // the swap is the composition's
    EXPECT_EQ(Video_GetLightBuffer(), second);
}

TEST_F(Video, ComposeLightsTheBaseImageThroughTheTable) {
    // The table has 64 rows of 256 bytes, one row per light level, and is read at light * 256 +
    // base: light 2 over base 5 takes entry 517. The generator's seed is fixed, so each run sees
    // the same bytes.
    std::vector<uint8_t> base(64000), lut(16384);
    std::mt19937 rng(7);
    for (uint8_t& b : base) b = static_cast<uint8_t>(rng());
    for (uint8_t& l : lut) l = static_cast<uint8_t>(rng());
    Video_SetBaseImage(base.data());
    Video_SetLightingTable(lut.data());

    Video_ComposeLight();  // every light value 0: row 0 of the table
    const uint8_t* frame = Video_GetFrameBuffer(0);
    int wrong = 0;
    for (int i = 0; i < 64000; ++i) wrong += frame[i] != lut[base[i]];
    EXPECT_EQ(wrong, 0);

    uint8_t* light = Video_GetFrameBuffer(3);  // what the next composition reads
    // Levels stay within 0 to 63, which keeps the largest index at 63 * 256 + 255 = 16383, the
    // table's last byte.
    for (int i = 0; i < 64000; ++i) light[i] = static_cast<uint8_t>(i % 64);
    Video_ComposeLight();
    wrong = 0;
    for (int i = 0; i < 64000; ++i) wrong += frame[i] != lut[(i % 64) * 256 + base[i]];
    EXPECT_EQ(wrong, 0);
}

// Counts are in 32-bit words, so 8 words copy 32 bytes and byte 32 must keep its marker. A count
// of 0 must write nothing at all.
TEST(VideoWords, CopyAndFillTouchOnlyTheirWords) {
    uint8_t source[64], destination[64];
    for (int i = 0; i < 64; ++i) source[i] = static_cast<uint8_t>(i + 1);
    std::memset(destination, 0xEE, sizeof destination);
    Video_CopyWords(source, destination, 0);
    EXPECT_EQ(destination[0], 0xEE);
    Video_CopyWords(source, destination, 8);
    EXPECT_EQ(std::memcmp(destination, source, 32), 0);
    EXPECT_EQ(destination[32], 0xEE);

    uint32_t words[5] = {1, 1, 1, 1, 1};
    Video_FillWords(words, 0xDEADBEEF, 0);
    EXPECT_EQ(words[0], 1u);
    Video_FillWords(words, 0xDEADBEEF, 3);
    EXPECT_EQ(words[2], 0xDEADBEEFu);
    EXPECT_EQ(words[3], 1u);

    // The copy has one byte more than a frame; it stays 0 if Video_CopyFrame stops after 64000.
    std::vector<uint8_t> frame(64000, 9), copy(64001, 0);
    Video_CopyFrame(frame.data(), copy.data());
    EXPECT_EQ(copy[63999], 9);
    EXPECT_EQ(copy[64000], 0);
}

// Every kernel set gives the bytes of the scalar definitions, carries included.
TEST(VideoKernels, EveryKernelSetMatchesTheScalarOne) {
    // The kernel choice is global, so it is remembered here and restored at the end for the tests
    // that follow.
    const int32_t chosen = Video_GetKernels();
    std::mt19937 rng(1234);
    // The blur reads one row above and one below the picture, so its source has 64000 + 2 * 320
    // bytes and is passed from the second row on.
    std::vector<uint8_t> source(64640), base(64000), lut(16384), lightLevels(64000), frame(64000);
    std::vector<uint32_t> palette(256);
    for (uint8_t& v : source) v = static_cast<uint8_t>(rng());  // up to 255: the sums carry
    for (uint8_t& v : base) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : lut) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : lightLevels) v = static_cast<uint8_t>(rng() % 64);
    for (uint8_t& v : frame) v = static_cast<uint8_t>(rng());
    for (uint32_t& v : palette) v = rng() & 0x00FFFFFFu;

    struct Output {
        std::vector<uint8_t> blur, composed;
        std::vector<uint32_t> pixels;
    };
    // Each run gets new zeroed outputs, so a kernel that skips some pixels cannot pass on what an
    // earlier set left behind.
    auto run = [&]() {
        Output out{std::vector<uint8_t>(64000), std::vector<uint8_t>(64000), std::vector<uint32_t>(64000)};
        Video_BlurLightBuffers(source.data() + 320, out.blur.data());
        Video_ComposeBuffers(out.composed.data(), lightLevels.data(), base.data(), lut.data());
        Video_PresentBuffer(out.pixels.data(), frame.data(), palette.data());
        return out;
    };
    ASSERT_TRUE(Video_SelectKernels(VIDEO_KERNELS_SCALAR));
    const Output reference = run();
    int tried = 0;
    for (int32_t k : {VIDEO_KERNELS_SSE2, VIDEO_KERNELS_AVX2}) {
        // A set that cannot be selected here is skipped rather than failed.
        if (!Video_SelectKernels(k)) continue;
        ++tried;
        SCOPED_TRACE(k);
        const Output out = run();
        EXPECT_EQ(out.blur, reference.blur);
        EXPECT_EQ(out.composed, reference.composed);
        EXPECT_EQ(out.pixels, reference.pixels);
    }
#if defined(__x86_64__)
    EXPECT_GE(tried, 1);  // SSE2 is always there on x86-64
#endif
    EXPECT_FALSE(Video_SelectKernels(99));
    ASSERT_TRUE(Video_SelectKernels(chosen));
}

TEST(VideoWindow, DummyWindowShowsBlackThenTheFrame) {
    Display_SetVirtualClock(false);
    Video_SetPaletteEntry(0, 0, 0, 0);
    ASSERT_EQ(Video_Init(1, 0, 1), 1) << SDL_GetError();
    // Filled with 1 so that a ReadShown that wrote nothing would not pass for black.
    std::vector<uint32_t> shown(64000, 1);
    ASSERT_TRUE(Display_GetWindow().ReadShown(shown.data()));
    // The top byte carries no colour, so it is masked off before comparing.
    for (uint32_t& v : shown) v &= 0x00FFFFFFu;
    EXPECT_EQ(shown, std::vector<uint32_t>(64000, 0));

    Video_SetPaletteEntry(7, 63, 32, 1);
    // 16000 words of four equal bytes set all 64000 pixels to index 7, whatever the byte order of
    // the machine.
    Video_FillWords(Video_GetFrameBuffer(0), 0x07070707u, 16000);
    Video_Present();
    ASSERT_TRUE(Display_GetWindow().ReadShown(shown.data()));
    for (uint32_t& v : shown) v &= 0x00FFFFFFu;
    EXPECT_EQ(shown, std::vector<uint32_t>(64000, 0x00FF8204u));
    Video_Shutdown();
}

}  // namespace
