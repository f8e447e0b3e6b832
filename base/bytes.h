// Little-endian integers in byte buffers: every file format of vorn (the archive, image files,
// the XM module, the WAV of a capture) stores its integers this way, whatever the processor.
// The caller owns the bounds: each call touches exactly 2 or 4 bytes at the pointer.
//
//   uint32_t count = Bytes_ReadU32(header + 4);
//   Bytes_WriteU16(record + 2, width);
#pragma once
#include <cstdint>

inline uint16_t Bytes_ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }  // 2 bytes
inline uint32_t Bytes_ReadU32(const uint8_t* p) {                                      // 4 bytes
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Bytes_WriteU16(uint8_t* p, uint32_t value) {  // the low 16 bits of value
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void Bytes_WriteU32(uint8_t* p, uint32_t value) {  // 4 bytes
    Bytes_WriteU16(p, value);
    Bytes_WriteU16(p + 2, value >> 16);
}
