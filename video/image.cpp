// Image loader: a checked file in one block, its entries resolved into the handle.
#include "video/image.h"

#include <cstring>

#include "app/log.h"
#include "app/mem.h"
#include "archive/datafile.h"
#include "video/image_file.h"

namespace {

// Checks a file read into a Mem_Alloc block and takes the block over: the handle, or null
// plus a reason with the block released.
Image* AdoptBlock(uint8_t* block, uint32_t size, char* error, uint32_t errorSize) {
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

}  // namespace

Image* Image_Load(const char* name) {
    uint32_t size = 0;
    uint8_t* block = static_cast<uint8_t*>(Datafile_LoadFile(name, &size));
    if (!block) {
        if (Datafile_GetSize(name) == 0xFFFFFFFFu)
            Log_Printf("image: '%s' is not in the archive\n", name);
        else
            Log_Printf("image: '%s' could not be read from the archive\n", name);
        return nullptr;
    }
    char reason[256];
    Image* image = AdoptBlock(block, size, reason, sizeof reason);
    if (!image) Log_Printf("image: '%s' is damaged: %s\n", name, reason);
    return image;
}

Image* Image_LoadFromMemory(const uint8_t* data, uint32_t size, char* error, uint32_t errorSize) {
    uint8_t* block = static_cast<uint8_t*>(Mem_Alloc(size ? size : 1));
    if (size) std::memcpy(block, data, size);
    return AdoptBlock(block, size, error, errorSize);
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
