// Image loader: a checked file in one block, its entries resolved into the handle.
#include "video/image.h"

#include <cstring>

#include "app/mem.h"
#include "video/image_file.h"
#include "video/image_internal.h"

Image* Image_AdoptBlock(uint8_t* block, uint32_t size, char* error, uint32_t errorSize) {
    ImageFileLayout layout;
    if (!ImageFile_Check(block, size, &layout, error, errorSize)) {
        Mem_Free(block);
        return nullptr;
    }
    Image* image = static_cast<Image*>(Mem_Alloc(sizeof(Image)));
    image->block = block;
    image->blockSize = size;
    image->palette = block + layout.paletteOffset;
    image->entryCount = uint16_t(layout.entryCount);
    image->entries = static_cast<ImageEntry*>(Mem_Alloc(sizeof(ImageEntry) * (layout.entryCount ? layout.entryCount : 1)));
    for (uint32_t i = 0; i < layout.entryCount; ++i) {
        const ImageFileEntry entry = ImageFile_GetEntry(block, &layout, i);
        ImageEntry& resolved = image->entries[i];
        resolved.flags = entry.flags;
        resolved.width = entry.width;
        resolved.height = entry.height;
        resolved.name = reinterpret_cast<const char*>(block + entry.nameOffset);
        resolved.data = block + entry.dataOffset;
        resolved.size = entry.size;
    }
    return image;
}

Image* Image_LoadFromMemory(const uint8_t* data, uint32_t size, char* error, uint32_t errorSize) {
    uint8_t* block = static_cast<uint8_t*>(Mem_Alloc(size ? size : 1));
    if (size) std::memcpy(block, data, size);
    return Image_AdoptBlock(block, size, error, errorSize);
}

void Image_Free(Image* image) {
    if (!image) return;
    Mem_Free(image->entries);
    Mem_Free(image->block);
    Mem_Free(image);
}

const ImageEntry* Image_FindEntry(const Image* image, const char* name) {
    for (uint32_t i = 0; i < image->entryCount; ++i)
        if (std::strcmp(image->entries[i].name, name) == 0) return &image->entries[i];
    return nullptr;
}
