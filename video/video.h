// Frame buffers, palette, presentation and the light buffers.
//
// Four 320 × 200 frame buffers of palette indices, each with a cleared guard row above and
// below: 0 is the visible frame, 1 a spare, 2 and 3 the light buffers, which trade places every
// time the light is composed. The palette is kept only packed, as 0x00RRGGBB values ready for
// the window's pixels. Video_Init opens the window (quarn/quarn.h); everything else works on
// memory and runs headless.
#pragma once
#include <cstddef>
#include <cstdint>

enum { VIDEO_WIDTH = 320, VIDEO_HEIGHT = 200, VIDEO_FRAME_BYTES = 64000, VIDEO_LUT_BYTES = 16384 };

// colourMode is always 1, the palettised presentation, and is not looked at: it is the only
// mode vorn has, and the call keeps the parameter its callers have always passed.
int32_t Video_Init(int32_t colourMode, int32_t fullscreen, int32_t scale);  // 1 on success; shows one black frame
void Video_Shutdown();                          // releases the buffers, closes the window
uint8_t* Video_GetFrameBuffer(int32_t index);   // frame buffer 0 … 3 (first pixel; guard rows around it)
void Video_FillWords(void* destination, uint32_t value, uint32_t count);     // count 32-bit words of value
void Video_CopyWords(const void* source, void* destination, uint32_t count);  // count is 0 or a multiple of 4
void Video_CopyFrame(const uint8_t* source, uint8_t* destination);           // 64000 bytes
void Video_SetBaseImage(const uint8_t* source);       // 64000 bytes: the picture the light lights
void Video_SetLightingTable(const uint8_t* source);   // 16384 bytes: 64 light rows × 256 colours
uint8_t* Video_GetLightBuffer();                // the current light buffer (frame buffer 2 now)
void Video_BlurLight();                         // blur and decay the light into the other buffer, then compose
void Video_BlurLightUnshown();                  // the blur and the swap alone, for a frame never shown (a replay)
void Video_ComposeLight();                      // swap the light buffers; frame 0 = table[light][base]
void Video_SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);  // 6-bit components
void Video_SetPalette(const uint8_t* palette);  // 768 bytes of 6-bit red, green, blue
const uint32_t* Video_GetPackedPalette();       // the 256 packed entries
void Video_Present();                           // frame 0 through the palette into the window, window update
// Every present the window shows also goes to the sink as data: frame buffer 0's 64000 indices
// and the 256 packed entries it was shown with, valid during the call (capture).
typedef void (*VideoFrameSink)(const uint8_t* frame, const uint32_t* packedPalette, void* user);
void Video_SetFrameSink(VideoFrameSink sink, void* user);  // kept across Init and Shutdown; null to stop
void Video_EndFrame(float dt);                  // present; step a running fade (video/fade.h) by dt and present again

// The kernels behind the frame steps, on caller's buffers (benchmarks and tests). Each frame
// is 64000 bytes; the blur's source needs a readable 320-byte guard row above and below.
void Video_BlurLightBuffers(const uint8_t* source, uint8_t* destination);  // blur and decay, as Video_BlurLight
void Video_ComposeBuffers(uint8_t* frame, const uint8_t* light, const uint8_t* base,
                          const uint8_t* lut);  // frame = lut[light × 256 + base]; light above 63 counts modulo 64

// Kernel sets. The best one the processor has is used; tests and benchmarks may choose another.
// All of them give the same bytes.
enum { VIDEO_KERNELS_SCALAR, VIDEO_KERNELS_SSE2, VIDEO_KERNELS_AVX2 };

// For tests: no other module of the program calls these.
int32_t Video_GetKernels();                     // the set in use
void Video_PresentBuffer(uint32_t* pixels, const uint8_t* frame, const uint32_t* packedPalette);  // 64000 lookups
bool Video_SelectKernels(int32_t kernels);      // false, and no change, when the processor lacks them
