// The image file format: checking a file in memory, reading its entries, writing one.
#include "video/image_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/mem.h"
#include "base/reason.h"

namespace {

// The list must be in ascending order. Only an exact match counts: an offset inside a listed
// 4-byte field is not found.
bool IsRelocated(const std::vector<uint32_t>& sorted, uint32_t fieldOffset) {
    return std::binary_search(sorted.begin(), sorted.end(), fieldOffset);
}

// Picture data starts on 16-byte offsets, so that it is aligned in a heap block too.
uint64_t AlignData(uint64_t offset) { return (offset + 15) & ~uint64_t(15); }

}  // namespace

// Each test makes the reads after it possible, so their order matters: header, relocation table
// and record, entry records, then each entry's name and data.
bool ImageFile_Check(const uint8_t* file, uint32_t size, ImageFileLayout* layout, char* error, uint32_t errorSize) {
    if (size < IMAGE_FILE_HEADER_BYTES)
        return Reason_Fail(error, errorSize, "cut short: %u bytes, the header alone needs %u", size, IMAGE_FILE_HEADER_BYTES);
    const uint32_t relocationCount = Bytes_ReadU16(file + 2);
    // With 3 relocations the record starts at 4 + 12 + 4 = 20. The count is at most 65535, so this
    // stays far below the 32-bit limit.
    const uint32_t recordOffset = IMAGE_FILE_HEADER_BYTES + 4 * relocationCount + IMAGE_FILE_BASE_SLOT_BYTES;
    // The relocation table lies before the record, so this one test covers reading both. It also
    // ensures that size - 4 below cannot wrap.
    if (uint64_t(recordOffset) + IMAGE_FILE_RECORD_BYTES > size)
        return Reason_Fail(error, errorSize, "cut short: %u bytes, %u relocations and the image record need %u",
                    size, relocationCount, recordOffset + IMAGE_FILE_RECORD_BYTES);

    std::vector<uint32_t> relocations(relocationCount);
    for (uint32_t i = 0; i < relocationCount; ++i) {
        const uint32_t field = Bytes_ReadU32(file + IMAGE_FILE_HEADER_BYTES + 4 * i);
        // A pointer field is 4 bytes wide: in a 1000-byte file the last offset it can have is 996.
        if (field > size - 4)
            return Reason_Fail(error, errorSize, "relocation %u is at offset %u, beyond the end of the %u-byte file",
                        i, field, size);
        relocations[i] = field;
    }
    // The file may list its relocations in any order, but IsRelocated searches by halving.
    // Duplicates do no harm.
    std::sort(relocations.begin(), relocations.end());

    const uint8_t* record = file + recordOffset;
    const uint32_t entryCount = Bytes_ReadU16(record + IMAGE_FILE_RECORD_COUNT);
    const uint32_t entriesField = recordOffset + IMAGE_FILE_RECORD_ENTRIES;
    const uint32_t entriesOffset = Bytes_ReadU32(file + entriesField);
    // Without entries the pointer is neither checked nor followed, though the layout still reports
    // its value.
    if (entryCount > 0) {
        if (!IsRelocated(relocations, entriesField))
            return Reason_Fail(error, errorSize, "the entries pointer (offset %u) is not in the relocation table", entriesField);
        // The sum needs 64 bits: an offset of 4294967288 plus one 14-byte record would wrap to 6
        // in 32 bits and pass.
        if (uint64_t(entriesOffset) + uint64_t(entryCount) * IMAGE_FILE_ENTRY_BYTES > size)
            return Reason_Fail(error, errorSize, "the %u entry records at offset %u run past the end of the %u-byte file",
                        entryCount, entriesOffset, size);
    }

    for (uint32_t i = 0; i < entryCount; ++i) {
        const uint32_t at = entriesOffset + i * IMAGE_FILE_ENTRY_BYTES;
        const uint8_t* entry = file + at;
        const uint32_t nameField = at + IMAGE_FILE_ENTRY_NAME;
        const uint32_t dataField = at + IMAGE_FILE_ENTRY_DATA;
        if (!IsRelocated(relocations, nameField))
            return Reason_Fail(error, errorSize, "entry %u: the name pointer (offset %u) is not in the relocation table", i, nameField);
        if (!IsRelocated(relocations, dataField))
            return Reason_Fail(error, errorSize, "entry %u: the data pointer (offset %u) is not in the relocation table", i, dataField);
        const uint32_t nameOffset = Bytes_ReadU32(entry + IMAGE_FILE_ENTRY_NAME);
        // An offset equal to size is refused too, so the search below has at least one byte to
        // look at.
        if (nameOffset >= size)
            return Reason_Fail(error, errorSize, "entry %u: the name at offset %u lies beyond the end of the %u-byte file",
                        i, nameOffset, size);
        // The search stops at the end of the file. Once it succeeds, the name can be used as a C
        // string, as the message below and Image_FindEntry do.
        if (!std::memchr(file + nameOffset, 0, size - nameOffset))
            return Reason_Fail(error, errorSize, "entry %u: the name at offset %u is not terminated before the end of the file",
                        i, nameOffset);
        const uint32_t width = Bytes_ReadU16(entry + IMAGE_FILE_ENTRY_WIDTH);
        const uint32_t height = Bytes_ReadU16(entry + IMAGE_FILE_ENTRY_HEIGHT);
        const uint32_t dataOffset = Bytes_ReadU32(entry + IMAGE_FILE_ENTRY_DATA);
        // The product fits 32 bits (65535 × 65535 is 4294836225), but adding the offset may not.
        // An entry with a zero width or height may have its data offset exactly at the end of the
        // file.
        if (uint64_t(dataOffset) + uint64_t(width) * height > size)
            return Reason_Fail(error, errorSize, "entry %u ('%.40s'): %ux%u bytes of data at offset %u run past the end of the %u-byte file",
                        i, reinterpret_cast<const char*>(file + nameOffset), width, height, dataOffset, size);
    }

    // The layout is written only after the last test, so a refused file leaves the caller's record
    // as it was.
    layout->relocationCount = relocationCount;
    layout->recordOffset = recordOffset;
    layout->paletteOffset = recordOffset + IMAGE_FILE_RECORD_PALETTE;
    layout->entryCount = entryCount;
    layout->entriesOffset = entriesOffset;
    return true;
}

// Makes no tests of its own: the layout must come from a successful ImageFile_Check of the same
// bytes. Records are packed at 14 bytes, so fields are read through the byte helpers instead of a
// struct laid over the file.
ImageFileEntry ImageFile_GetEntry(const uint8_t* file, const ImageFileLayout* layout, uint32_t index) {
    const uint8_t* entry = file + layout->entriesOffset + index * IMAGE_FILE_ENTRY_BYTES;
    ImageFileEntry result;
    result.flags = entry[IMAGE_FILE_ENTRY_FLAGS];
    result.width = Bytes_ReadU16(entry + IMAGE_FILE_ENTRY_WIDTH);
    result.height = Bytes_ReadU16(entry + IMAGE_FILE_ENTRY_HEIGHT);
    result.nameOffset = Bytes_ReadU32(entry + IMAGE_FILE_ENTRY_NAME);
    result.dataOffset = Bytes_ReadU32(entry + IMAGE_FILE_ENTRY_DATA);
    // Widened first, because two 16-bit values multiply as int, which 65535 × 65535 would
    // overflow.
    result.size = uint32_t(result.width) * result.height;
    return result;
}

// Works in two passes: the first gives each name and data block its offset and finds the total
// size, the second fills one block of that size. *size is set on success only.
uint8_t* ImageFile_Build(const uint8_t* palette, const ImageFileSource* entries, uint32_t count,
                         uint32_t* size, char* error, uint32_t errorSize) {
    if (count > IMAGE_FILE_MAX_ENTRIES) {
        Reason_Fail(error, errorSize, "%u entries; a file holds at most %u", count, unsigned(IMAGE_FILE_MAX_ENTRIES));
        return nullptr;
    }
    // One relocation for the entries pointer and two per entry: 32767 entries give 65535, the most
    // a 16-bit count can hold.
    const uint32_t relocationCount = 1 + 2 * count;
    // For 2 entries there are 5 relocations, so the record is at 4 + 20 + 4 = 28, the entry
    // records at 28 + 778 = 806 and the first name at 806 + 28 = 834.
    const uint32_t recordOffset = IMAGE_FILE_HEADER_BYTES + 4 * relocationCount + IMAGE_FILE_BASE_SLOT_BYTES;
    const uint32_t entriesOffset = recordOffset + IMAGE_FILE_RECORD_BYTES;

    // Names follow the entry records, then each entry's data.
    uint64_t end = uint64_t(entriesOffset) + uint64_t(count) * IMAGE_FILE_ENTRY_BYTES;
    std::vector<uint64_t> nameOffsets(count), dataOffsets(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!entries[i].name) {
            Reason_Fail(error, errorSize, "entry %u has no name", i);
            return nullptr;
        }
        nameOffsets[i] = end;
        end += std::strlen(entries[i].name) + 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t bytes = uint64_t(entries[i].width) * entries[i].height;
        // Null data is accepted for an entry of zero bytes; the copy at the end skips such an
        // entry.
        if (bytes && !entries[i].data) {
            Reason_Fail(error, errorSize, "entry %u ('%.40s') has no data", i, entries[i].name);
            return nullptr;
        }
        // An end of 841 moves up to 848, while 848 itself stays. The gap is left as zero bytes.
        end = AlignData(end);
        dataOffsets[i] = end;
        end += bytes;
    }
    // Offsets are kept in 64 bits up to this test; after it, narrowing them to 32 bits loses
    // nothing.
    if (end > 0xFFFFFFFFu) {
        Reason_Fail(error, errorSize, "the file would be %llu bytes; offsets are 32-bit", static_cast<unsigned long long>(end));
        return nullptr;
    }

    uint8_t* file = static_cast<uint8_t*>(Mem_Alloc(end));
    // Clearing the block gives the reserved fields, the base slot and the alignment gaps a fixed
    // value, so equal input gives equal files.
    std::memset(file, 0, end);
    Bytes_WriteU16(file + 2, relocationCount);
    uint8_t* table = file + IMAGE_FILE_HEADER_BYTES;
    // Table slot 0 is for the entries pointer and is filled even when there are no entries, in
    // keeping with the relocation count.
    Bytes_WriteU32(table, recordOffset + IMAGE_FILE_RECORD_ENTRIES);
    uint8_t* record = file + recordOffset;
    Bytes_WriteU16(record + IMAGE_FILE_RECORD_COUNT, count);
    Bytes_WriteU32(record + IMAGE_FILE_RECORD_ENTRIES, entriesOffset);
    std::memcpy(record + IMAGE_FILE_RECORD_PALETTE, palette, IMAGE_FILE_PALETTE_BYTES);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = entriesOffset + i * IMAGE_FILE_ENTRY_BYTES;
        uint8_t* entry = file + at;
        entry[IMAGE_FILE_ENTRY_FLAGS] = entries[i].flags;
        Bytes_WriteU16(entry + IMAGE_FILE_ENTRY_WIDTH, entries[i].width);
        Bytes_WriteU16(entry + IMAGE_FILE_ENTRY_HEIGHT, entries[i].height);
        Bytes_WriteU32(entry + IMAGE_FILE_ENTRY_NAME, uint32_t(nameOffsets[i]));
        Bytes_WriteU32(entry + IMAGE_FILE_ENTRY_DATA, uint32_t(dataOffsets[i]));
        // The table takes the position of each pointer field, not the offset stored in it. Entry 0
        // fills the slots at bytes 4 and 8, entry 1 those at 12 and 16.
        Bytes_WriteU32(table + 4 + 8 * i, at + IMAGE_FILE_ENTRY_NAME);
        Bytes_WriteU32(table + 8 + 8 * i, at + IMAGE_FILE_ENTRY_DATA);
        std::memcpy(file + nameOffsets[i], entries[i].name, std::strlen(entries[i].name) + 1);
        const uint32_t bytes = uint32_t(entries[i].width) * entries[i].height;
        if (bytes) std::memcpy(file + dataOffsets[i], entries[i].data, bytes);
    }
    *size = uint32_t(end);
    return file;
}
