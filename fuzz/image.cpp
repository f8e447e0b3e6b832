// Fuzz target: any bytes through the image loader; every resolved name and data byte is read,
// so that a pointer the checks let through past the end shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "video/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    char reason[256];
    Image* image = Image_LoadFromMemory(data, uint32_t(size), reason, sizeof reason);
    if (!image) {
        if (std::strlen(reason) == 0) __builtin_trap();  // a refusal always says why
        return 0;
    }
    volatile uint32_t sum = 0;
    for (uint32_t i = 0; i < 768; ++i) sum = sum + image->palette[i];
    for (uint32_t i = 0; i < image->entryCount; ++i) {
        const ImageEntry& entry = image->entries[i];
        sum = sum + uint32_t(std::strlen(entry.name));
        for (uint32_t j = 0; j < entry.size; ++j) sum = sum + entry.data[j];
    }
    static const char* const kNames[] = {"lighting_lut", "background", "title", ""};
    for (const char* name : kNames) {
        const ImageEntry* entry = Image_FindEntry(image, name);
        if (entry && std::strcmp(entry->name, name) != 0) __builtin_trap();
        if (entry && entry->size) sum = sum + entry->data[entry->size - 1];
    }
    Image_Free(image);
    return 0;
}
