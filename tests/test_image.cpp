// Image files: the writer, the checks that refuse damaged files, and the loader's handle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "video/image.h"
#include "video/image_file.h"
#include "tests/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
    PutU16(b, at, v);
    PutU16(b, at + 2, v >> 16);
}
uint32_t GetU32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

Bytes TestPalette() {
    Bytes palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = uint8_t((i * 7) % 64);
    return palette;
}

struct Source {
    std::string name;
    uint8_t flags;
    uint16_t width, height;
    Bytes data;
};

Source Pattern(const char* name, uint16_t width, uint16_t height, uint8_t seed, uint8_t flags = IMAGE_FLAG_PICTURE) {
    Source s{name, flags, width, height, Bytes(size_t(width) * height)};
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = uint8_t(i * 31 + seed);
    return s;
}

Bytes Build(const std::vector<Source>& sources, const Bytes& palette = TestPalette()) {
    std::vector<ImageFileSource> entries;
    for (const Source& s : sources) entries.push_back({s.name.c_str(), s.flags, s.width, s.height, s.data.data()});
    uint32_t size = 0;
    char error[256] = "";
    uint8_t* file = ImageFile_Build(palette.data(), entries.data(), uint32_t(entries.size()), &size, error, sizeof error);
    EXPECT_NE(file, nullptr) << error;
    if (!file) return {};
    Bytes result(file, file + size);
    Mem_Free(file);
    return result;
}

struct Loaded {
    Image* image = nullptr;
    std::string error;
    explicit Loaded(const Bytes& file) {
        char reason[256] = "";
        image = Image_LoadFromMemory(file.data(), uint32_t(file.size()), reason, sizeof reason);
        error = reason;
    }
    ~Loaded() { Image_Free(image); }
};

// Offsets in a file made by the writer with the given number of entries.
uint32_t RecordAt(uint32_t entryCount) { return 8 + 4 * (1 + 2 * entryCount); }
uint32_t EntryAt(uint32_t entryCount, uint32_t index) {
    return RecordAt(entryCount) + IMAGE_FILE_RECORD_BYTES + index * IMAGE_FILE_ENTRY_BYTES;
}

}  // namespace

TEST(Image, FileWithoutRelocationsHasItsRecordAtEight) {
    // N = 0: the base slot sits at 4 and the record at 8; no entries, so no pointer is needed.
    Bytes file(8 + IMAGE_FILE_RECORD_BYTES, 0xEE);
    PutU16(file, 2, 0);
    PutU16(file, 8 + IMAGE_FILE_RECORD_COUNT, 0);
    const Bytes palette = TestPalette();
    std::memcpy(&file[8 + IMAGE_FILE_RECORD_PALETTE], palette.data(), 768);

    Loaded loaded(file);
    ASSERT_NE(loaded.image, nullptr) << loaded.error;
    EXPECT_EQ(loaded.image->entryCount, 0);
    EXPECT_EQ(loaded.image->palette, loaded.image->block + 8 + IMAGE_FILE_RECORD_PALETTE);
    EXPECT_EQ(0, std::memcmp(loaded.image->palette, palette.data(), 768));
    EXPECT_EQ(Image_FindEntry(loaded.image, ""), nullptr);
    EXPECT_EQ(Image_FindEntry(loaded.image, "lighting_lut"), nullptr);
}

TEST(Image, RelocatedPointersDesignateTheBytesTheirOffsetsDid) {
    // Laid out unlike the writer does it: the table out of order, an unused relocated field,
    // the entries after their data, a name shared by two entries and placed before the record.
    const uint32_t n = 6;
    const uint32_t record = 8 + 4 * n;
    const uint32_t name = record + IMAGE_FILE_RECORD_BYTES;   // "pic\0"
    const uint32_t data = name + 4;                           // 3 × 2 bytes, then 1 × 1
    const uint32_t entries = data + 7;
    const uint32_t extra = entries + 2 * IMAGE_FILE_ENTRY_BYTES;
    Bytes file(extra + 4, 0);
    PutU16(file, 0, 0xBEEF);
    PutU16(file, 2, n);
    const uint32_t fields[n] = {entries + 14 + IMAGE_FILE_ENTRY_DATA, extra, entries + IMAGE_FILE_ENTRY_NAME,
                                record + IMAGE_FILE_RECORD_ENTRIES, entries + 14 + IMAGE_FILE_ENTRY_NAME,
                                entries + IMAGE_FILE_ENTRY_DATA};
    for (uint32_t i = 0; i < n; ++i) PutU32(file, 4 + 4 * i, fields[i]);
    PutU32(file, 4 + 4 * n, 0x12345678);  // base slot: any value
    PutU16(file, record + IMAGE_FILE_RECORD_COUNT, 2);
    PutU32(file, record + IMAGE_FILE_RECORD_ENTRIES, entries);
    std::memcpy(&file[name], "pic", 4);
    for (uint32_t i = 0; i < 7; ++i) file[data + i] = uint8_t(0xA0 + i);
    const uint32_t e0 = entries, e1 = entries + 14;
    file[e0] = 3;
    PutU16(file, e0 + 2, 3);
    PutU16(file, e0 + 4, 2);
    PutU32(file, e0 + 6, name);
    PutU32(file, e0 + 10, data);
    PutU16(file, e1 + 2, 1);
    PutU16(file, e1 + 4, 1);
    PutU32(file, e1 + 6, name);
    PutU32(file, e1 + 10, data + 6);
    PutU32(file, extra, 0);

    Loaded loaded(file);
    ASSERT_NE(loaded.image, nullptr) << loaded.error;
    const uint8_t* block = loaded.image->block;
    ASSERT_EQ(loaded.image->entryCount, 2);
    const ImageEntry& first = loaded.image->entries[0];
    const ImageEntry& second = loaded.image->entries[1];
    EXPECT_EQ(first.name, reinterpret_cast<const char*>(block + name));
    EXPECT_EQ(first.data, block + data);
    EXPECT_EQ(second.name, first.name);
    EXPECT_EQ(second.data, block + data + 6);
    EXPECT_STREQ(first.name, "pic");
    EXPECT_EQ(first.flags, 3);
    EXPECT_EQ(first.width, 3);
    EXPECT_EQ(first.height, 2);
    EXPECT_EQ(first.size, 6u);
    EXPECT_EQ(second.size, 1u);
    EXPECT_EQ(second.data[0], 0xA6);
    EXPECT_EQ(Image_FindEntry(loaded.image, "pic"), &first);
    // The block is the file as it was, not moved and not patched.
    EXPECT_EQ(loaded.image->blockSize, file.size());
    EXPECT_EQ(0, std::memcmp(block, file.data(), file.size()));
    EXPECT_EQ(loaded.image->palette, block + record + IMAGE_FILE_RECORD_PALETTE);
}

TEST(Image, FindEntryIsExactAndTakesTheLowestIndex) {
    const Bytes file = Build({Pattern("Lighting_LUT", 4, 4, 1), Pattern("lighting_lut", 4, 4, 2),
                              Pattern("twice", 2, 1, 3), Pattern("twice", 2, 1, 4), Pattern("", 1, 1, 5)});
    Loaded loaded(file);
    ASSERT_NE(loaded.image, nullptr) << loaded.error;
    const ImageEntry* entries = loaded.image->entries;
    EXPECT_EQ(Image_FindEntry(loaded.image, "lighting_lut"), &entries[1]);
    EXPECT_EQ(Image_FindEntry(loaded.image, "Lighting_LUT"), &entries[0]);
    EXPECT_EQ(Image_FindEntry(loaded.image, "LIGHTING_LUT"), nullptr);
    EXPECT_EQ(Image_FindEntry(loaded.image, "lighting_lu"), nullptr);
    EXPECT_EQ(Image_FindEntry(loaded.image, "lighting_lut "), nullptr);
    EXPECT_EQ(Image_FindEntry(loaded.image, "twice"), &entries[2]);
    EXPECT_EQ(Image_FindEntry(loaded.image, ""), &entries[4]);
}

TEST(Image, NoEntriesFindsNothing) {
    const Bytes file = Build({});
    Loaded loaded(file);
    ASSERT_NE(loaded.image, nullptr) << loaded.error;
    EXPECT_EQ(loaded.image->entryCount, 0);
    EXPECT_EQ(Image_FindEntry(loaded.image, ""), nullptr);
    EXPECT_EQ(Image_FindEntry(loaded.image, "background"), nullptr);
}

TEST(Image, WriterAndLoaderRoundTrip) {
    const std::vector<Source> sources = {Pattern("background", 320, 200, 9), Pattern("title", 320, 200, 17),
                                         Pattern("lighting_lut", 256, 64, 5, 0), Pattern("empty", 0, 7, 0, 0)};
    const Bytes palette = TestPalette();
    const Bytes file = Build(sources, palette);
    Loaded loaded(file);
    ASSERT_NE(loaded.image, nullptr) << loaded.error;
    ASSERT_EQ(loaded.image->entryCount, sources.size());
    EXPECT_EQ(0, std::memcmp(loaded.image->palette, palette.data(), 768));
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i].name);
        const ImageEntry& entry = loaded.image->entries[i];
        EXPECT_EQ(entry.name, sources[i].name);
        EXPECT_EQ(entry.flags, sources[i].flags);
        EXPECT_EQ(entry.width, sources[i].width);
        EXPECT_EQ(entry.height, sources[i].height);
        ASSERT_EQ(entry.size, sources[i].data.size());
        if (entry.size) {
            EXPECT_EQ(0, std::memcmp(entry.data, sources[i].data.data(), entry.size));
        }
        EXPECT_EQ(Image_FindEntry(loaded.image, sources[i].name.c_str()), &entry);
        // Pictures start on 16-byte offsets, so a 16-byte-aligned block keeps them aligned.
        EXPECT_EQ((entry.data - loaded.image->block) % 16, 0);
    }
}

TEST(Image, WriterRefusesWhatTheFormatCannotHold) {
    const Bytes palette = TestPalette();
    uint32_t size = 0;
    char error[256] = "";
    const ImageFileSource unnamed = {nullptr, 0, 1, 1, palette.data()};
    EXPECT_EQ(ImageFile_Build(palette.data(), &unnamed, 1, &size, error, sizeof error), nullptr);
    EXPECT_STRNE(error, "");
    std::vector<ImageFileSource> many(IMAGE_FILE_MAX_ENTRIES + 1, ImageFileSource{"x", 0, 0, 0, nullptr});
    error[0] = 0;
    EXPECT_EQ(ImageFile_Build(palette.data(), many.data(), uint32_t(many.size()), &size, error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("at most"), std::string::npos) << error;
    // The largest count fits the 16-bit relocation count and loads.
    many.pop_back();
    uint8_t* file = ImageFile_Build(palette.data(), many.data(), uint32_t(many.size()), &size, error, sizeof error);
    ASSERT_NE(file, nullptr) << error;
    Image* image = Image_LoadFromMemory(file, size, error, sizeof error);
    Mem_Free(file);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(image->entryCount, IMAGE_FILE_MAX_ENTRIES);
    EXPECT_EQ(Image_FindEntry(image, "x"), &image->entries[0]);
    Image_Free(image);
}

namespace {

// Two small entries; every case below damages a copy of this file in one way.
const std::vector<Source> kDamageSources = {Pattern("background", 8, 4, 1), Pattern("lighting_lut", 16, 2, 2)};

struct Damage {
    const char* what;
    void (*apply)(Bytes& file);
    const char* reason;  // a part of the message
};

const Damage kDamages[] = {
    {"empty file", [](Bytes& f) { f.clear(); }, "cut short"},
    {"header only", [](Bytes& f) { f.resize(3); }, "cut short"},
    {"record cut", [](Bytes& f) { f.resize(RecordAt(2) + IMAGE_FILE_RECORD_BYTES - 1); }, "cut short"},
    {"relocation table cut",
     [](Bytes& f) {
         PutU16(f, 2, 40000);
         f.resize(100);
     },
     "cut short"},
    {"last data byte cut", [](Bytes& f) { f.pop_back(); }, "run past the end"},
    {"entries cut", [](Bytes& f) { f.resize(EntryAt(2, 1) + 5); }, "relocation 3 is at offset"},
    {"relocation past the end", [](Bytes& f) { PutU32(f, 8, uint32_t(f.size()) - 3); }, "relocation 1"},
    {"relocation far past the end", [](Bytes& f) { PutU32(f, 4, 0xFFFFFFFF); }, "relocation 0"},
    {"entries pointer unlisted", [](Bytes& f) { PutU32(f, 4, 0); }, "entries pointer"},
    {"name pointer unlisted", [](Bytes& f) { PutU32(f, 8, EntryAt(2, 0) + 5); }, "entry 0: the name pointer"},
    {"data pointer unlisted", [](Bytes& f) { PutU32(f, 4 + 4 * 4, 0); }, "entry 1: the data pointer"},
    {"entries past the end", [](Bytes& f) { PutU16(f, RecordAt(2) + IMAGE_FILE_RECORD_COUNT, 2000); }, "entry records"},
    {"entries pointer past the end",
     [](Bytes& f) { PutU32(f, RecordAt(2) + IMAGE_FILE_RECORD_ENTRIES, uint32_t(f.size()) - 20); }, "entry records"},
    {"entries pointer wraps 32 bits",
     [](Bytes& f) { PutU32(f, RecordAt(2) + IMAGE_FILE_RECORD_ENTRIES, 0xFFFFFFF8); }, "entry records"},
    {"name at the end",
     [](Bytes& f) { PutU32(f, EntryAt(2, 1) + IMAGE_FILE_ENTRY_NAME, uint32_t(f.size())); }, "entry 1: the name"},
    {"name not terminated",
     [](Bytes& f) {
         f.back() = 'x';
         PutU32(f, EntryAt(2, 1) + IMAGE_FILE_ENTRY_NAME, uint32_t(f.size()) - 4);
     },
     "not terminated"},
    {"data too wide", [](Bytes& f) { PutU16(f, EntryAt(2, 0) + IMAGE_FILE_ENTRY_WIDTH, 0xFFFF); }, "run past the end"},
    {"data past the end",
     [](Bytes& f) { PutU32(f, EntryAt(2, 0) + IMAGE_FILE_ENTRY_DATA, uint32_t(f.size()) - 31); }, "run past the end"},
    {"data pointer wraps 32 bits",
     [](Bytes& f) { PutU32(f, EntryAt(2, 1) + IMAGE_FILE_ENTRY_DATA, 0xFFFFFFF0); }, "run past the end"},
};

}  // namespace

TEST(Image, DamagedFilesAreRefusedWithAReason) {
    const Bytes good = Build(kDamageSources);
    ASSERT_EQ(GetU32(good, 4), RecordAt(2) + IMAGE_FILE_RECORD_ENTRIES);  // the cases rely on the writer's layout
    {
        Loaded loaded(good);
        ASSERT_NE(loaded.image, nullptr) << loaded.error;
    }
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.what);
        Bytes file = good;
        damage.apply(file);
        // Exactly the damaged bytes, so ASan sees any read past the end.
        uint8_t* exact = static_cast<uint8_t*>(Mem_Alloc(file.size() ? file.size() : 1));
        if (!file.empty()) std::memcpy(exact, file.data(), file.size());
        ImageFileLayout layout;
        char reason[256] = "";
        EXPECT_FALSE(ImageFile_Check(exact, uint32_t(file.size()), &layout, reason, sizeof reason));
        Mem_Free(exact);
        EXPECT_NE(std::string(reason).find(damage.reason), std::string::npos) << reason;

        Loaded loaded(file);
        EXPECT_EQ(loaded.image, nullptr);
        EXPECT_EQ(loaded.error, reason);
    }
}

TEST(Image, ReasonFitsASmallBuffer) {
    Bytes file = Build(kDamageSources);
    file.pop_back();
    char reason[8];
    std::memset(reason, 'z', sizeof reason);
    EXPECT_EQ(Image_LoadFromMemory(file.data(), uint32_t(file.size()), reason, sizeof reason), nullptr);
    EXPECT_EQ(std::strlen(reason), sizeof reason - 1);
    EXPECT_EQ(Image_LoadFromMemory(file.data(), uint32_t(file.size()), nullptr, 0), nullptr);
}

namespace {

// Image_Load reads through the archive: a fixture archive packed with the archive writer.
class ImageLoadTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = Temp_MakeDir("vorn-test-image");
        ASSERT_FALSE(dir_.empty());
        good_ = Build({Pattern("background", 320, 200, 1), Pattern("title", 320, 200, 2),
                       Pattern("lighting_lut", 256, 64, 3, 0)});
        Bytes broken = good_;
        broken.resize(broken.size() - 100);
        const ArchiveSource sources[] = {{"muck.dil", good_.data(), uint32_t(good_.size())},
                                         {"broken.dil", broken.data(), uint32_t(broken.size())}};
        const std::string path = dir_ + "/test.dat";
        char error[256] = "";
        ASSERT_TRUE(Archive_WriteFile(path.c_str(), sources, 2, error, sizeof error)) << error;
        ASSERT_TRUE(Datafile_TryMount(path.c_str(), error, sizeof error)) << error;
    }
    void TearDown() override {
        Datafile_Unmount();
        if (!dir_.empty()) Temp_Remove(dir_);
    }
    std::string dir_;
    Bytes good_;
};

}  // namespace

TEST_F(ImageLoadTest, LoadsFromTheArchiveByBaseName) {
    testing::internal::CaptureStdout();
    Image* image = Image_Load("data/muck.dil");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->blockSize, good_.size());
    EXPECT_EQ(0, std::memcmp(image->block, good_.data(), good_.size()));
    ASSERT_EQ(image->entryCount, 3);
    EXPECT_EQ(image->entries[0].data, image->block + GetU32(good_, EntryAt(3, 0) + IMAGE_FILE_ENTRY_DATA));
    EXPECT_EQ(Image_FindEntry(image, "lighting_lut"), &image->entries[2]);
    Image_Free(image);
}

TEST_F(ImageLoadTest, MissingAndDamagedFilesAreNamed) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Image_Load("data/absent.dil"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "image: 'data/absent.dil' is not in the archive\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(Image_Load("data/broken.dil"), nullptr);
    const std::string message = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message.rfind("image: 'data/broken.dil' is damaged: entry 2 ('lighting_lut'): 256x64 bytes", 0), 0u)
        << message;
    EXPECT_EQ(message.back(), '\n');
}
