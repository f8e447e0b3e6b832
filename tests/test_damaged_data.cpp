// The program against archives that are damaged or lack a file: a clear message, the
// specified exit status, never a crash. Each case runs the built program in a folder of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/bytes.h"
#include "app/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"

namespace {

struct File {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The demo's own archive, file by file.
std::vector<File> DemoFiles() {
    std::vector<File> files;
    char error[256];
    EXPECT_TRUE(Datafile_TryMount(VORN_BINARY_DIR "/ek-vorn.dat", error, sizeof error)) << error;
    for (uint32_t i = 0; i < Datafile_EntryCount(); ++i) {
        const DatafileEntry* entry = Datafile_GetEntry(i);
        uint32_t size = 0;
        uint8_t* data = static_cast<uint8_t*>(Datafile_LoadFile(entry->name, &size));
        files.push_back({entry->name, std::vector<uint8_t>(data, data + size)});
        Mem_Free(data);
    }
    Datafile_Unmount();
    return files;
}

class DamagedData : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-damaged-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        files = DemoFiles();
    }
    void TearDown() override {
        std::remove((dir + "/ek-vorn.dat").c_str());
        std::remove((dir + "/out.txt").c_str());
        rmdir(dir.c_str());
    }
    File* Find(const char* name) {
        for (File& f : files)
            if (f.name == name) return &f;
        ADD_FAILURE() << name << " is not in the demo's archive";
        return nullptr;
    }
    void Drop(const char* name) {
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].name == name) files.erase(files.begin() + i);
    }
    void WriteArchive() {
        std::vector<ArchiveSource> sources;
        for (const File& f : files)
            sources.push_back({f.name.c_str(), f.bytes.data(), static_cast<uint32_t>(f.bytes.size())});
        char error[256];
        ASSERT_TRUE(Archive_WriteFile((dir + "/ek-vorn.dat").c_str(), sources.data(),
                                      static_cast<uint32_t>(sources.size()), error, sizeof error))
            << error;
    }
    // Runs vorn headless in the folder; its output is kept in `output`.
    int Run() {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0 || !std::freopen("out.txt", "w", stdout) || dup2(1, 2) < 0) _exit(127);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            execl(VORN_BINARY_DIR "/vorn", "vorn", "-nosound", "-frames", "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(dir + "/out.txt");
        output.assign(std::istreambuf_iterator<char>(in), {});
        if (!WIFEXITED(status)) return -1;  // a signal: a crash
        return WEXITSTATUS(status);
    }
    std::string dir, output;
    std::vector<File> files;
};

TEST_F(DamagedData, TheDemoArchiveRunsAsItIs) {
    WriteArchive();
    EXPECT_EQ(Run(), 0) << output;
}

TEST_F(DamagedData, ArchiveCutShortOrPointingPastItsEndIsRefused) {
    WriteArchive();
    const std::string path = dir + "/ek-vorn.dat";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), {});
    in.close();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut inside the directory", std::vector<uint8_t>(whole.begin(), whole.begin() + 50)},
        {"cut inside the data", std::vector<uint8_t>(whole.begin(), whole.end() - 1000)},
        {"four bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 4)},
    };
    std::vector<uint8_t> pastEnd = whole;
    Bytes_WriteU32(pastEnd.data() + 8, static_cast<uint32_t>(whole.size()) + 16);  // first entry's offset
    for (const Case& c : {cases[0], cases[1], cases[2], Case{"an offset past the end", pastEnd}}) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(Run(), 1) << c.what << ": " << output;
        EXPECT_EQ(output.rfind("failed to mount datafile 'ek-vorn.dat'", 0), 0u) << c.what << ": " << output;
    }
}

TEST_F(DamagedData, DamagedPicturesFailTheEffectSystemCleanly) {
    File* pictures = Find("muck.dil");
    ASSERT_NE(pictures, nullptr);
    const std::vector<uint8_t> good = pictures->bytes;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> relocationPastEnd = good;
    Bytes_WriteU32(relocationPastEnd.data() + 4, static_cast<uint32_t>(good.size()) + 100);
    const Case cases[] = {
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"a relocation past its end", relocationPastEnd},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        pictures->bytes = c.bytes;
        WriteArchive();
        EXPECT_EQ(Run(), 0) << c.what << ": " << output;
        EXPECT_NE(output.find("muck.dil"), std::string::npos) << c.what << ": " << output;
        EXPECT_NE(output.find("Failed to initialise effect system\n"), std::string::npos) << c.what << ": " << output;
    }
    Drop("muck.dil");
    WriteArchive();
    EXPECT_EQ(Run(), 0) << output;
    EXPECT_NE(output.find("Failed to initialise effect system\n"), std::string::npos) << output;
}

TEST_F(DamagedData, MissingModuleFailsTheModuleSystem) {
    Drop("drones.xm");
    WriteArchive();
    EXPECT_EQ(Run(), 0) << output;
    EXPECT_NE(output.find("Failed to load data/drones.xm\nFailed to initialise module system\n"), std::string::npos)
        << output;
}

TEST_F(DamagedData, MissingScriptOrBannerIsReportedAndTheRunGoesOn) {
    Drop("demo.cfg");
    Drop("banner.asc");
    WriteArchive();
    EXPECT_EQ(Run(), 0) << output;
    // Console messages, so each names its module first.
    EXPECT_NE(output.find("cmd: couldn't read 'data/demo.cfg' from the archive\n"), std::string::npos) << output;
    EXPECT_NE(output.find("app: couldn't read banner 'data/banner.asc' from the archive\n"), std::string::npos)
        << output;
}

}  // namespace
