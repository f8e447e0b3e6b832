// The program against archives that are damaged or lack a file, and the ways a run ends: a
// clear message, the exit status (1 for every failure, 0 for every ending), never a crash, a
// hang or stray files. Each case runs the built program in a folder of its own.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "music_fixture.h"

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

// How one run of the program is made.
struct Options {
    std::vector<std::string> args = {"-nosound", "-frames", "3"};
    std::vector<std::pair<const char*, const char*>> env;  // on top of the dummy drivers
    int signal = 0;                                         // sent signalAfter seconds after the program
    double signalAfter = 0;                                 // has set up its handler for it
    std::string signalOnceSaid;                             // and, when not empty, has printed this
    double deadline = 30;                                   // then the run counts as hung
    std::string input;                                      // standard input, when not empty
};

class DamagedData : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-damaged-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        files = DemoFiles();
        // A copy of the program in a folder of its own, so that the archive beside the build's
        // program is not found when a case means to have none.
        program = dir + "/bin/vorn";
        ASSERT_EQ(std::system(("mkdir '" + dir + "/bin' && cp " VORN_BINARY_DIR "/vorn '" + program + "'").c_str()), 0);
    }
    void TearDown() override {
        if (!dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        }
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
    void WriteSparseArchive(uint32_t count) {
        const std::string path = dir + "/ek-vorn.dat";
        std::vector<uint8_t> header(ARCHIVE_HEADER_SIZE);
        Archive_WriteHeader(header.data(), count);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), header.size());
        ASSERT_EQ(truncate(path.c_str(), off_t(ARCHIVE_HEADER_SIZE) + off_t(count) * ARCHIVE_ENTRY_SIZE), 0);
    }
    // What the folder holds besides the archive and the program's output.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != ".." && name != "out.txt" && name != "ek-vorn.dat" && name != "bin")
                    names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }
    // Whether the process has a handler for the signal (a signal before that is no test of it).
    static bool Catches(pid_t pid, int signal) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
        return false;
    }
    // Runs vorn headless in the folder; its output is kept in `output`, its time in `seconds`.
    // The status, or -1 for a crash, -2 for a run killed at the deadline.
    int Run(const Options& o = Options()) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0 || !std::freopen("out.txt", "w", stdout) || dup2(1, 2) < 0) _exit(127);
            if (!o.input.empty() && !std::freopen(o.input.c_str(), "r", stdin)) _exit(127);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            for (const auto& e : o.env) setenv(e.first, e.second, 1);
            std::vector<char*> argv = {const_cast<char*>("vorn")};
            for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        bool signalled = o.signal == 0, hung = false;
        double handlerAt = -1;  // when the program was first seen catching the signal
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!signalled && handlerAt < 0 && Catches(pid, o.signal) && Said(o.signalOnceSaid)) handlerAt = seconds;
            if (!signalled && handlerAt >= 0 && seconds >= handlerAt + o.signalAfter) {
                kill(pid, o.signal);
                signalled = true;
                signalledAt = seconds;
            }
            if (seconds > o.deadline && !hung) {
                kill(pid, SIGKILL);
                hung = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ifstream in(dir + "/out.txt");
        output.assign(std::istreambuf_iterator<char>(in), {});
        if (hung) return -2;
        if (!WIFEXITED(status)) return -1;  // a signal: a crash
        return WEXITSTATUS(status);
    }
    // Whether the running program's output holds the text yet (its messages are flushed).
    bool Said(const std::string& text) const {
        if (text.empty()) return true;
        std::ifstream in(dir + "/out.txt");
        return std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos;
    }
    std::string dir, program, output;
    double seconds = 0, signalledAt = 0;
    std::vector<File> files;
};

TEST_F(DamagedData, TheDemoArchiveRunsAsItIs) {
    WriteArchive();
    EXPECT_EQ(Run(), 0) << output;
    EXPECT_EQ(output.find("demo_start"), std::string::npos) << "its script starts the demo: " << output;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(DamagedData, TheArchiveBesideTheProgramServesWhenTheWorkingFolderHasNone) {
    WriteArchive();
    ASSERT_EQ(std::rename((dir + "/ek-vorn.dat").c_str(), (dir + "/bin/ek-vorn.dat").c_str()), 0);
    EXPECT_EQ(Run(), 0) << output;
    // One in the working folder that cannot serve is reported, not passed over.
    std::ofstream(dir + "/ek-vorn.dat") << "not an archive";
    EXPECT_EQ(Run(), 1) << output;
    EXPECT_EQ(output.rfind("failed to mount datafile 'ek-vorn.dat'!\nek-vorn.dat in the working folder (" + dir +
                               ") is damaged: ",
                           0),
              0u)
        << output;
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
        EXPECT_EQ(Run(), 1) << c.what << ": " << output;
        EXPECT_NE(output.find("muck.dil"), std::string::npos) << c.what << ": " << output;
        EXPECT_NE(output.find("Failed to initialise effect system\n"), std::string::npos) << c.what << ": " << output;
    }
    Drop("muck.dil");
    WriteArchive();
    EXPECT_EQ(Run(), 1) << output;
    EXPECT_NE(output.find("Failed to initialise effect system\n"), std::string::npos) << output;
}

// The scene effects' files fail the same way, each named in the message.
TEST_F(DamagedData, DamagedScenePicturesFailTheEffectSystemCleanly) {
    const std::vector<File> demo = files;
    for (const char* name : {"seam.dil", "bore.dil", "roll.dil", "facet.dil"}) {
        for (int cut = 0; cut < 2; ++cut) {
            SCOPED_TRACE(std::string(name) + (cut ? " cut short" : " missing"));
            files = demo;
            if (cut) {
                File* file = Find(name);
                ASSERT_NE(file, nullptr);
                file->bytes.resize(file->bytes.size() / 2);
            } else {
                Drop(name);
            }
            WriteArchive();
            EXPECT_EQ(Run(), 1) << output;
            EXPECT_NE(output.find(std::string("image: 'data/") + name + (cut ? "' is damaged" : "' is not in the archive")),
                      std::string::npos) << output;
            EXPECT_NE(output.find("Failed to initialise effect system\n"), std::string::npos) << output;
        }
    }
    files = demo;
}

TEST_F(DamagedData, MissingModuleFailsTheModuleSystem) {
    Drop("drones.xm");
    WriteArchive();
    EXPECT_EQ(Run(), 1) << output;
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
    // The screen stays black: one line says why and how to end it.
    EXPECT_EQ(Count(output, "app: no \"demo_start\" ran, so nothing plays; Escape ends the run\n"), 1u) << output;
}

// "-console" with a file on standard input, which the reader takes far faster than the frames
// run it: the lines wait, every one runs, in order. "demo_seek 3 0" (the end marker) ends the run.
TEST_F(DamagedData, EveryLineFromStandardInputRunsInOrder) {
    WriteArchive();
    const int kLines = 100000;
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "echo line " + std::to_string(i) + "\n";
    // Too long by one byte: refused whole. Read in 1023-byte pieces, its tail would run.
    text += std::string(1020, ' ') + "echo TAIL\n";
    text += "echo after\r\necho \x1b[2J\x07" "bell\n";
    text += "demo_seek 3 0\n";
    const std::string input = dir + "/input.txt";
    std::ofstream(input, std::ios::binary) << text;
    Options o;
    o.args = {"-nosound", "-console"};
    o.input = input;
    o.deadline = 60;
    ASSERT_EQ(Run(o), 0) << output.substr(0, 2000);
    std::istringstream lines(output);
    int next = 0;
    std::vector<std::string> others;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("line ", 0) == 0) {
            ASSERT_EQ(line, "line " + std::to_string(next)) << "lost or out of order";
            ++next;
        } else {
            others.push_back(line);
        }
    }
    EXPECT_EQ(next, kLines);
    const std::vector<std::string> wanted = {
        "console: line 100001 from standard input is 1029 bytes, more than 1023; none of it runs",
        "after",
        "\\x1b[2J\\x07bell",  // escaped: the terminal is neither cleared nor rung
    };
    EXPECT_EQ(others, wanted) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
}

// The timeline's commands with the music playing on a device that holds what it was handed.
TEST_F(DamagedData, TimelineCommandsSayWhatTheyCannotDo) {
    WriteArchive();
    const std::string input = dir + "/input.txt";
    std::ofstream(input, std::ios::binary) << "wait 0.5\n"
                                              "demo_seek 1 0\n"
                                              "demo_pause 1\n"
                                              "demo_pause 1\n"
                                              "demo_step\n"
                                              "demo_step\n"
                                              "demo_pause 0\n"
                                              "demo_loop 1 0 1 0\n"
                                              "demo_loop 0 1000 1 0\n"
                                              "demo_loop 1 0 99 0\n"
                                              "wait 0.5\n"
                                              "demo_seek 3 0\n";
    Options o;
    o.args = {"-nosound", "-console"};
    o.input = input;
    ASSERT_EQ(Run(o), 0) << output;
    // Right after a jump the position heard is not known: said so, not "order 65535 row 65535".
    // A pause asked for twice is said once; steps taken before the jump is heard count from
    // where it went. A loop that ends where it starts, or at a place the music lacks, is refused
    // at once, with one message.
    EXPECT_EQ(output,
              "demo: paused; the position is not known yet (a jump not heard yet)\n"
              "demo: at order 1 row 1\n"
              "demo: at order 1 row 2\n"
              "demo: playing\n"
              "demo: a loop ends after it starts\n"
              "demo: the music has no order 0 row 1000; no loop\n"
              "demo: the music has no order 99 row 0; no loop\n");
}

TEST_F(DamagedData, ExitStatusSaysWhetherTheRunFailedOrEnded) {
    std::vector<std::string> manyGroups = {"-nosound", "-frames", "3"};
    for (int i = 0; i < 1000; ++i) manyGroups.insert(manyGroups.end(), {"-effect_setFirst", "Muck"});
    struct Case {
        const char* what;
        std::function<void()> prepare;     // changes the demo's files before they are packed
        Options options;
        int status;
        const char* printed;               // a line the output holds
        const char* notPrinted;            // and one it must not
    };
    Options noVideo, noAudio, endMarker, songEnd, groups, spawning, help, shortHelp, oneDashHelp, version, rawBytes;
    // A folder name with a byte that a terminal takes for a control (0x9B is CSI) and an
    // invalid UTF-8 byte: both are shown escaped, never raw.
    rawBytes.args = {"-nosound", "-data", "no-such-\x9b" "2J-\xff"};
    help.args = {"--help"};
    shortHelp.args = {"-nosound", "-h"};
    oneDashHelp.args = {"-help"};
    version.args = {"--version"};
    noVideo.env = {{"SDL_VIDEODRIVER", "vorn-no-such-driver"}};
    noAudio.args = {"-frames", "3"};
    noAudio.env = {{"SDL_AUDIODRIVER", "vorn-no-such-driver"}};
    endMarker.args = {"-nosound", "+effect_setFirst", "demo_end"};
    songEnd.args = {"-nosound", "-demo_setEndTime", "99", "0"};  // no -frames: only the song can end it
    groups.args = manyGroups;
    spawning.args = {"-nosound", "-frames", "140", "+set", "muck_particleSpawnCount", "inf",
                     "+set", "muck_minLife", " -nan"};
    const Case cases[] = {
        {"no archive", nullptr, {}, 1, "failed to mount datafile 'ek-vorn.dat'!\nno such file in the working folder (",
         nullptr},
        {"a sparse archive of 50 million entries", [&] { WriteSparseArchive(50000000); }, {}, 1,
         "is damaged: directory of 50000000 entries is more than the 65536", nullptr},
        // Opening a FIFO would wait for a writer for good.
        {"the archive a FIFO with no writer", [&] { ASSERT_EQ(mkfifo((dir + "/ek-vorn.dat").c_str(), 0600), 0); }, {},
         1, "'!\nek-vorn.dat in the working folder (/tmp/vorn-damaged-", nullptr},
        {"the archive a FIFO, its reason", [&] { ASSERT_EQ(mkfifo((dir + "/ek-vorn.dat").c_str(), 0600), 0); }, {},
         1, "): not a regular file\n", "is damaged"},
        {"--help without an archive", nullptr, help, 0, "usage: vorn [options]", "failed"},
        {"-h", nullptr, shortHelp, 0, "\n  -capture PATH  ", "Failed"},
        {"-help", nullptr, oneDashHelp, 0, "\n  F12  ", "Failed"},
        {"--version", nullptr, version, 0, "vorn " VORN_PROJECT_VERSION " (commit ", "Failed"},
        {"no module", [&] { Drop("drones.xm"); }, {}, 1, "Failed to initialise module system\n", nullptr},
        {"no pictures", [&] { Drop("muck.dil"); }, {}, 1, "Failed to initialise effect system\n", nullptr},
        {"no video", nullptr, noVideo, 1, "Failed to initialise video system\n", nullptr},
        {"no audio device", nullptr, noAudio, 1, nullptr, nullptr},
        {"bytes of a path that would steer the terminal", nullptr, rawBytes, 1,
         "the data folder 'no-such-\\x9B2J-\\xFF' cannot be used", "\x9b"},
        {"-frames 3", nullptr, {}, 0, nullptr, "Failed"},
        {"the end marker", nullptr, endMarker, 0, nullptr, "Failed"},
        // A song of less than a second, whose end comes long before the end marker's position.
        {"the song's end", [&] { Find("drones.xm")->bytes = FixtureBytes(); }, songEnd, 0, nullptr, "Failed"},
        {"1000 command-line groups", nullptr, groups, 0, "cmd: no room in the command buffer for '-effect_setFirst'",
         "unknown command"},
        {"particles born dead", nullptr, spawning, 0, nullptr, "Failed"},
    };
    const std::vector<File> demo = files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files = demo;
        std::remove((dir + "/ek-vorn.dat").c_str());
        if (c.prepare) c.prepare();
        if (std::string(c.what) != "no archive" && c.options.args != help.args && access((dir + "/ek-vorn.dat").c_str(), F_OK) != 0) WriteArchive();
        EXPECT_EQ(Run(c.options), c.status) << output;  // a run that hangs is killed at the deadline
        if (c.printed) {
            EXPECT_NE(output.find(c.printed), std::string::npos) << output;
        }
        if (c.notPrinted) {
            EXPECT_EQ(output.find(c.notPrinted), std::string::npos) << output;
        }
    }
}

TEST_F(DamagedData, SignalsEndARunAsEscapeDoes) {
    WriteArchive();
    struct Case {
        const char* what;
        int signal;
        double after;                  // seconds; the loading display lasts about one
        std::vector<std::string> args;
    };
    const std::vector<std::string> bornDead = {"-nosound", "+set", "muck_particleSpawnCount", "inf",
                                               "+set", "muck_minLife", " -nan"};
    const Case cases[] = {
        {"SIGINT while loading", SIGINT, 0.2, {"-nosound"}},
        {"SIGTERM while loading", SIGTERM, 0.2, {"-nosound"}},
        {"SIGINT in the frame loop", SIGINT, 2.0, {"-nosound"}},
        {"SIGTERM in the frame loop", SIGTERM, 2.0, {"-nosound"}},
        {"SIGHUP in the frame loop", SIGHUP, 2.0, {"-nosound"}},
        {"SIGTERM in the frame loop while particles are born dead", SIGTERM, 2.0, bornDead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const bool loading = what.find("while loading") != std::string::npos;
        Options o;
        o.args = c.args;  // no -frames: the demo would play for minutes
        o.signal = c.signal;
        o.signalAfter = c.after;
        if (!loading) {
            // The frame loop's first frame says so, however long a slow machine takes to load.
            o.args.insert(o.args.end(), {"-echo", "frames-begin"});
            o.signalOnceSaid = "frames-begin\n";
        }
        // Ended cleanly by the signal, and reported as cut short: left running, the demo would
        // play for minutes, past the deadline that counts the run as hung.
        EXPECT_EQ(Run(o), 128 + c.signal) << output;
        EXPECT_EQ(output.find("Failed"), std::string::npos) << output;
        // The phase the signal found is the one the case is about, not a guess from the delay.
        const std::string phase = loading ? "while loading" : "in the frame loop";
        const std::string name = what.substr(0, what.find(' '));
        EXPECT_NE(output.find("app: " + name + " ended the run " + phase + "\n"), std::string::npos) << output;
    }
}

TEST_F(DamagedData, CaptureWithAMissingOrDamagedArchiveLeavesNothingBehind) {
    for (const char* path : {"capture", "capture.mp4"}) {
        for (bool sparse : {false, true}) {
            SCOPED_TRACE(std::string(path) + (sparse ? ", damaged" : ", missing"));
            std::remove((dir + "/ek-vorn.dat").c_str());
            if (sparse) WriteSparseArchive(50000000);
            Options o;
            o.args = {"-capture", path};
            EXPECT_EQ(Run(o), 1) << output;
            EXPECT_EQ(output.rfind("failed to mount datafile 'ek-vorn.dat'", 0), 0u) << output;
            EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        }
    }
}

TEST_F(DamagedData, ACaptureWhoseDemoNeverStartsStopsWithAReason) {
    // The script is too long for the command buffer, so "demo_start" never runs.
    Find("demo.cfg")->bytes = std::vector<uint8_t>(9000, '#');
    WriteArchive();
    Options o;
    o.args = {"-capture", "capture"};
    o.deadline = 120;
    EXPECT_EQ(Run(o), 1) << output;
    EXPECT_NE(output.find("cmd: 'data/demo.cfg' is 9000 bytes, more than the 8190 the command buffer holds; "
                          "none of it runs\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("capture: the demo did not start within 60 s of film (no \"demo_start\" ran)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(Count(output, "app: no \"demo_start\" ran, so nothing plays; the capture stops after 60 s of film\n"), 1u)
        << output;
}

}  // namespace
