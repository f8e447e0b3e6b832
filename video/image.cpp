// Image loader: a checked file in one block, its entries resolved into the handle.
#include "video/image.h"

#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "base/mem.h"
#include "base/reason.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "base/ascii.h"
#include "video/image_file.h"

namespace {

// Checks a file read into a Mem_Alloc block and takes the block over: the handle, or null
// plus a reason with the block released (*damaged says whether the file was at fault).
Image* AdoptBlock(uint8_t* block, uint32_t size, char* error, uint32_t errorSize, bool* damaged) {
    // From here on the block belongs to this function: each failure path frees it, and success
    // hands it to the image, so a caller must not touch it after a null result.
    ImageFileLayout layout;
    *damaged = !ImageFile_Check(block, size, &layout, error, errorSize);
    if (*damaged) {
        Mem_Free(block);
        return nullptr;
    }
    Image* image = static_cast<Image*>(Mem_Alloc(sizeof(Image)));
    // With no entries, room for one is still requested, so that a null result can only mean that
    // memory ran out.
    ImageEntry* entries =
        static_cast<ImageEntry*>(Mem_Alloc(sizeof(ImageEntry) * (layout.entryCount ? layout.entryCount : 1)));
    // *damaged is already false here, which lets Image_Load say "cannot be loaded" instead of
    // blaming the file.
    if (!image || !entries) {
        Mem_Free(image);
        Mem_Free(entries);
        Mem_Free(block);
        Reason_Fail(error, errorSize, "out of memory for %u entries", layout.entryCount);
        return nullptr;
    }
    image->block = block;
    image->blockSize = size;
    image->palette = block + layout.paletteOffset;
    image->entryCount = uint16_t(layout.entryCount);
    image->entries = entries;
    // The offsets are added to the block without tests because ImageFile_Check has bounded each
    // one; names and data stay in the block and are not copied.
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

// An image loaded and checked already, for the next load of its name.
struct Held {
    // Owned by this slot until a load takes it or the next hold frees it.
    Image* image;
    char name[ARCHIVE_NAME_SIZE];
};
Held s_held;
}  // namespace

void Image_HoldForNextLoad(const char* name, Image* image) {
    Image_Free(s_held.image);
    // The slot is emptied before the early return, so that it never keeps the pointer just freed.
    s_held = Held{};
    if (!image || !name) return;
    s_held.image = image;
    std::snprintf(s_held.name, sizeof s_held.name, "%s", Archive_BaseName(name));
}

Image* Image_Load(const char* name) {
    if (s_held.image && Ascii_EqualFolded(Archive_BaseName(name), s_held.name)) {
        Image* image = s_held.image;
        // Ownership passes to the caller. Were the slot left filled, a second load would return
        // the same image and the next hold would free it under its user.
        s_held = Held{};
        return image;
    }
    // The size first: a file far larger than any image is never read.
    const uint32_t stated = Datafile_GetSize(name);
    // Tested before the limit, since this marker is also above 64 MiB and would be reported as an
    // oversized file.
    if (stated == 0xFFFFFFFFu) {
        Log_Printf("image: '%s' is not in the archive\n", name);
        return nullptr;
    }
    if (stated > IMAGE_FILE_LIMIT) {
        Log_Printf("image: '%s' is %u bytes, more than the %u an image file may hold\n", name, stated,
                   unsigned(IMAGE_FILE_LIMIT));
        return nullptr;
    }
    uint32_t size = 0;
    uint8_t* block = static_cast<uint8_t*>(Datafile_LoadFile(name, &size));
    if (!block) {
        Log_Printf("image: '%s' could not be read from %s\n", name, Datafile_Source(name));
        return nullptr;
    }
    char reason[256];
    bool damaged = false;
    Image* image = AdoptBlock(block, size, reason, sizeof reason, &damaged);
    if (!image) Log_Printf(damaged ? "image: '%s' is damaged: %s\n" : "image: '%s' cannot be loaded: %s\n", name, reason);
    return image;
}

// Copies the data because the handle frees its block later. A size of 0 gets a one-byte block and
// no memcpy, and is then refused by the check as cut short.
Image* Image_LoadFromMemory(const uint8_t* data, uint32_t size, char* error, uint32_t errorSize) {
    uint8_t* block = static_cast<uint8_t*>(Mem_Alloc(size ? size : 1));
    if (!block) {
        Reason_Fail(error, errorSize, "out of memory for %u bytes", size);
        return nullptr;
    }
    if (size) std::memcpy(block, data, size);
    bool damaged = false;
    return AdoptBlock(block, size, error, errorSize, &damaged);
}

// The handle goes last, as the other two pointers are read from it. Entries, names and the palette
// taken from the image die with it.
void Image_Free(Image* image) {
    if (!image) return;
    Mem_Free(image->entries);
    Mem_Free(image->block);
    Mem_Free(image);
}

// A linear search that respects case, unlike the name match in Image_Load. The result points into
// the image's entry array and lasts as long as the image; the image must not be null.
const ImageEntry* Image_FindEntry(const Image* image, const char* name) {
    for (uint32_t i = 0; i < image->entryCount; ++i)
        if (std::strcmp(image->entries[i].name, name) == 0) return &image->entries[i];
    return nullptr;
}
