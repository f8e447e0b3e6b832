// vorn-pack, run as demo makers run it: create, list, extract, and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "tests/text_file.h"

namespace {
// Runs the vorn-pack binary as a child process in a fresh temporary directory and judges it by
// exit status, printed text and the files it leaves. Each test writes its inputs there, calls Pack
// with a command line, then checks the ToolRun it returns and looks at the directory. Archives
// with damage, unusable names or clashing names are laid out byte by byte with Archive_WriteHeader
// and Archive_WriteEntry. One test also mounts the tool's output through the Datafile functions, a
// process-wide mount that TearDown releases.
struct ToolRun {
    int status;
    std::string output;  // standard output and error together
};

class PackTest : public testing::Test {
protected:
    void SetUp() override {
        tool_ = std::string(VORN_BINARY_DIR) + "/vorn-pack";
        // A skip here leaves dir_ empty, and TearDown still runs afterwards.
        if (access(tool_.c_str(), X_OK) != 0) GTEST_SKIP() << "vorn-pack not built";
        // mkdtemp replaces the X's in place, so this has to be a writable array.
        char pattern[] = "/tmp/vorn-test-pack-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        Datafile_Unmount();
        // An empty dir_ means SetUp stopped early and there is nothing to delete.
        if (!dir_.empty()) {
            ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
        }
    }

    // The arguments go into the shell line unquoted, so one string can carry several words. The cd
    // happens in the child shell: relative names resolve inside dir_ while the test process stays
    // where it is.
    ToolRun Pack(const std::string& arguments) {
        std::string log = dir_ + "/pack.log";
        // Standard output is redirected first, so that 2>&1 sends errors to the same log. Each run
        // overwrites the log of the one before.
        std::string command = "cd '" + dir_ + "' && '" + tool_ + "' " + arguments + " > '" + log +
                              "' 2>&1";
        int status = std::system(command.c_str());
        // system returns a wait status, not the exit code, which has to be unpacked. -1 stands for
        // a shell that did not exit normally.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(log)};
    }

    // The length comes from the string, so zero bytes are written like others. A subdirectory in
    // the name must already exist.
    void Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    // Takes a full path, unlike Write and Exists, which prepend dir_.
    std::string Read(const std::string& path) { return TextFile_Read(path); }

    bool Exists(const std::string& name) { return access((dir_ + "/" + name).c_str(), F_OK) == 0; }

    std::string tool_, dir_;
};

TEST_F(PackTest, CreateListExtractRoundTrip) {
    // The explicit length 9 (five bytes plus "tail") keeps the zeros; without it the string would
    // end at the first one.
    std::string binary("\0\1\2\xff\0tail", 9);
    ASSERT_EQ(mkdir((dir_ + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    Write("data/demo.cfg", "demo_start\n");
    Write("sub/Blob.BIN", binary);
    Write("empty", "");

    ToolRun create = Pack("create out.dat data/demo.cfg sub/Blob.BIN empty");
    ASSERT_EQ(create.status, 0) << create.output;

    ToolRun list = Pack("list out.dat");
    ASSERT_EQ(list.status, 0) << list.output;
    // Entries come in command-line order under their base names, with sizes right-aligned so that
    // each line is 19 characters wide.
    EXPECT_EQ(list.output,
              "demo.cfg         11\n"
              "Blob.BIN          9\n"
              "empty             0\n");

    ASSERT_EQ(mkdir((dir_ + "/all").c_str(), 0755), 0);
    ToolRun all = Pack("extract out.dat -C all");
    ASSERT_EQ(all.status, 0) << all.output;
    EXPECT_EQ(Read(dir_ + "/all/demo.cfg"), "demo_start\n");
    EXPECT_EQ(Read(dir_ + "/all/Blob.BIN"), binary);
    EXPECT_EQ(Read(dir_ + "/all/empty"), "");

    // Names are looked up as the demo does; the file gets the stored name.
    ASSERT_EQ(mkdir((dir_ + "/one").c_str(), 0755), 0);
    // data/blob.bin finds Blob.BIN: the directory part is dropped and case ignored. -C stands
    // before the archive here and after it above.
    ToolRun one = Pack("extract -C one out.dat data/blob.bin");
    ASSERT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(Read(dir_ + "/one/Blob.BIN"), binary);
    EXPECT_FALSE(Exists("one/demo.cfg"));

    // The demo's reader mounts what the tool wrote.
    char error[256];
    ASSERT_TRUE(Datafile_TryMount((dir_ + "/out.dat").c_str(), error, sizeof error)) << error;
    uint32_t size = 0;
    char* text = Datafile_LoadText("data/demo.cfg", &size);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "demo_start\n");
    Mem_Free(text);
}

TEST_F(PackTest, CreateRefusesWhatTheArchiveCannotHold) {
    ASSERT_EQ(mkdir((dir_ + "/x").c_str(), 0755), 0);
    Write("a.txt", "a");
    Write("x/A.TXT", "A");
    // The pair straddles the limit: 64 characters must be refused, 63 accepted.
    Write(std::string(64, 'n'), "n");
    Write(std::string(63, 'n'), "n");
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"create out.dat a.txt x/A.TXT", "x/A.TXT: base name 'A.TXT' is already taken by a.txt"},
        {"create out.dat " + std::string(64, 'n'), "is longer than 63 characters"},
        {"create out.dat a.txt missing.txt", "missing.txt: cannot open: No such file or directory"},
        {"create out.dat x", "x: not a regular file"},
        {"create out.dat x/", "x/: no file name after the last '/'"},
        {"create out.dat", "no input FILE given"},
        {"create no-such-dir/out.dat a.txt", "cannot create 'no-such-dir/out.dat."},
    };
    // Every case must fail without leaving out.dat, even when a good a.txt precedes the bad input.
    // The successful create therefore comes after the loop.
    for (const Case& c : cases) {
        ToolRun run = Pack(c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(Exists("out.dat")) << c.arguments;
    }
    ToolRun ok = Pack("create out.dat a.txt " + std::string(63, 'n'));
    EXPECT_EQ(ok.status, 0) << ok.output;
}

TEST_F(PackTest, ListAndExtractRefuseDamagedArchivesAndUnknownNames) {
    Write("short.dat", "VORN");
    // An 8-byte header, one 80-byte entry and 4 data bytes make 92. The entry claims 100 bytes
    // from offset 88, so it would end at 188.
    std::vector<uint8_t> bytes(8 + 80 + 4);
    Archive_WriteHeader(bytes.data(), 1);
    Archive_WriteEntry(bytes.data() + 8, 88, 100, "big");
    Write("past.dat", std::string(bytes.begin(), bytes.end()));
    Write("a.txt", "a");
    // good.dat has to be valid, so that its cases below fail for the name or the option and not
    // for the archive.
    ASSERT_EQ(Pack("create good.dat a.txt").status, 0);

    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"list short.dat", "short.dat: damaged archive: file too short for the archive header"},
        {"list past.dat", "past.dat: damaged archive: directory entry 0 ('big') ends past"},
        {"extract past.dat", "damaged archive"},
        {"list missing.dat", "missing.dat: cannot open"},
        {"extract good.dat b.txt", "good.dat: no file 'b.txt' in the archive"},
        {"extract good.dat -C", "-C needs a DIR"},
        {"list", "list: expects exactly one ARCHIVE"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"", "no command given"},
    };
    for (const Case& c : cases) {
        ToolRun run = Pack(c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    ToolRun help = Pack("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: vorn-pack create OUT FILE..."), std::string::npos);
}

TEST_F(PackTest, ExtractWritesNothingOutsideTheTargetDirectory) {
    for (const char* name : {"../evil", "..", "a/b", "a\\b", "", "."}) {
        // Two entries put the data at 8 + 2 * 80 = 168, one byte for each file.
        std::vector<uint8_t> bytes(8 + 2 * 80 + 2);
        Archive_WriteHeader(bytes.data(), 2);
        // The acceptable name comes first: a tool that checked names only while writing would
        // already have left target/fine behind.
        Archive_WriteEntry(bytes.data() + 8, 168, 1, "fine");
        Archive_WriteEntry(bytes.data() + 88, 169, 1, name);
        Write("bad.dat", std::string(bytes.begin(), bytes.end()));
        // A new target for each name, so that no file from an earlier pass can affect the check.
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "/target' && mkdir '" + dir_ + "/target'").c_str()), 0);
        ToolRun run = Pack("extract bad.dat -C target");
        EXPECT_NE(run.status, 0) << name;
        EXPECT_NE(run.output.find("not a plain file name"), std::string::npos) << run.output;
        // From inside target, ../evil would land here.
        EXPECT_FALSE(Exists("evil"));
        EXPECT_FALSE(Exists("target/fine")) << "nothing is written when one name is refused";
    }
}

TEST_F(PackTest, ExtractSkipsEntriesTheDemoCouldNeverFind) {
    std::vector<uint8_t> bytes(8 + 2 * 80 + 2);
    Archive_WriteHeader(bytes.data(), 2);
    Archive_WriteEntry(bytes.data() + 8, 168, 1, "same.txt");
    Archive_WriteEntry(bytes.data() + 88, 169, 1, "SAME.TXT");
    // Different contents show which of the two entries was written.
    bytes[168] = '1';
    bytes[169] = '2';
    Write("dup.dat", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
    ToolRun run = Pack("extract dup.dat -C out");
    // A hidden entry is reported but is no error, so the status stays 0.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("skipping entry 1 'SAME.TXT', hidden by entry 0 'same.txt'"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Read(dir_ + "/out/same.txt"), "1");
    EXPECT_FALSE(Exists("out/SAME.TXT"));
}
}  // namespace
