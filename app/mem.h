// The ordinary heap. Aligned blocks are in video/video.h.
#pragma once
#include <cstddef>
#include <cstdlib>

inline void* Mem_Alloc(size_t size) { return std::malloc(size); }  // an ordinary heap block
inline void Mem_Free(void* block) { std::free(block); }             // null is allowed
