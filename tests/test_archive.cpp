// The archive reader: mount and its checks, base-name lookup, whole and partial reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "tests/temp_dir.h"

namespace {
// Exercises archive mounting, lookup, reading and building against real files in a scratch folder
// that is new for each fixture test. Images come by two routes: Pack uses the real writer, while
// RawArchive lays out directories the writer would refuse, such as bad ranges or names differing
// only in case. The mounted archive is state shared by the whole process, so TearDown unmounts it
// before the folder goes. The POSIX-only half derives from the same fixture and puts a data folder
// in front of the archive, checking which of the two answers.
std::string MakeTempDir() {
    return Temp_MakeDir("vorn-test-archive");
}

// Returns void because ASSERT_NE needs that. A failed assertion leaves this function only; the
// calling test goes on.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    // An empty vector's data() may be null, so it is not passed to fwrite. The open alone leaves a
    // zero-length file, which the "empty file" case needs.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Byte i is seed + 7i + i/256, cut to 8 bits. The 7i part alone repeats after 256 bytes; the i >>
// 8 moves each further block by one, so a read that is off by 256 shows too. With seed 9, bytes 0,
// 1 and 256 are 9, 16 and 10.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

// A hand-laid archive: entries point wherever the test says, names go in as given.
struct RawEntry {
    // Counted from the start of the file, not of the data: with one entry the data begins at 8 +
    // 80 = 88, with two at 8 + 160 = 168.
    uint32_t offset;
    uint32_t size;
    std::string name;
};

// Makes room for header, directory and data, and leaves the data bytes zero. Entries are not
// checked against the image, so a test can claim a range the file does not have.
std::vector<uint8_t> RawArchive(const std::vector<RawEntry>& entries, size_t dataBytes) {
    std::vector<uint8_t> bytes(ARCHIVE_HEADER_SIZE + entries.size() * ARCHIVE_ENTRY_SIZE + dataBytes);
    Archive_WriteHeader(bytes.data(), uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        Archive_WriteEntry(bytes.data() + ARCHIVE_HEADER_SIZE + i * ARCHIVE_ENTRY_SIZE,
                           entries[i].offset, entries[i].size, entries[i].name.c_str());
    }
    return bytes;
}

// GoogleTest builds a new object for each test, so dir_ is never shared. The mount is reached
// without a handle and is what could leak from one test into the next.
class DatafileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // Also runs after tests that mounted nothing or unmounted by themselves; a second unmount
        // is allowed, as UnmountResetsAndMountWorksAgain checks.
        Datafile_Unmount();
        ASSERT_TRUE(Temp_Remove(dir_));
    }

    // Packs the files with the archive writer and mounts the result.
    std::string Pack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
        // The sources borrow the bytes held in the files argument, which therefore has to live
        // until Archive_WriteFile returns.
        std::vector<ArchiveSource> sources;
        for (const auto& f : files) {
            sources.push_back({f.first.c_str(), f.second.data(), uint32_t(f.second.size())});
        }
        // The path is the same at each call, so a test that wants two archives must rename the
        // first before it packs the second.
        std::string path = dir_ + "/test.dat";
        char error[256];
        // EXPECT rather than ASSERT, since this function returns a value: a failed write is
        // recorded and the path is returned all the same.
        EXPECT_TRUE(Archive_WriteFile(path.c_str(), sources.data(), uint32_t(sources.size()), error,
                                      sizeof error))
            << error;
        return path;
    }

    void MountOrFail(const std::string& path) {
        char error[256] = "";
        ASSERT_TRUE(Datafile_TryMount(path.c_str(), error, sizeof error)) << error;
    }

    std::string dir_;
};

// Datafile_TryMount puts its reason into the caller's buffer, unlike Datafile_Mount in the next
// test, whose reason goes to standard output.
TEST_F(DatafileTest, MissingArchiveIsRefusedAndNothingIsMounted) {
    char error[256] = "";
    EXPECT_FALSE(Datafile_TryMount((dir_ + "/none.dat").c_str(), error, sizeof error));
    EXPECT_NE(std::strstr(error, "cannot open"), nullptr) << error;
    EXPECT_FALSE(Datafile_IsMounted());
    EXPECT_EQ(Datafile_EntryCount(), 0u);
}

TEST_F(DatafileTest, MountOfMissingOrDamagedArchivePrintsWhyAndReportsFailure) {
    // The caller ends the run; the mount itself never exits the process.
    const std::string path = dir_ + "/ek-vorn.dat";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Datafile_Mount(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed to mount datafile '" + path + "'!\n" + path + " does not exist\n");
    EXPECT_FALSE(Datafile_IsMounted());

    // 8 header + 80 directory + 10 data bytes make the 98 the message quotes against 0 + 1000.
    WriteBytes(path, RawArchive({{0, 1000, "demo.cfg"}}, 10));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Datafile_Mount(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed to mount datafile '" + path + "'!\n" + path +
                  " is damaged: directory entry 0 ('demo.cfg') ends past the end of the file (offset 0 + size 1000 > "
                  "98 bytes)\n");
    EXPECT_FALSE(Datafile_IsMounted());

    // 88 + 10 = 98 ends exactly at the file's end. Reusing the path also shows that two refused
    // mounts leave nothing behind that blocks a good one.
    WriteBytes(path, RawArchive({{88, 10, "demo.cfg"}}, 10));
    EXPECT_TRUE(Datafile_Mount(path.c_str()));
    EXPECT_EQ(Datafile_GetSize("demo.cfg"), 10u);
}

TEST_F(DatafileTest, MountFirstTakesTheFirstFolderThatHasTheArchive) {
    // Three folders; in each the archive is absent, whole (its one entry's size names the
    // folder) or damaged. A missing one is passed over; a damaged one ends the search there.
    enum Kind { none, whole, damaged };
    struct Case {
        const char* what;
        Kind kinds[3];
        int mounted;            // the folder mounted, or -1
        const char* printed;    // the second line, with DIR for the test's folder
    } cases[] = {
        {"the first", {whole, whole, whole}, 0, ""},
        {"the second when the first has none", {none, whole, whole}, 1, ""},
        {"the third", {none, none, whole}, 2, ""},
        {"a damaged one is not passed over", {none, damaged, whole}, -1,
         "DIR/1/ek-vorn.dat is damaged: file too short for the archive header (3 of 8 bytes)\n"},
        {"none anywhere", {none, none, none}, -1, "no such file in zero, in one or in two\n"},
    };
    const char* where[3] = {"in zero", "in one", "in two"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string paths[3];
        DatafileFolder folders[3];
        for (int i = 0; i < 3; ++i) {
            paths[i] = dir_ + "/" + std::to_string(i);
            // The three folders are used again by each case, so the files of the case before must
            // go first, or a folder meant to have none would still hold an archive.
            std::filesystem::remove_all(paths[i]);
            std::filesystem::create_directory(paths[i]);
            folders[i] = {paths[i].c_str(), where[i]};
            const std::string file = paths[i] + "/ek-vorn.dat";
            // The entry's size is the folder's number, 0, 1 or 2. Two data bytes are enough for
            // the largest: 88 + 2 = 90, the file's size.
            if (c.kinds[i] == whole) WriteBytes(file, RawArchive({{88, uint32_t(i), "demo.cfg"}}, 2));
            if (c.kinds[i] == damaged) WriteBytes(file, {1, 2, 3});
        }
        testing::internal::CaptureStdout();
        const bool mounted = Datafile_MountFirst("ek-vorn.dat", folders, 3);
        const std::string output = testing::internal::GetCapturedStdout();
        // Fatal, because the branches below rely on it: after an unexpected success c.mounted
        // would be -1, which is no folder's size.
        ASSERT_EQ(mounted, c.mounted >= 0) << output;
        if (mounted) {
            EXPECT_EQ(Datafile_GetSize("demo.cfg"), uint32_t(c.mounted));
            EXPECT_EQ(output, "");
        } else {
            std::string printed = c.printed;
            // The scratch folder's name is known only at run time, so the table writes DIR and it
            // is filled in here. The message for no archive at all holds no path and stays as it
            // is.
            if (printed.rfind("DIR", 0) == 0) printed.replace(0, 3, dir_);
            EXPECT_EQ(output, "failed to mount datafile 'ek-vorn.dat'!\n" + printed);
            EXPECT_FALSE(Datafile_IsMounted());
        }
        // Keeps an archive mounted by one case from being taken for the result of the next.
        Datafile_Unmount();
    }
}

TEST_F(DatafileTest, DirectoryIsCappedBeforeAnythingIsAllocatedForIt) {
    // Files of all zeros, as large as their directories claim, so only the cap refuses them.
    // (The program itself meets a sparse file of 50 million entries in test_damaged_data.)
    struct Case {
        uint32_t count;
        bool mounts;
    } cases[] = {{ARCHIVE_MAX_ENTRIES, true}, {ARCHIVE_MAX_ENTRIES + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string path = dir_ + "/sparse.dat";
        std::vector<uint8_t> header(ARCHIVE_HEADER_SIZE);
        Archive_WriteHeader(header.data(), c.count);
        WriteBytes(path, header);
        // Only the 8 header bytes are written; growing the file supplies zeros for the directory.
        // 65536 entries need 8 + 65536 × 80 = 5242888 bytes. An all-zero entry passes the checks:
        // offset 0, size 0 and an empty name that has its terminating zero.
        std::filesystem::resize_file(path, uintmax_t(ARCHIVE_HEADER_SIZE) + uintmax_t(c.count) * ARCHIVE_ENTRY_SIZE);
        char error[256] = "";
        EXPECT_EQ(Datafile_TryMount(path.c_str(), error, sizeof error), c.mounts) << error;
        if (c.mounts) {
            EXPECT_EQ(Datafile_EntryCount(), c.count);
        } else {
            EXPECT_EQ(std::string(error), "directory of " + std::to_string(c.count) +
                                              " entries is more than the 65536 an archive may hold");
        }
        Datafile_Unmount();
    }
    // The writer refuses what no reader would take.
    std::vector<ArchiveSource> sources(ARCHIVE_MAX_ENTRIES + 1, ArchiveSource{"x", nullptr, 0});
    uint32_t size = 0;
    char error[256] = "";
    EXPECT_EQ(Archive_Build(sources.data(), uint32_t(sources.size()), &size, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "65537 files are more than the 65536 an archive may hold");
}

TEST_F(DatafileTest, DamagedArchivesAreRefusedWithTheirReason) {
    std::vector<uint8_t> unterminated = RawArchive({{88, 0, ""}}, 0);
    // The name field starts 16 bytes into the entry, after offset, size and two reserved words.
    // Filling all 64 bytes leaves no zero, so a plain string read would run on past the end of the
    // directory.
    std::memset(unterminated.data() + ARCHIVE_HEADER_SIZE + 16, 'a', ARCHIVE_NAME_SIZE);
    // Room for one entry under a count of 4294967295. The cap must answer here, ahead of the check
    // that the directory fits the file.
    std::vector<uint8_t> absurd(8 + 80);
    Archive_WriteHeader(absurd.data(), 0xFFFFFFFFu);
    std::vector<uint8_t> oneShort = RawArchive({{0, 0, "a"}, {0, 0, "b"}}, 0);
    // Two entries need 8 + 2 × 80 = 168 bytes; this leaves 167, so only the last byte of the
    // second name field is missing.
    oneShort.pop_back();

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Part of the expected message, so a case passes only when it is refused for its own fault
        // and not for some other one.
        const char* reason;
    };
    // The bad ranges sit close to the limit. 88 + 5 = 93 passes the 92-byte end by one. 88 +
    // 4294967280 comes to 72 in 32 bits, which would seem to fit the 120-byte file, so a check on
    // the wrapped sum would let it through. In the second-entry case the file has 170 bytes: 168 +
    // 1 fits, 169 + 2 = 171 does not, so the check must go beyond the first entry.
    const Case cases[] = {
        {"empty file", {}, "too short for the archive header"},
        {"header cut short", {'V', 'O', 'R', 'N', 1}, "too short for the archive header"},
        {"absurd entry count", absurd, "directory of 4294967295 entries is more than the 65536"},
        {"directory cut short", oneShort, "directory of 2 entries needs 168 bytes but the file has 167"},
        {"offset past the end", RawArchive({{200, 1, "x"}}, 4), "entry 0 ('x') ends past"},
        {"end one byte past", RawArchive({{88, 5, "x"}}, 4), "offset 88 + size 5 > 92 bytes"},
        {"size wraps in 32 bits", RawArchive({{88, 0xFFFFFFF0u, "x"}}, 32), "size 4294967280"},
        {"second entry bad", RawArchive({{168, 1, "ok"}, {169, 2, "bad"}}, 2), "entry 1 ('bad')"},
        {"unterminated name", unterminated, "entry 0 has a name without its terminating zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir_ + "/damaged.dat";
        WriteBytes(path, c.bytes);
        char error[256] = "";
        EXPECT_FALSE(Datafile_TryMount(path.c_str(), error, sizeof error));
        EXPECT_NE(std::strstr(error, c.reason), nullptr) << error;
        EXPECT_FALSE(Datafile_IsMounted());
        EXPECT_EQ(Datafile_EntryCount(), 0u);
    }
}

TEST_F(DatafileTest, ArchiveOfNoEntriesAndEntriesAtTheVeryEndMount) {
    // With no files the count is 0 and the pointer to the sources may be null; the writer must
    // still produce a file that mounts.
    MountOrFail(Pack({}));
    EXPECT_EQ(Datafile_EntryCount(), 0u);
    // An empty file whose offset is the file size, and one that ends exactly at the end.
    std::string path = dir_ + "/edge.dat";
    // Two entries put the data at 168 and four bytes end the file at 172. Both 172 + 0 and 168 + 4
    // equal the file size, so an end equal to the size must pass and only a greater one be
    // refused.
    WriteBytes(path, RawArchive({{172, 0, "empty"}, {168, 4, "tail"}}, 4));
    // There is no unmount in between: the new mount takes the place of the empty archive.
    MountOrFail(path);
    EXPECT_EQ(Datafile_GetSize("empty"), 0u);
    EXPECT_EQ(Datafile_GetSize("tail"), 4u);
}

TEST_F(DatafileTest, BaseNameLookupFoldsAsciiCaseOnly) {
    // Laid by hand: the writer refuses "/x.dil" and "" (not plain file names), but an archive
    // from elsewhere may hold them, and the lookup must still treat them as the demo does.
    const std::string path = dir_ + "/lookup.dat";
    // Four entries put the data at 8 + 4 × 80 = 328, and each entry starts where the one before it
    // ends: 368, 371, 376, with the last ending at 383 = 328 + 55. The sizes all differ, so the
    // size alone tells which entry was found.
    WriteBytes(path, RawArchive({{328, 40, "drones.xm"}, {368, 3, "/x.dil"}, {371, 5, ""},
                                 {376, 7, "\xc3\x84rger.txt"}}, 55));
    MountOrFail(path);
    struct Case {
        const char* name;
        uint32_t size;
    };
    // Asking for "/x.dil" finds the entry of that name, but "data//x.dil" is cut to "x.dil", which
    // no entry has. Both "data/" and "" come down to the empty name, of size 5. The bytes c3 84
    // and c3 a4 are the two cases of one letter in UTF-8, yet they must not match, because only A
    // to Z fold.
    const Case cases[] = {
        {"data/drones.xm", 40},  {"drones.xm", 40},        {"DATA\\DRONES.XM", 40},
        {"x/y/Drones.Xm", 40},   {"a\\b/drones.xm", 40},   {"drones.xm.bak", 0xFFFFFFFFu},
        {"drones", 0xFFFFFFFFu}, {"/x.dil", 3},            {"x.dil", 0xFFFFFFFFu},
        {"data//x.dil", 0xFFFFFFFFu}, {"data/", 5},        {"", 5},
        {"\xc3\x84RGER.TXT", 7}, {"\xc3\xa4rger.txt", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Datafile_GetSize(c.name), c.size) << "'" << c.name << "'";
    }
}

TEST_F(DatafileTest, FirstOfEntriesDifferingInCaseWins) {
    std::string path = dir_ + "/dup.dat";
    // Equal once case is folded, and told apart by sizes 1 and 2. The writer refuses such a pair,
    // so it is laid by hand.
    std::vector<uint8_t> bytes = RawArchive({{168, 1, "Music.XM"}, {169, 2, "music.xm"}}, 3);
    bytes[168] = 'A';
    bytes[169] = 'B';
    WriteBytes(path, bytes);
    MountOrFail(path);
    for (const char* name : {"music.xm", "MUSIC.XM", "data/Music.xm"}) {
        EXPECT_EQ(Datafile_GetSize(name), 1u) << name;
        // Comparing pointers shows that opening settles on entry 0 as the size lookup does, even
        // for "music.xm", which is entry 1's exact spelling.
        EXPECT_EQ(Datafile_Open(name), Datafile_GetEntry(0)) << name;
    }
}

TEST_F(DatafileTest, AbsentNameGivesNullAndAllBitsAndOpensNothing) {
    MountOrFail(Pack({{"a.txt", Pattern(10, 0)}}));
    DatafileEntry* a = Datafile_Open("a.txt");
    uint8_t buffer[4];
    // Moves the entry to position 4, so that a lookup which put it back to the start would show in
    // the Tell below.
    Datafile_Read(a, buffer, 4);
    EXPECT_EQ(Datafile_GetSize("data/missing.txt"), 0xFFFFFFFFu);
    EXPECT_EQ(Datafile_Tell(a), 4u);  // the lookup opened nothing
    EXPECT_EQ(Datafile_Open("missing.txt"), nullptr);
    // A marker value: a failed load must leave the caller's size untouched.
    uint32_t size = 1234;
    EXPECT_EQ(Datafile_LoadFile("missing.txt", &size), nullptr);
    EXPECT_EQ(Datafile_LoadText("missing.txt", &size), nullptr);
    EXPECT_EQ(size, 1234u);
    // The null from a failed open may be passed straight on: a read gives 0 bytes, and closing
    // accepts it too.
    EXPECT_EQ(Datafile_Read(nullptr, buffer, 4), 0u);
    Datafile_Close(nullptr);
}

TEST_F(DatafileTest, WholeLoadsReturnExactBytesAndTextGetsOneZero) {
    std::vector<uint8_t> data = Pattern(1000, 9);
    MountOrFail(Pack({{"empty.cfg", {}}, {"data.bin", data}}));

    uint32_t size = 99;
    char* text = Datafile_LoadText("data/empty.cfg", &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(text[0], 0);
    // Loaded blocks belong to the caller and are given back with Mem_Free, even those of an empty
    // file.
    Mem_Free(text);
    void* empty = Datafile_LoadFile("empty.cfg", &size);
    EXPECT_NE(empty, nullptr);  // empty is not absent
    Mem_Free(empty);

    uint8_t* bytes = static_cast<uint8_t*>(Datafile_LoadFile("data.bin", &size));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(size, 1000u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), data);
    Mem_Free(bytes);
    // The size pointer may be null. The text block is one byte longer than the file, which is why
    // text[1000] may be read below; that zero is not counted in the reported size, as the 0 for
    // empty.cfg shows.
    text = Datafile_LoadText("data.bin", nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::memcmp(text, data.data(), 1000), 0);
    EXPECT_EQ(text[1000], 0);
    Mem_Free(text);

    // After a whole load the entry opens again at position 0.
    DatafileEntry* entry = Datafile_Open("data.bin");
    uint8_t first[10];
    EXPECT_EQ(Datafile_Read(entry, first, 10), 10u);
    EXPECT_EQ(std::memcmp(first, data.data(), 10), 0);
}

TEST_F(DatafileTest, PartialReadsOfTwoEntriesInterleave) {
    std::vector<uint8_t> a = Pattern(300, 11), b = Pattern(300, 77);
    MountOrFail(Pack({{"a.bin", a}, {"b.bin", b}}));
    DatafileEntry* ea = Datafile_Open("a.bin");
    DatafileEntry* eb = Datafile_Open("b.bin");
    uint8_t chunk[100];
    // Both entries come from one archive file, so each must keep its own position: a is read at 0
    // and 100, b at 0 and 50. With a shared position the second read of a would not start at its
    // byte 100.
    EXPECT_EQ(Datafile_Read(ea, chunk, 100), 100u);
    EXPECT_EQ(std::memcmp(chunk, a.data(), 100), 0);
    EXPECT_EQ(Datafile_Read(eb, chunk, 50), 50u);
    EXPECT_EQ(std::memcmp(chunk, b.data(), 50), 0);
    EXPECT_EQ(Datafile_Read(ea, chunk, 100), 100u);
    EXPECT_EQ(std::memcmp(chunk, a.data() + 100, 100), 0);
    EXPECT_EQ(Datafile_Read(eb, chunk, 100), 100u);
    EXPECT_EQ(std::memcmp(chunk, b.data() + 50, 100), 0);
    Datafile_Close(ea);
    EXPECT_EQ(Datafile_Tell(ea), 200u);  // closing keeps the position
    // Closing left the position at 200; it is the next open that takes it back to 0.
    EXPECT_EQ(Datafile_Tell(Datafile_Open("a.bin")), 0u);
}

TEST_F(DatafileTest, ReadsAreNotLimitedToTheEntryButShortReadsAreCounted) {
    std::vector<uint8_t> a = Pattern(10, 1), b = Pattern(10, 50);
    // The two entries lie back to back from 168, and the file ends at 188. The first read of 16
    // takes 168 to 183, six bytes of it from b. The second starts at 184 and finds 4 bytes, but
    // the position still goes from 16 to 32.
    MountOrFail(Pack({{"a.bin", a}, {"b.bin", b}}));
    DatafileEntry* ea = Datafile_Open("a.bin");
    uint8_t chunk[16];
    // Reading past a's end goes on into b, as the caller asked.
    EXPECT_EQ(Datafile_Read(ea, chunk, 16), 16u);
    EXPECT_EQ(std::memcmp(chunk + 10, b.data(), 6), 0);
    // Past the end of the file: the count read is short, the position moves by the count asked.
    EXPECT_EQ(Datafile_Read(ea, chunk, 16), 4u);
    EXPECT_EQ(Datafile_Tell(ea), 32u);
    EXPECT_EQ(Datafile_Read(ea, chunk, 16), 0u);
    EXPECT_EQ(Datafile_Tell(ea), 48u);
}

TEST_F(DatafileTest, ArchiveCutAfterMountGivesShortReadsNotData) {
    std::string path = Pack({{"a.bin", Pattern(100, 1)}, {"b.bin", Pattern(100, 2)}});
    MountOrFail(path);
    // Leaves 318 bytes. a.bin lies at 168 to 267 and is untouched; b.bin starts at 268 and keeps
    // 50 of its 100 bytes, while the entry read at mount still says 100.
    ASSERT_EQ(truncate(path.c_str(), 8 + 160 + 150), 0);
    uint32_t size = 7;
    void* a = Datafile_LoadFile("a.bin", &size);  // still whole
    EXPECT_NE(a, nullptr);
    Mem_Free(a);
    // A whole load is all or nothing: 50 of 100 bytes gives null and leaves size alone, whereas
    // Datafile_Read below hands over the 50 that are there.
    EXPECT_EQ(Datafile_LoadFile("b.bin", &size), nullptr);
    EXPECT_EQ(Datafile_LoadText("b.bin", &size), nullptr);
    EXPECT_EQ(size, 100u);  // from the good load only
    DatafileEntry* b = Datafile_Open("b.bin");
    uint8_t chunk[100];
    EXPECT_EQ(Datafile_Read(b, chunk, 100), 50u);
}

TEST_F(DatafileTest, UnmountResetsAndMountWorksAgain) {
    std::string first = Pack({{"one.txt", Pattern(1, 1)}});
    std::string second = dir_ + "/second.dat";
    ASSERT_EQ(std::rename(first.c_str(), second.c_str()), 0);
    std::string third = Pack({{"two.txt", Pattern(2, 1)}, {"three.txt", Pattern(3, 1)}});

    MountOrFail(second);
    EXPECT_EQ(Datafile_EntryCount(), 1u);
    Datafile_Unmount();
    EXPECT_FALSE(Datafile_IsMounted());
    EXPECT_EQ(Datafile_EntryCount(), 0u);
    EXPECT_EQ(Datafile_GetSize("one.txt"), 0xFFFFFFFFu);
    Datafile_Unmount();  // twice is harmless

    MountOrFail(third);
    EXPECT_EQ(Datafile_EntryCount(), 2u);
    EXPECT_EQ(Datafile_GetSize("three.txt"), 3u);
    // Entries keep the order in which they were packed, and an index equal to the count gives
    // null.
    EXPECT_EQ(std::string(Datafile_GetEntry(1)->name), "three.txt");
    EXPECT_EQ(Datafile_GetEntry(2), nullptr);

    // A failed mount leaves nothing mounted, not the archive before it.
    EXPECT_FALSE(Datafile_TryMount((dir_ + "/none.dat").c_str(), nullptr, 0));
    EXPECT_FALSE(Datafile_IsMounted());
    EXPECT_EQ(Datafile_GetSize("three.txt"), 0xFFFFFFFFu);
}

TEST(ArchiveFormat, BaseNameKeepsALeadingSeparator) {
    struct Case {
        const char* name;
        const char* base;
    };
    // A separator in first place does not split the name, so "/" gives itself. "//" splits at its
    // second one and gives an empty name.
    const Case cases[] = {
        {"data/drones.xm", "drones.xm"}, {"DATA\\DRONES.XM", "DRONES.XM"}, {"x/y\\z", "z"},
        {"/x.dil", "/x.dil"},            {"\\x.dil", "\\x.dil"},           {"data/", ""},
        {"/", "/"},                      {"", ""},                          {"a", "a"},
        {"//", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(Archive_BaseName(c.name), c.base) << c.name;
}

TEST(ArchiveFormat, WriterRefusesNamesTheReaderCouldNotTellApart) {
    const uint8_t byte = 0;
    // The name field has 64 bytes including the zero, so 63 characters is the longest name that
    // fits and 64 the shortest that does not.
    std::string long64(64, 'n'), long63(63, 'n');
    struct Case {
        std::vector<ArchiveSource> sources;
        const char* reason;  // null: accepted
    };
    // Names are compared with case folded, as lookups do: a search for "A.TXT" would stop at
    // "a.txt", and the second file could never be read.
    const Case cases[] = {
        {{{"a.txt", &byte, 1}, {"A.TXT", &byte, 1}}, "'A.TXT' is already taken by 'a.txt'"},
        {{{long64.c_str(), &byte, 1}}, "is longer than 63 characters"},
        // Lookups take the part after the last separator, so these could never be found.
        {{{"a.txt", &byte, 1}, {"data\\b.txt", &byte, 1}}, "'data\\b.txt' could never be found"},
        {{{"data/b.txt", &byte, 1}}, "'data/b.txt' could never be found"},
        // Found by a lookup, yet no plain file name: extract could never write them back.
        {{{"\\lead", &byte, 1}}, "'\\lead' is not a plain file name"},
        {{{"/x.dil", &byte, 1}}, "'/x.dil' is not a plain file name"},
        {{{"..", &byte, 1}}, "'..' is not a plain file name"},
        {{{".", &byte, 1}}, "'.' is not a plain file name"},
        {{{"", &byte, 1}}, "name '' is empty"},
        {{{long63.c_str(), &byte, 1}, {"a.txt", &byte, 1}}, nullptr},
    };
    for (const Case& c : cases) {
        char error[256] = "";
        uint32_t size = 0;
        uint8_t* bytes = Archive_Build(c.sources.data(), uint32_t(c.sources.size()), &size, error,
                                       sizeof error);
        if (c.reason) {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_NE(std::strstr(error, c.reason), nullptr) << error;
        } else {
            ASSERT_NE(bytes, nullptr) << error;
            // 8 header + 2 × 80 directory + one byte from each of two files = 170, with the data
            // at 168 and 169. These numbers belong to the single accepted case; another one would
            // need its own.
            EXPECT_EQ(size, 8u + 2 * 80 + 2);
            EXPECT_EQ(Bytes_ReadU32(bytes), ARCHIVE_MAGIC);
            // Checking the magic both as a number and as bytes ties the constant to the byte order
            // in the file.
            EXPECT_EQ(std::memcmp(bytes, "VORN", 4), 0);
            EXPECT_EQ(Bytes_ReadU32(bytes + 4), 2u);
            EXPECT_EQ(Bytes_ReadU32(bytes + 8), 168u);       // first offset
            EXPECT_EQ(Bytes_ReadU32(bytes + 88), 169u);      // second offset
            EXPECT_EQ(Bytes_ReadU32(bytes + 8 + 8), 0u);     // reserved words
            EXPECT_EQ(Bytes_ReadU32(bytes + 8 + 12), 0u);
            EXPECT_EQ(bytes[8 + 16 + 63], 0);                  // 63 characters and the zero
            // The built image is the caller's to free; a refusal returns null, so the other branch
            // has nothing to release.
            Mem_Free(bytes);
        }
    }
}
}  // namespace

// ---- the data folder in front of the archive (symbolic links: POSIX)
#ifndef _WIN32
namespace {

// The inherited TearDown also clears away both folders here: remove_all deletes a link itself and
// does not follow it.
class DataFolderTest : public DatafileTest {
protected:
    void SetUp() override {
        // Must come first, since both folder paths are built on dir_, which it creates.
        DatafileTest::SetUp();
        folder_ = dir_ + "/data";
        outside_ = dir_ + "/outside";
        ASSERT_TRUE(std::filesystem::create_directory(folder_));
        ASSERT_TRUE(std::filesystem::create_directory(outside_));
        // The tests give the folder's or linked versions of these files other lengths and seeds,
        // so the loaded bytes show which source they came from.
        MountOrFail(Pack({{"demo.cfg", Pattern(40, 1)}, {"muck.dil", Pattern(300, 2)}, {"drones.xm", Pattern(90, 3)},
                          {"secret.txt", Pattern(10, 4)}}));
        ASSERT_TRUE(Datafile_SetFolder(folder_.c_str()));
    }
    // Copies the block into a vector and frees it, so the tests need not. An absent file and an
    // empty one both come out as an empty vector; a test that needs the difference must call
    // Datafile_LoadFile itself.
    std::vector<uint8_t> Load(const char* name) {
        uint32_t size = 0;
        uint8_t* data = static_cast<uint8_t*>(Datafile_LoadFile(name, &size));
        std::vector<uint8_t> bytes;
        if (data) bytes.assign(data, data + size);
        Mem_Free(data);
        return bytes;
    }
    std::string folder_, outside_;
};

TEST_F(DataFolderTest, TheFoldersFileStandsInForTheArchivesAndSaysSo) {
    WriteBytes(folder_ + "/Demo.CFG", Pattern(12, 9));  // names fold case, as in the archive
    WriteBytes(outside_ + "/secret.txt", Pattern(5, 8));
    std::filesystem::create_symlink(outside_ + "/secret.txt", folder_ + "/secret.txt");
    WriteBytes(outside_ + "/real.xm", Pattern(7, 7));
    // A relative link is resolved from the folder that holds it, so this one leads to
    // outside/real.xm. Its text does not begin with an outside path, so the place it leads to has
    // to be worked out.
    std::filesystem::create_symlink("../outside/real.xm", folder_ + "/drones.xm");
    const struct {
        const char* name;
        std::vector<uint8_t> want;
        const char* message;  // printed by the load, or null for none
    } cases[] = {
        {"data/demo.cfg", Pattern(12, 9), "data: 'demo.cfg' from the data folder"},
        {"data/muck.dil", Pattern(300, 2), nullptr},             // not in the folder: the archive's
        {"secret.txt", Pattern(10, 4), "leads outside it"},      // a link out: refused, the archive's
        {"data/drones.xm", Pattern(90, 3), "leads outside it"},  // a relative one too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Load(c.name), c.want);
        const std::string out = testing::internal::GetCapturedStdout();
        // A name the folder does not have falls back to the archive silently; only a file used
        // from the folder, or a link refused there, is reported.
        if (c.message)
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
    }
    // The size must come from the same source as the bytes: 12 from the folder, not the archive's
    // 40.
    EXPECT_EQ(Datafile_GetSize("data/demo.cfg"), 12u);
    // Partial reads of a folder file, as the module is read.
    testing::internal::CaptureStdout();
    DatafileEntry* entry = Datafile_Open("demo.cfg");
    testing::internal::GetCapturedStdout();
    ASSERT_NE(entry, nullptr);
    uint8_t part[8];
    EXPECT_EQ(Datafile_Read(entry, part, 8), 8u);
    // 8 of the 12 bytes are gone, so 4 remain; the archive's 40-byte entry would have filled the
    // buffer. part[0] is then byte 8 of the pattern, 9 + 8 × 7 = 65.
    EXPECT_EQ(Datafile_Read(entry, part, 8), 4u) << "short at the file's end";
    EXPECT_EQ(part[0], Pattern(12, 9)[8]);
    Datafile_Close(entry);
    // Without the folder, the archive's again.
    ASSERT_TRUE(Datafile_SetFolder(nullptr));
    EXPECT_EQ(Load("data/demo.cfg"), Pattern(40, 1));
}

TEST_F(DataFolderTest, ALinkIntoAFolderBesideItWhoseNameBeginsAlikeLeadsOutside) {
    const std::string sibling = folder_ + "2";  // ".../data2" begins as ".../data" does
    ASSERT_TRUE(std::filesystem::create_directory(sibling));
    WriteBytes(sibling + "/muck.dil", Pattern(6, 6));
    std::filesystem::create_symlink(sibling + "/muck.dil", folder_ + "/muck.dil");
    testing::internal::CaptureStdout();
    // The archive's 300 bytes, not the link's 6. A bare comparison of beginnings would find
    // ".../data" at the start of ".../data2/muck.dil" and take the link as inside.
    EXPECT_EQ(Load("muck.dil"), Pattern(300, 2));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'muck.dil' in the data folder leads outside it"), std::string::npos) << out;
}

TEST_F(DataFolderTest, WritesStayInsideTheFolderUnderTheNameRule) {
    WriteBytes(outside_ + "/target", Pattern(3, 3));
    std::filesystem::create_symlink(outside_ + "/target", folder_ + "/linked.cfg");
    const struct {
        const char* name;
        bool ok;
        const char* reason;
    } cases[] = {
        {"tuned.cfg", true, ""},
        {"../tuned.cfg", false, "'../tuned.cfg'"},
        {"..", false, "'..'"},
        {"sub/tuned.cfg", false, "'sub/tuned.cfg'"},
        {"linked.cfg", false, "not a plain file"},  // never written through a link
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char path[4200] = "", error[256] = "";
        EXPECT_EQ(Datafile_FolderTarget(c.name, path, sizeof path, error, sizeof error), c.ok);
        if (c.ok) {
            // realpath writes up to PATH_MAX bytes, 4096 on Linux, so the buffer is a little
            // larger.
            char real[4200];
            // The target is given under the folder's resolved path. Where the temporary folder is
            // itself reached through a link, folder_ would spell it differently, so the expected
            // path is resolved too.
            ASSERT_NE(realpath(folder_.c_str(), real), nullptr);
            EXPECT_EQ(std::string(path), std::string(real) + "/" + c.name);
        } else {
            EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        }
    }
    // A name the folder spells otherwise is written under the folder's spelling: never a second file
    // of one name, which would leave neither read.
    WriteBytes(folder_ + "/Mine.CFG", Pattern(3, 5));
    {
        char path[4200] = "", error[256] = "", real[4200];
        ASSERT_TRUE(Datafile_FolderTarget("mine.cfg", path, sizeof path, error, sizeof error)) << error;
        ASSERT_NE(realpath(folder_.c_str(), real), nullptr);
        EXPECT_EQ(std::string(path), std::string(real) + "/Mine.CFG");
    }
    testing::internal::CaptureStdout();
    // Naming a plain file as the folder fails and also drops the folder set before: the last check
    // is refused for "tuned.cfg", the very name accepted above.
    EXPECT_FALSE(Datafile_SetFolder((outside_ + "/target").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is not a folder"), std::string::npos);
    char path[64], error[64];
    EXPECT_FALSE(Datafile_FolderTarget("tuned.cfg", path, sizeof path, error, sizeof error)) << "no folder now";
}

}  // namespace
#endif
