// The heap: ordinary blocks, and aligned blocks for the frame buffers and tables.
//
// An aligned block lives inside an ordinary one; the pointer-sized slot just below its address
// holds the ordinary block's address, which is what Mem_FreeAligned releases.
//
//   void* table = Mem_AllocAligned(16384, 65536);   // low 16 bits of the address are 0
//   Mem_FreeAligned(table);
#pragma once
#include <cstddef>
#include <cstdlib>

inline void* Mem_Alloc(size_t size) { return std::malloc(size); }  // an ordinary heap block
inline void Mem_Free(void* block) { std::free(block); }             // null is allowed
void* Mem_AllocAligned(size_t size, size_t alignment);  // alignment a power of two ≥ pointer size; null if out of memory
void Mem_FreeAligned(void* block);                       // only blocks from Mem_AllocAligned
