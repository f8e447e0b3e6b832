// Image files (".dil"): one palette and named entries (pictures, tables), loaded from the
// archive with one read into one block and used in place.
//
// The file's pointer fields are 32-bit offsets from the file's start. A 64-bit build cannot
// store addresses in them, so the loader leaves them as offsets, checks every one (the
// relocation table says which fields they are), and resolves them into the handle; the handle,
// not the file's base slot, keeps the block's address. A damaged file is refused with a
// reason, never read past its end. The layout is defined once, in video/image_file.h, which
// the loader, vorn-image and the picture generator share.
//
//   Image* image = Image_Load("data/muck.dil");
//   const ImageEntry* lut = Image_FindEntry(image, "lighting_lut");
//   Video_SetPalette(image->palette); Video_SetBaseImage(image->entries[0].data);
//   ...
//   Image_Free(image);
#pragma once
#include <cstdint>

struct ImageEntry {
    uint8_t flags;
    uint16_t width;
    uint16_t height;
    const char* name;      // in the block
    const uint8_t* data;   // in the block; width × height bytes
    uint32_t size;         // width × height, checked to lie inside the file
};

struct Image {
    uint8_t* block;        // the whole file as read; the handle owns it
    uint32_t blockSize;
    const uint8_t* palette;  // 768 bytes of 6-bit red, green, blue, in the block
    uint16_t entryCount;
    ImageEntry* entries;   // entryCount resolved entries, in file order
};

// From the archive (base name), one read into one block. Null with a message when the file is
// absent ("image: 'NAME' is not in the archive"), larger than IMAGE_FILE_LIMIT (checked before
// it is read), unreadable ("... could not be read from the archive", or "the data folder"),
// damaged ("image: 'NAME' is damaged: REASON") or too large for the memory left ("image: 'NAME'
// cannot be loaded: out of memory ...").
enum : uint32_t { IMAGE_FILE_LIMIT = 64u << 20 };  // bytes an image file may hold (checked before reading)

Image* Image_Load(const char* name);
Image* Image_LoadFromMemory(const uint8_t* data, uint32_t size, char* error, uint32_t errorSize);  // copies; null plus a reason
void Image_Free(Image* image);                 // releases the block, the entries and the handle; null is allowed
// The next Image_Load of that name takes this image (loaded and checked already) instead of reading
// the file again; null, or another hold, frees one not taken.
void Image_HoldForNextLoad(const char* name, Image* image);
const ImageEntry* Image_FindEntry(const Image* image, const char* name);  // exact name, lowest index first; null if none
