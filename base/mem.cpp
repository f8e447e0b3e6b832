// Aligned blocks inside ordinary heap blocks.
#include "base/mem.h"

#include <cstdint>
#include <cstring>

void* Mem_AllocAligned(size_t size, size_t alignment) {
    if (size > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(Mem_Alloc(size + alignment + sizeof(void*)));
    if (!block) return nullptr;
    // The first multiple of the alignment strictly above the block: at least one pointer's width
    // in, so the slot below it holds the block's address.
    const uintptr_t address = (reinterpret_cast<uintptr_t>(block) + alignment) & ~(uintptr_t(alignment) - 1);
    uint8_t* aligned = block + (address - reinterpret_cast<uintptr_t>(block));
    std::memcpy(aligned - sizeof(void*), &block, sizeof(void*));
    return aligned;
}

void Mem_FreeAligned(void* block) {
    void* underlying;
    std::memcpy(&underlying, static_cast<uint8_t*>(block) - sizeof(void*), sizeof(void*));
    Mem_Free(underlying);
}
