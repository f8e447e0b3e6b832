// The data folder as the watcher and the readers see it: a file is taken only once it stands
// still, a save in place at the same size is a change, two spellings of one name are refused
// naming both, and a look costs one stat a name however full the folder is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/reload.h"
#include "archive/datafile.h"
#include "archive_fixture.h"
#include "base/mem.h"
#include "temp_dir.h"
#include "video/image.h"

namespace {

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        Fixture_MountOne("datafolder-", "banner.asc", {'a', 'r', 'c', 'h', 'i', 'v', 'e'});
        folder = Temp_MakeDir("vorn-test-folder");
        ASSERT_FALSE(folder.empty());
        ASSERT_TRUE(Datafile_SetFolder(folder.c_str()));
    }
    void TearDown() override {
        Reload_Shutdown();
        Datafile_Unmount();
        Temp_Remove(folder);
    }
    // Written as a program writes in place: the file kept, its bytes replaced (or cut).
    void InPlace(const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The file system's clock may be coarse: a later save is later by more than its tick.
    static void Later() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    std::string Load(const char* name) {
        uint32_t size = 0;
        char* text = Datafile_LoadText(name, &size);
        std::string got = text ? std::string(text, size) : "(none)";
        Mem_Free(text);
        return got;
    }
    std::string folder;
};

TEST_F(DataFolder, AFileIsTakenOnlyWhenItStandsStillAndASaveInPlaceCounts) {
    InPlace("banner.asc", "first");
    Reload_Init();
    const struct {
        const char* write;    // bytes written in place before the look, or null
        float at;             // the look's time
        int32_t taken;        // files taken in so far
    } steps[] = {
        {"half", 1.0f, 0},            // a save under way: seen once
        {"half and the rest", 1.3f, 0},  // changed again: not yet
        {nullptr, 1.6f, 1},           // the same twice: taken
        {nullptr, 1.9f, 1},           // and once only
        {"HALF AND THE REST", 2.2f, 1},  // in place, the same size
        {nullptr, 2.5f, 2},
        {nullptr, 2.6f, 2},           // no look before its time
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        if (step.write) {
            Later();
            InPlace("banner.asc", step.write);
        }
        testing::internal::CaptureStdout();
        Reload_Update(step.at);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Reload_Count(), step.taken);
    }
}

TEST_F(DataFolder, PartialReadsOfAFolderFileStopAtItsEnd) {
    InPlace("part.bin", "0123456789");
    DatafileEntry* entry = Datafile_Open("part.bin");
    ASSERT_NE(entry, nullptr);
    char chunk[16] = {};
    EXPECT_EQ(Datafile_Read(entry, chunk, 6), 6u);
    EXPECT_EQ(std::string(chunk, 6), "012345");
    // Short at the end, then nothing however often asked; the position moves by the count asked.
    EXPECT_EQ(Datafile_Read(entry, chunk, 16), 4u);
    EXPECT_EQ(std::string(chunk, 4), "6789");
    EXPECT_EQ(Datafile_Read(entry, chunk, 16), 0u);
    EXPECT_EQ(Datafile_Tell(entry), 38u);
    Datafile_Close(entry);
}

TEST_F(DataFolder, TwoSpellingsOfOneNameAreRefusedNamingBoth) {
    InPlace("banner.asc", "lower");
    EXPECT_EQ(Load("banner.asc"), "lower");
    InPlace("BANNER.ASC", "upper");
    if (Read(folder + "/banner.asc") == "upper")
        GTEST_SKIP() << "this file system ignores case itself (Windows): a folder holds one spelling of a name";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Load("data/Banner.Asc"), "archive");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("data: 'BANNER.ASC' and 'banner.asc' in the data folder are one name (case is ignored); "
                        "neither is read, the archive's stands in"),
              std::string::npos)
        << said;
    std::remove((folder + "/BANNER.ASC").c_str());
    EXPECT_EQ(Load("banner.asc"), "lower") << "the listing follows the folder";
}

TEST_F(DataFolder, SizesAreCheckedBeforeAnythingIsReadAndAFailedReadNamesTheFolder) {
    EXPECT_STREQ(Datafile_Source("banner.asc"), "the archive");
    InPlace("banner.asc", "folder");
    EXPECT_STREQ(Datafile_Source("data/banner.asc"), "the data folder");
    // A sparse file far larger than any picture: refused by its size, not read.
    std::filesystem::resize_file(folder + "/banner.asc", uint64_t(IMAGE_FILE_LIMIT) + 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Image_Load("banner.asc"), nullptr);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("image: 'banner.asc' is 67108865 bytes, more than the 67108864 an image file may hold"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("from the data folder"), std::string::npos) << "nothing was read: " << said;
}

}  // namespace
