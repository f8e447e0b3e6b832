// The four tools for demo makers held to one set of rules: --help and unknown options, the
// archive's one name rule, extraction that stays inside its folder, names shown safely, sizes
// and preview folders checked before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "content/tool.h"
#include "tests/text_file.h"
#include "video/png_io.h"

namespace {

struct ToolRun {
    int status;
    std::string out;  // standard output
    std::string err;  // standard error
};

class ToolsTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"vorn-pack", "vorn-image", "vorn-gen-music", "vorn-gen-pictures"})
            if (access((std::string(VORN_BINARY_DIR) + "/" + tool).c_str(), X_OK) != 0)
                GTEST_SKIP() << tool << " not built";
        std::string pattern = testing::TempDir() + "vorn-test-tools-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root_ = pattern;
        dir_ = root_ + "/inside";
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!root_.empty()) {
            ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
        }
    }

    // A tool of the build, run in the work folder with a shell command line of arguments.
    // SHELL runs before the tool in the same shell (limits, traps).
    ToolRun Run(const std::string& tool, const std::string& arguments, const std::string& shell = "") {
        const std::string out = root_ + "/out.log", err = root_ + "/err.log";
        const std::string command = "cd '" + dir_ + "' && " + shell + " '" + VORN_BINARY_DIR + "/" + tool + "' " +
                                    arguments + " > '" + out + "' 2> '" + err + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
    }

    void Write(const std::string& name, const std::string& bytes) {
        FILE* file = std::fopen(Path(name).c_str(), "wb");
        ASSERT_NE(file, nullptr) << name;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    // An archive laid by hand, so that it can hold names the writer refuses.
    void WriteRawArchive(const std::string& name, const std::vector<std::string>& names) {
        const uint32_t dataStart = ARCHIVE_HEADER_SIZE + uint32_t(names.size()) * ARCHIVE_ENTRY_SIZE;
        std::string bytes(dataStart + names.size(), '\0');
        uint8_t* p = reinterpret_cast<uint8_t*>(&bytes[0]);
        Archive_WriteHeader(p, uint32_t(names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            Archive_WriteEntry(p + ARCHIVE_HEADER_SIZE + i * ARCHIVE_ENTRY_SIZE, dataStart + uint32_t(i), 1,
                               names[i].c_str());
            bytes[dataStart + i] = char('A' + i);
        }
        Write(name, bytes);
    }

    std::string Read(const std::string& path) { return TextFile_Read(path); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    bool Exists(const std::string& path) const {
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }

    std::string root_;  // holds dir_ and, beside it, what must never be written
    std::string dir_;
};

TEST_F(ToolsTest, HelpAndUnknownOptionsFollowOneRule) {
    struct Case {
        const char* tool;
        const char* arguments;
        int status;
        const char* out;  // in standard output ("" when it must be empty)
        const char* err;  // in standard error ("" when it must be empty)
    };
    const Case cases[] = {
        {"vorn-pack", "--help", 0, "usage: vorn-pack create", ""},
        {"vorn-pack", "extract x.dat -h", 0, "usage: vorn-pack create", ""},
        {"vorn-pack", "--bogus", 1, "", "vorn-pack: unknown option '--bogus'"},
        {"vorn-pack", "create out.dat --bogus a.txt", 1, "", "create: unknown option '--bogus'"},
        {"vorn-pack", "list --bogus x.dat", 1, "", "list: unknown option '--bogus'"},
        {"vorn-pack", "extract x.dat --bogus", 1, "", "extract: unknown option '--bogus'"},
        {"vorn-image", "--help", 0, "usage:\n  vorn-image build", ""},
        {"vorn-image", "--bogus", 1, "", "vorn-image: unknown option '--bogus'"},
        {"vorn-image", "build out.dil --bogus", 1, "", "build: unknown option '--bogus'"},
        {"vorn-image", "info -x f.dil", 1, "", "info: unknown option '-x'"},
        {"vorn-gen-music", "--help", 0, "usage: vorn-gen-music OUTPUT.xm", ""},
        {"vorn-gen-music", "-h", 0, "usage: vorn-gen-music OUTPUT.xm", ""},
        {"vorn-gen-music", "--bogus", 1, "", "vorn-gen-music: unknown option '--bogus'"},
        {"vorn-gen-music", "", 1, "", "vorn-gen-music: no OUTPUT.xm given"},
        {"vorn-gen-music", "a.xm b.xm", 1, "", "unexpected argument 'b.xm'"},
        {"vorn-gen-pictures", "--help", 0, "usage: vorn-gen-pictures OUT.dil", ""},
        {"vorn-gen-pictures", "--bogus", 1, "", "vorn-gen-pictures: unknown option '--bogus'"},
        {"vorn-gen-pictures", "out.dil --preview", 1, "", "--preview needs a DIR"},
        // The version of the build, whatever else the line asks.
        {"vorn-pack", "--version", 0, "vorn-pack " VORN_PROJECT_VERSION " (commit ", ""},
        {"vorn-image", "info x.dil --version", 0, "vorn-image " VORN_PROJECT_VERSION " (commit ", ""},
        {"vorn-gen-music", "--version", 0, "vorn-gen-music " VORN_PROJECT_VERSION " (commit ", ""},
        {"vorn-gen-pictures", "--version", 0, "vorn-gen-pictures " VORN_PROJECT_VERSION " (commit ", ""},
        {"vorn-gen-scenes", "--version", 0, "vorn-gen-scenes " VORN_PROJECT_VERSION " (commit ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const ToolRun run = Run(c.tool, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Empty expectations mean the stream stays empty.
        EXPECT_TRUE(*c.out ? run.out.find(c.out) != std::string::npos : run.out.empty()) << run.out;
        EXPECT_TRUE(*c.err ? run.err.find(c.err) != std::string::npos : run.err.empty()) << run.err;
        // A refusal shows the usage; nothing was taken for an output file.
        EXPECT_TRUE(c.status == 0 || run.err.find("usage") != std::string::npos) << run.err;
    }
    EXPECT_FALSE(Exists(Path("--bogus")));
    EXPECT_FALSE(Exists(Path("out.dat")));
    EXPECT_FALSE(Exists(Path("a.xm")));
    // "--" ends the options: a file named like one can still be given.
    Write("-dash.txt", "d");
    const ToolRun dashed = Run("vorn-pack", "create out.dat -- -dash.txt");
    EXPECT_EQ(dashed.status, 0) << dashed.err;
}

TEST_F(ToolsTest, CreateAndExtractShareTheNameRule) {
    Write("\\lead", "x");
    Write("dot..", "y");
    struct Case {
        const char* arguments;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"create n.dat '\\lead'", 1, "'\\lead' is not a plain file name"},
        {"create n.dat 'dir\\name'", 1, "could never be found"},
        {"create n.dat dot..", 0, ""},  // dots inside a name are fine
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Run("vorn-pack", c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    // What create accepts, extract writes back; two NAMEs that find one entry write it once.
    ASSERT_EQ(mkdir(Path("back").c_str(), 0755), 0);
    const ToolRun back = Run("vorn-pack", "extract n.dat dot.. DOT.. -C back");
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Read(Path("back/dot..")), "y");
}

TEST_F(ToolsTest, ExtractNeverWritesThroughALinkNorOverwritesWithoutForce) {
    // DIR/existing is a link to a file outside DIR, as an archive's author would arrange.
    ASSERT_EQ(mkdir((root_ + "/outside").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("target").c_str(), 0755), 0);
    Write("../outside/pwned", "untouched");
    ASSERT_EQ(symlink("../../outside/pwned", Path("target/existing").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/absent", Path("target/dangling").c_str()), 0);
    Write("target/plain", "old");
    WriteRawArchive("ex.dat", {"existing", "dangling", "plain", "fresh"});

    struct Case {
        const char* arguments;
        int status;
        const char* err;
    };
    const Case refusals[] = {
        {"extract ex.dat -C target", 1, "target/existing: is a symbolic link; nothing was extracted"},
        {"extract ex.dat dangling -C target", 1, "target/dangling: is a symbolic link"},
        {"extract ex.dat plain -C target", 1, "target/plain: already exists; nothing was extracted"},
        {"extract ex.dat -C target -C elsewhere", 1, "-C given twice ('target', then 'elsewhere')"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Run("vorn-pack", c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(Path("target/fresh"))) << "a refusal writes nothing";
        EXPECT_EQ(Read(Path("target/plain")), "old");
    }
    EXPECT_FALSE(Exists(Path("elsewhere")));

    // --force replaces the links themselves and overwrites the plain file.
    const ToolRun forced = Run("vorn-pack", "extract ex.dat -C target --force");
    EXPECT_EQ(forced.status, 0) << forced.err;
    struct stat info;
    ASSERT_EQ(lstat(Path("target/existing").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(Read(Path("target/existing")), "A");
    EXPECT_EQ(Read(Path("target/dangling")), "B");
    EXPECT_EQ(Read(Path("target/plain")), "C");
    EXPECT_EQ(Read(Path("target/fresh")), "D");
    // Nothing was written outside the target folder.
    EXPECT_EQ(Read(root_ + "/outside/pwned"), "untouched");
    EXPECT_FALSE(Exists(root_ + "/outside/absent"));
    EXPECT_EQ(std::system(("test \"$(ls '" + root_ + "/outside')\" = pwned").c_str()), 0);
}

TEST_F(ToolsTest, ListShowsNamesEscapedAndAlignedByCharacters) {
    // A name with an escape sequence and a newline, and a two-character UTF-8 name of 4 bytes.
    WriteRawArchive("names.dat", {"\x1b[2Jclear\nme", "\xc3\x84\xc3\x96", "plain"});
    const ToolRun run = Run("vorn-pack", "list names.dat");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    // The widest shown name has 16 characters; each size ends in column 16 + 1 + 10.
    const std::string size = " " + std::string(9, ' ') + "1\n";
    EXPECT_EQ(run.out, "\\x1B[2Jclear\\nme" + size + "\xc3\x84\xc3\x96" + std::string(14, ' ') + size + "plain" +
                           std::string(11, ' ') + size);
}

TEST_F(ToolsTest, EscapingAndWidthOfNames) {
    struct Case {
        const char* text;
        const char* shown;
        size_t width;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt", 9},
        {"tab\there", "tab\\there", 9},
        {"back\\slash", "back\\\\slash", 11},
        {"\x7f\x01", "\\x7F\\x01", 8},
        {"\xc3\xa4rger", "\xc3\xa4rger", 5},
        {"\xe2\x82\xac", "\xe2\x82\xac", 1},
    };
    for (const Case& c : cases) {
        char shown[64];
        Tool_EscapeText(c.text, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown) << c.text;
        EXPECT_EQ(Tool_TextWidth(shown), c.width) << c.text;
    }
    char small[4];
    Tool_EscapeText("ab\ncd", small, sizeof small);  // an escape is never cut in half
    EXPECT_STREQ(small, "ab");
}

// Every tool writes NAME.part and renames it when whole: a write that fails (a full disk, here
// a file-size limit) leaves the file that stood there as it was, and no part file. A device,
// a pipe or a link where the file would go is refused before anything is opened, and an input
// that is a pipe is refused, not waited on.
TEST_F(ToolsTest, ToolsWriteWholeFilesOrLeaveWhatStoodThere) {
    Write("big.bin", std::string(100000, 'b'));
    // dash counts the limit in 512-byte blocks; SIGXFSZ ignored, the write fails with EFBIG.
    const std::string full = "trap '' XFSZ; ulimit -f 4;";
    const struct {
        const char* tool;
        std::string arguments;
        const char* target;
    } writes[] = {
        {"vorn-pack", "create out.dat big.bin", "out.dat"},
        {"vorn-gen-music", "out.xm", "out.xm"},
        {"vorn-gen-pictures", "out.dil", "out.dil"},
        {"vorn-gen-scenes", ".", "seam.dil"},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.tool);
        Write(w.target, "what stood here");
        const ToolRun run = Run(w.tool, w.arguments, full);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("cannot write '"), std::string::npos) << run.err;
        EXPECT_EQ(Read(Path(w.target)), "what stood here");
        EXPECT_EQ(std::system(("ls '" + dir_ + "' | grep -q part").c_str()), 256) << "no part file is left";
        const ToolRun again = Run(w.tool, w.arguments);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_NE(Read(Path(w.target)), "what stood here") << "replaced once whole";
    }
    // vorn-pack extract: an entry cut short (new, or over a file with --force) is not left.
    ASSERT_EQ(Run("vorn-pack", "create big.dat big.bin").status, 0);
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    Write("out/big.bin", "what stood here");
    const ToolRun forced = Run("vorn-pack", "extract big.dat -C out --force", full);
    EXPECT_EQ(forced.status, 1) << forced.err;
    EXPECT_EQ(Read(Path("out/big.bin")), "what stood here");
    std::remove(Path("out/big.bin").c_str());
    const ToolRun fresh = Run("vorn-pack", "extract big.dat -C out", full);
    EXPECT_EQ(fresh.status, 1) << fresh.err;
    EXPECT_FALSE(Exists(Path("out/big.bin"))) << "a cut-short entry is not left under its name";
    EXPECT_EQ(std::system(("ls '" + dir_ + "/out' | grep -q part").c_str()), 256) << "no part file is left";

    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink((root_ + "/outside").c_str(), Path("link.xm").c_str()), 0);
    const struct {
        const char* tool;
        std::string arguments;
        const char* said;
    } refused[] = {
        {"vorn-gen-music", "pipe", "'pipe' is a device or a pipe, not a plain file"},
        {"vorn-gen-music", "link.xm", "'link.xm' is a symbolic link, not a plain file"},
        {"vorn-pack", "create pipe big.bin", "'pipe' is a device or a pipe"},
        {"vorn-pack", "create out.dat pipe", "pipe: not a regular file"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.arguments);
        const ToolRun run = Run(r.tool, r.arguments, "timeout 20");  // a tool waiting on the pipe is the fault
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
    }
    struct stat info;
    EXPECT_TRUE(lstat(Path("pipe").c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the pipe is still there";
    EXPECT_FALSE(Exists(root_ + "/outside")) << "nothing written through the link";
    EXPECT_EQ(std::system(("ls '" + dir_ + "' | grep -q part").c_str()), 256) << "no part file is left";
}

TEST_F(ToolsTest, SizesAndPreviewFoldersAreCheckedBeforeAnythingIsWritten) {
    uint8_t palette[768] = {};
    const uint8_t index = 0;
    ASSERT_TRUE(Png_WriteIndexed(Path("p.png").c_str(), 1, 1, &index, palette));
    Write("lut.raw", std::string(16384, '\0'));
    struct Case {
        const char* tool;
        const char* arguments;
        const char* err;
        const char* unwritten;
    };
    const Case cases[] = {
        {"vorn-image", "build o.dil --palette p.png lut=lut.raw:0x64", "the size '0x64' is invalid", "o.dil"},
        {"vorn-image", "build o.dil --palette p.png lut=lut.raw:64", "the size '64' is invalid", "o.dil"},
        {"vorn-image", "build o.dil --palette p.png lut=lut.raw:70000x1", "the size '70000x1' is invalid", "o.dil"},
        {"vorn-gen-pictures", "out.dil --preview /missing", "'/missing' is not an existing folder", "out.dil"},
        {"vorn-gen-pictures", "out.dil --preview lut.raw", "'lut.raw' is not an existing folder", "out.dil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const ToolRun run = Run(c.tool, c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(Path(c.unwritten)));
    }
    const ToolRun good = Run("vorn-image", "build o.dil --palette p.png lut=lut.raw:256x64");
    EXPECT_EQ(good.status, 0) << good.err;
}

}  // namespace
