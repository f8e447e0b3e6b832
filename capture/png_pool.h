// The PNG pool of a folder capture: frames encoded as 8-bit indexed PNGs on worker threads.
//
// A frame is the 320 × 200 palettised picture and the 256-entry palette it was shown with, so
// each PNG holds exactly what was on screen, with no colour conversion. PngPool_Submit copies
// the frame into a free slot of a ring (waiting while all are busy) and returns; each worker
// encodes its frame and writes it as "frame_NNNNNN.png.part", renamed to "frame_NNNNNN.png"
// once whole. The order in which frames finish does not matter: every frame is its own file.
// Nothing is allocated after PngPool_Start.
//
//   PngPool_Start("out", error, sizeof error);
//   PngPool_Submit(indices, packedPalette, 0);  // once per frame, numbered from 0
//   PngPool_Finish(error, sizeof error);        // waits for every frame to be written
#pragma once
#include <cstdint>

bool PngPool_Start(const char* folder, char* error, uint32_t errorSize);  // starts the workers
// Copies 64000 palette indices and 256 packed 0x00RRGGBB entries for frame number `frame`.
// False once any frame failed: PngPool_GetError says which file and why.
bool PngPool_Submit(const uint8_t* indices, const uint32_t* packedPalette, int64_t frame);
// Every submitted frame written. After a failure, the frames from the first that could not be
// written on are removed (none is left after a hole): false plus that frame's failure.
bool PngPool_Finish(char* error, uint32_t errorSize);
const char* PngPool_GetError();                 // the first failure ("cannot write 'PATH': reason"), or ""

// For tests: no other module of the program calls these.
// One indexed PNG of width × height indices (filter none, zlib level 1) into out, which holds
// PngPool_EncodedBound(width, height) bytes; returns its size (0 on failure).
uint32_t PngPool_Encode(const uint8_t* indices, uint32_t width, uint32_t height, const uint32_t* packedPalette,
                        uint8_t* out, uint32_t outSize);
uint32_t PngPool_EncodedBound(uint32_t width, uint32_t height);
