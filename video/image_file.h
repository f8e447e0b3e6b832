// The image file format (".dil"), defined once: the loader, vorn-image, the picture generator
// and the tests all read and write files through this module.
//
// Layout (little-endian, packed, no alignment):
//   0        2        reserved
//   2        2        relocation count N
//   4        4 × N    relocation table: file offsets of the 32-bit pointer fields
//   4 + 4N   4        base slot (the original loader stored the block's address here)
//   8 + 4N   778      image record: reserved 4, entry count 2, entries pointer 4, palette 768
//   anywhere          entry records, 14 bytes each: flags 1, reserved 1, width 2, height 2,
//                     name pointer 4, data pointer 4; names NUL-terminated; data width × height
// Pointer fields hold offsets from the file's first byte and must all be listed in the
// relocation table.
//
// ImageFile_Check is the only place that decides whether a file is sound: every offset and
// length is checked against the file, so a checked file can be read with ImageFile_GetEntry
// without further tests. ImageFile_Build writes a file that ImageFile_Check accepts.
#pragma once
#include <cstdint>

enum {
    IMAGE_FILE_HEADER_BYTES = 4,        // reserved, relocation count
    IMAGE_FILE_BASE_SLOT_BYTES = 4,
    IMAGE_FILE_PALETTE_BYTES = 768,
    IMAGE_FILE_RECORD_COUNT = 4,        // offsets inside the image record
    IMAGE_FILE_RECORD_ENTRIES = 6,
    IMAGE_FILE_RECORD_PALETTE = 10,
    IMAGE_FILE_RECORD_BYTES = 778,
    IMAGE_FILE_ENTRY_FLAGS = 0,         // offsets inside an entry record
    IMAGE_FILE_ENTRY_WIDTH = 2,
    IMAGE_FILE_ENTRY_HEIGHT = 4,
    IMAGE_FILE_ENTRY_NAME = 6,
    IMAGE_FILE_ENTRY_DATA = 10,
    IMAGE_FILE_ENTRY_BYTES = 14,
    IMAGE_FILE_MAX_ENTRIES = 32767,     // each entry adds two relocations to a 16-bit count
};

// Entry flags written by our tools; the loader does not read them.
enum { IMAGE_FLAG_PICTURE = 0x01 };     // a raster for the screen (palette indices); 0: a table

struct ImageFileLayout {                // offsets of a checked file
    uint32_t relocationCount;
    uint32_t recordOffset;              // 8 + 4N
    uint32_t paletteOffset;
    uint32_t entryCount;
    uint32_t entriesOffset;             // of entry record 0 (unchecked and unused when the count is 0)
};

struct ImageFileEntry {                 // one entry record, its offsets resolved against the file
    uint8_t flags;
    uint16_t width;
    uint16_t height;
    uint32_t nameOffset;                // NUL-terminated inside the file
    uint32_t dataOffset;                // width × height bytes inside the file
    uint32_t size;                      // width × height
};

struct ImageFileSource {                // one entry to write
    const char* name;                   // NUL-terminated, copied
    uint8_t flags;
    uint16_t width;
    uint16_t height;
    const uint8_t* data;                // width × height bytes, copied
};

// True when the file is sound (layout filled in); else false plus a reason. Never reads past size.
bool ImageFile_Check(const uint8_t* file, uint32_t size, ImageFileLayout* layout, char* error, uint32_t errorSize);
// Entry index (below layout->entryCount) of a file that ImageFile_Check accepted.
ImageFileEntry ImageFile_GetEntry(const uint8_t* file, const ImageFileLayout* layout, uint32_t index);
// A new file (Mem_Free) from a 768-byte 6-bit palette and entries in order; null plus a reason
// when the entries cannot be written (too many, a name missing, a file over 4 GiB).
uint8_t* ImageFile_Build(const uint8_t* palette, const ImageFileSource* entries, uint32_t count,
                         uint32_t* size, char* error, uint32_t errorSize);
