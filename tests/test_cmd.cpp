// Commands: the tokenizer, the registry, the command buffer with its waits, the command line
// and the start-up script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "tests/temp_dir.h"

namespace {
using Args = std::vector<std::string>;

struct Call {
    int frame;
    Args args;
};
std::vector<Call> s_calls;
int s_frame;

void RecordHandler() {
    Args args;
    for (int32_t i = 0; i < Cmd_ArgCount(); ++i) args.push_back(Cmd_Arg(i));
    s_calls.push_back({s_frame, args});
}

void OtherHandler() { s_calls.push_back({s_frame, {"<other>"}}); }

class CmdTest : public testing::Test {
protected:
    void SetUp() override {
        s_calls.clear();
        s_frame = 0;
        Cmd_Init();
        Cmd_Register("rec", "<args>", "records its arguments", RecordHandler);
    }
    void TearDown() override { Cmd_Shutdown(); }

    // Runs a line and returns what it printed.
    static std::string Execute(const std::string& line) {
        testing::internal::CaptureStdout();
        Cmd_Execute(line.c_str());
        return testing::internal::GetCapturedStdout();
    }

    // Frames 1..count with the given dt each; returns what they printed.
    static std::string RunFrames(int count, float dt) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < count; ++i) {
            ++s_frame;
            CmdBuf_Update(dt);
        }
        return testing::internal::GetCapturedStdout();
    }

    static std::vector<int> FramesOfCalls() {
        std::vector<int> frames;
        for (const Call& c : s_calls) frames.push_back(c.frame);
        return frames;
    }
};

TEST_F(CmdTest, TokenizerSplitsLinesIntoArguments) {
    struct Case {
        std::string line;
        bool runs;
        Args args;
    };
    const Case cases[] = {
        {"rec a b", true, {"rec", "a", "b"}},
        {"   rec   a    b   ", true, {"rec", "a", "b"}},
        {"rec a\tb", true, {"rec", "a\tb"}},                 // only spaces separate
        {"rec \"1.5\"", true, {"rec", "1.5"}},
        {"\"rec\" x", true, {"rec", "x"}},                   // a quoted command name runs too
        {"rec \"a b\" c", true, {"rec", "a b", "c"}},
        {"rec \"a\"b", true, {"rec", "a", "b"}},             // after a closing quote: a new argument
        {"rec \"a\"\"b\"", true, {"rec", "a", "b"}},
        {"rec a\"b\"", true, {"rec", "a\"b\""}},             // a quote inside a word is plain
        {"rec \"open to the end", true, {"rec", "open to the end"}},
        {"rec \"\" x", true, {"rec", "", "x"}},
        {"rec \"\"", true, {"rec", ""}},
        {"rec a # comment \"x\"", true, {"rec", "a"}},
        {"rec a #", true, {"rec", "a"}},
        {"rec a#comment", true, {"rec", "a"}},               // characters before '#' still count
        {"rec#x", true, {"rec"}},
        {"rec \"a#b\" c", true, {"rec", "a"}},               // '#' ends even a quoted argument
        {"rec \"#\" c", true, {"rec"}},
        {"", false, {}},
        {"     ", false, {}},
        {"# rec a", false, {}},
        {"   #rec", false, {}},
        {"\"\" rec", false, {}},                             // empty quoted first argument
        {"\"\"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("line '" + c.line + "'");
        s_calls.clear();
        EXPECT_EQ(Execute(c.line), "");
        if (c.runs) {
            ASSERT_EQ(s_calls.size(), 1u);
            EXPECT_EQ(s_calls[0].args, c.args);
            EXPECT_EQ(Cmd_ArgCount(), int32_t(c.args.size()));
        } else {
            EXPECT_TRUE(s_calls.empty());
        }
    }
}

TEST_F(CmdTest, ArgumentsOutOfRangeAreEmptyAndNumbersAreLeadingNumbers) {
    Execute("rec 2.5x \"  -1e2\" 0x10 abc inf");
    EXPECT_STREQ(Cmd_Arg(-1), "");
    EXPECT_STREQ(Cmd_Arg(6), "");
    EXPECT_STREQ(Cmd_Arg(5000), "");
    EXPECT_STREQ(Cmd_Arg(5), "inf");
    EXPECT_FLOAT_EQ(Cmd_ArgNumber(1), 2.5f);
    EXPECT_FLOAT_EQ(Cmd_ArgNumber(2), -100.0f);
    EXPECT_FLOAT_EQ(Cmd_ArgNumber(3), 16.0f);
    EXPECT_EQ(Cmd_ArgNumber(4), 0.0f);
    EXPECT_TRUE(std::isinf(Cmd_ArgNumber(5)));
    EXPECT_EQ(Cmd_ArgNumber(9), 0.0f);
    EXPECT_FLOAT_EQ(Cmd_TextToNumber("0.5f"), 0.5f);
    EXPECT_FLOAT_EQ(Cmd_TextToNumber("1e3"), 1000.0f);
}

TEST_F(CmdTest, LinesOf383CharactersOrMoreAreRefused) {
    std::string line382 = "rec " + std::string(378, 'a');
    ASSERT_EQ(line382.size(), 382u);
    EXPECT_EQ(Execute(line382), "");
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].args[1].size(), 378u);

    // The fullest argument buffer: 382 one-character words.
    std::string words = "rec";
    while (words.size() + 2 <= 382) words += " x";
    s_calls.clear();
    EXPECT_EQ(Execute(words), "");
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].args.size(), 190u);

    s_calls.clear();
    EXPECT_EQ(Execute(line382 + "a"), "cmd: command string is too long\n");
    EXPECT_EQ(Execute(std::string(5000, ' ')), "cmd: command string is too long\n");
    EXPECT_TRUE(s_calls.empty());
    EXPECT_EQ(Cmd_ArgCount(), 0);
}

TEST_F(CmdTest, UnknownCommandIsNamedUnchanged) {
    EXPECT_EQ(Execute("nope a b"), "cmd: unknown command 'nope'\n");
    EXPECT_EQ(Execute("x%sy%d"), "cmd: unknown command 'x%sy%d'\n");
    EXPECT_EQ(Execute("REC a"), "cmd: unknown command 'REC'\n");  // names match exactly
    EXPECT_EQ(Execute("rec\ta"), "cmd: unknown command 'rec\ta'\n");
}

TEST_F(CmdTest, RegistryKeepsNameOrderAndFindsExactNames) {
    CommandHandler h = OtherHandler;
    for (const char* name : {"set", "effect_setTime", "demo_start", "effect_setFirst",
                             "demo_setEndTime", "Wait", "WAITFRAME", "a", "_z"}) {
        Cmd_Register(name, nullptr, nullptr, h);
    }
    std::vector<std::string> order;
    for (const char* n = Cmd_FirstName(); n; n = Cmd_NextName(n)) order.push_back(n);
    // '_' (0x5F) sorts before 'a' (0x61) once letters are folded; equal names keep their order.
    const std::vector<std::string> expected = {
        "_z",  "a",    "demo_setEndTime", "demo_start", "effect_setFirst", "effect_setTime",
        "rec", "set",  "wait",            "Wait",       "waitframe",       "WAITFRAME"};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(Cmd_Exists("Wait"));
    EXPECT_TRUE(Cmd_Exists("wait"));
    EXPECT_FALSE(Cmd_Exists("WAIT"));
    EXPECT_EQ(Cmd_NextName("nope"), nullptr);

    // A second registration of an exact name is refused; the first handler stays.
    testing::internal::CaptureStdout();
    Cmd_Register("rec", nullptr, nullptr, OtherHandler);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cmd: command rec already exists\n");
    Execute("rec 1");
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].args, (Args{"rec", "1"}));
    Execute("Wait");
    EXPECT_EQ(s_calls.back().args, Args{"<other>"});
}

TEST_F(CmdTest, InitShutdownInitStartsAgainFromTheBuiltInCommands) {
    CmdBuf_Append("rec pending\n");
    Cmd_Shutdown();
    EXPECT_EQ(Cmd_FirstName(), nullptr);
    EXPECT_FALSE(Cmd_Exists("wait"));
    CmdBuf_Append("rec dropped");  // no storage: ignored
    CmdBuf_Execute();
    Cmd_Init();
    EXPECT_STREQ(Cmd_FirstName(), "wait");
    EXPECT_STREQ(Cmd_NextName("wait"), "waitframe");
    EXPECT_EQ(Cmd_NextName("waitframe"), nullptr);
    Cmd_Register("rec", nullptr, nullptr, RecordHandler);
    CmdBuf_Execute();
    EXPECT_TRUE(s_calls.empty());  // the old buffer is gone
}

TEST_F(CmdTest, BufferRunsEveryLineBreakStyleAndSkipsEmptyLines) {
    CmdBuf_Append("rec 1\r\n\r\n   \nrec 2\rrec 3\n\n# rec no\nrec 4");
    testing::internal::CaptureStdout();
    CmdBuf_Execute();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(s_calls.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s_calls[size_t(i)].args[1], std::to_string(i + 1));
    s_calls.clear();
    CmdBuf_Execute();  // the buffer is empty now
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(CmdTest, BufferedErrorsDoNotStopTheFollowingLines) {
    CmdBuf_Append(("nope\n" + std::string(400, 'x') + "\nrec after").c_str());
    testing::internal::CaptureStdout();
    CmdBuf_Execute();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: unknown command 'nope'\ncmd: command string is too long\n");
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].args, (Args{"rec", "after"}));
}

TEST_F(CmdTest, AppendJoinsTextsAndDropsWhatDoesNotFit) {
    CmdBuf_Append("rec 1");
    CmdBuf_Append("2\nrec 3");  // no line break is added between texts
    // A text that would bring the used size to 8192 is dropped whole; the buffer keeps its lines.
    CmdBuf_Append(std::string(8192 - 13 - 1, 'x').c_str());
    CmdBuf_Execute();
    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0].args, (Args{"rec", "12"}));
    EXPECT_EQ(s_calls[1].args, (Args{"rec", "3"}));
}

TEST_F(CmdTest, ScriptOf8190CharactersRunsAndOf8191IsDroppedWhole) {
    std::string script;
    while (script.size() + 6 <= 8190) script += "rec x\n";
    script += std::string(8190 - script.size(), '\n');
    ASSERT_EQ(script.size(), 8190u);
    CmdBuf_Append(script.c_str());
    CmdBuf_Execute();
    EXPECT_EQ(s_calls.size(), 1365u);

    s_calls.clear();
    CmdBuf_Append((script + "\n").c_str());
    CmdBuf_Execute();
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(CmdTest, WaitsHoldTheRestOfTheBufferAcrossFrames) {
    struct Case {
        const char* script;
        bool fromScript;       // run once at start-up (frame 0), first frame dt 0
        float dt;              // of every later frame
        std::vector<int> frames;  // in which frame each "rec" line ran
    };
    const Case cases[] = {
        // From the buffer in frame 1: frames 2..5 bring 2 s to 1.5, 1, 0.5, 0; frame 6 runs.
        {"rec a\nwait 2\nrec b\nrec c", false, 0.5f, {1, 6, 6}},
        {"rec a\nwait 2\nrec b", true, 0.5f, {0, 6}},  // frame 1 subtracts its dt of 0
        {"rec a\nwaitframe\nrec b\nwaitframe\nwaitframe\nrec c", true, 0.5f, {0, 1, 3}},
        {"rec a\nwait 1.5\nwaitframe\nrec b", false, 1.0f, {1, 5}},  // the wait, then a frame
        {"wait 0\nrec a", false, 0.5f, {1}},            // 0 s holds nothing
        {"wait -1\nrec a", false, 0.5f, {1}},
        {"wait\nrec a", false, 0.5f, {1}},
        {"wait 1 2\nrec a", false, 0.5f, {1}},
        {"wait \"1\"\nrec a", false, 0.5f, {4}},
        {"wait 1#x\nrec a", false, 0.5f, {4}},          // the number before '#' counts
        {"wait 0.7\nrec a", false, 0.5f, {4}},          // 0.7, 0.2, -0.3: runs the frame after
        {"rec a\nwait 2", false, 0.5f, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TearDown();
        SetUp();
        CmdBuf_Append(c.script);
        if (c.fromScript) {
            CmdBuf_Execute();
            RunFrames(1, 0.0f);
        }
        RunFrames(10, c.dt);
        EXPECT_EQ(FramesOfCalls(), c.frames);
    }
}

TEST_F(CmdTest, CommandLineRunsPlusAtOnceAndBuffersMinus) {
    const char* argv[] = {"vorn",  "-nosound", "+rec", "a", "b", "-rec", "c", "d", "-scale",
                          "3",     "+nope",    "x",    "-rec", "e", "-1", "+rec", "+rec", "f"};
    CmdBuf_AddCommandLine(int(std::size(argv)), const_cast<char**>(argv));
    const std::vector<Args> atOnce = {{"rec", "a", "b"}, {"rec"}, {"rec", "f"}};
    ASSERT_EQ(s_calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s_calls[i].args, atOnce[i]);

    s_calls.clear();
    RunFrames(1, 0.0f);
    const std::vector<Args> buffered = {{"rec", "c", "d"}, {"rec", "e"}};  // stopped at "-1"
    ASSERT_EQ(s_calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(s_calls[i].args, buffered[i]);
}

TEST_F(CmdTest, CommandLineReportsUnknownPlusNamesButSkipsUnknownMinusOnes) {
    const char* argv[] = {"vorn", "-nosound", "-bogus", "1", "+bogus_cmd", "+set", "x", "1", "+"};
    testing::internal::CaptureStdout();
    CmdBuf_AddCommandLine(int(std::size(argv)), const_cast<char**>(argv));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: unknown command 'bogus_cmd'\ncmd: unknown command 'set'\n");
    RunFrames(1, 0.0f);
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(CmdTest, PlusEntryRunsOnlyWhenItsTextIsExactlyACommandName) {
    // The text after "+" is a name, not a line: it is never split or read for quotes and '#'.
    struct Case {
        std::vector<const char*> argv;
        const char* printed;
    };
    const Case cases[] = {
        {{"+rec a"}, "cmd: unknown command 'rec a'\n"},
        {{"+ rec"}, "cmd: unknown command ' rec'\n"},
        {{"+\"rec\""}, "cmd: unknown command '\"rec\"'\n"},
        {{"+rec#x", "y"}, "cmd: unknown command 'rec#x'\n"},
        {{"+", "rec", "x"}, ""},  // no name at all; the values after it are plain values
        {{"-rec a"}, ""},         // the same text with "-" is skipped, as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        s_calls.clear();
        std::vector<char*> argv = {const_cast<char*>("vorn")};
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        testing::internal::CaptureStdout();
        CmdBuf_AddCommandLine(int(argv.size()), argv.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        RunFrames(1, 0.0f);
        EXPECT_TRUE(s_calls.empty());
    }
}

TEST_F(CmdTest, CommandLineStartsOnItsOwnLineAfterBufferedText) {
    CmdBuf_Append("rec 1");
    const char* argv[] = {"vorn", "-rec", "2"};
    CmdBuf_AddCommandLine(3, const_cast<char**>(argv));
    CmdBuf_Execute();
    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0].args, (Args{"rec", "1"}));
    EXPECT_EQ(s_calls[1].args, (Args{"rec", "2"}));
}

TEST_F(CmdTest, PlusWaitHoldsScriptAndMinusLinesButPlusWaitframeDoesNot) {
    CmdBuf_Append("rec script\n");
    const char* argv[] = {"vorn", "+wait", "3", "-rec", "minus"};
    CmdBuf_AddCommandLine(5, const_cast<char**>(argv));
    RunFrames(3, 1.0f);  // 3 → 2 → 1 → 0
    EXPECT_TRUE(s_calls.empty());
    RunFrames(1, 1.0f);
    EXPECT_EQ(FramesOfCalls(), (std::vector<int>{4, 4}));

    s_calls.clear();
    s_frame = 0;
    CmdBuf_Append("rec script\n");
    const char* argv2[] = {"vorn", "+waitframe"};
    CmdBuf_AddCommandLine(2, const_cast<char**>(argv2));
    RunFrames(1, 0.5f);
    EXPECT_EQ(FramesOfCalls(), std::vector<int>{1});
}

TEST_F(CmdTest, WaitTakesEveryValueNotBelowZeroEvenNotANumber) {
    // Only a negative value is ignored. Not-a-number is not below 0: it replaces the pending
    // wait and, never being above 0, holds nothing.
    CmdBuf_Append("rec script\n");
    const char* argv[] = {"vorn", "+wait", "3", "+wait", "nan"};
    CmdBuf_AddCommandLine(int(std::size(argv)), const_cast<char**>(argv));
    RunFrames(1, 0.5f);
    EXPECT_EQ(FramesOfCalls(), std::vector<int>{1});
}

TEST_F(CmdTest, TooLongPlusGroupIsRefusedWithoutRunning) {
    std::string word377(377, 'w'), word378(378, 'w'), word379(379, 'w'), word5000(5000, 'w');
    struct Case {
        std::vector<const char*> argv;
        bool runs;
    };
    const Case cases[] = {
        {{"+rec", word377.c_str()}, true},              // "rec " + 377 = 381
        {{"+rec", word378.c_str()}, true},              // 382
        {{"+rec", word378.c_str(), "a"}, false},        // 384 with the space
        {{"+rec", "a", word378.c_str()}, false},
        {{"+rec", word5000.c_str()}, false},
        {{"+rec", word379.c_str()}, false},  // 383: too long for a line
    };
    for (const Case& c : cases) {
        s_calls.clear();
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        testing::internal::CaptureStdout();
        CmdBuf_AddCommandLine(int(argv.size()), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s_calls.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(out, c.runs ? "" : "cmd: command string is too long\n");
    }
}

TEST_F(CmdTest, MinusGroupsGoInWholeOrAreDroppedWithAMessage) {
    // 1000 groups of "rec Muck\n", 9 bytes each: 909 fit the buffer, the rest are dropped
    // whole, so no argument ever runs as a command of its own.
    std::vector<char*> argv = {const_cast<char*>("vorn")};
    for (int i = 0; i < 1000; ++i) {
        argv.push_back(const_cast<char*>("-rec"));
        argv.push_back(const_cast<char*>("Muck"));
    }
    testing::internal::CaptureStdout();
    CmdBuf_AddCommandLine(int(argv.size()), argv.data());
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string dropped = "cmd: no room in the command buffer for '-rec' and its arguments; dropped\n";
    std::string expected;
    for (int i = 909; i < 1000; ++i) expected += dropped;
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(RunFrames(1, 0.0f), "");
    ASSERT_EQ(s_calls.size(), 909u);
    for (const Call& c : s_calls) EXPECT_EQ(c.args, (Args{"rec", "Muck"}));

    // At the edge: a group of exactly the free space goes in, one byte more does not.
    struct Case {
        size_t pending;   // bytes already buffered, all line breaks
        bool fits;
    } cases[] = {{8178, true}, {8179, false}};  // 8190 minus its zero, the joining "\n" and "rec 12345\n"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pending);
        TearDown();
        SetUp();
        ASSERT_TRUE(CmdBuf_Append(std::string(c.pending, '\n').c_str()));
        const char* line[] = {"vorn", "-rec", "12345"};
        testing::internal::CaptureStdout();
        CmdBuf_AddCommandLine(3, const_cast<char**>(line));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.fits ? "" : dropped);
        RunFrames(1, 0.0f);
        EXPECT_EQ(s_calls.size(), c.fits ? 1u : 0u);
    }
}

// The start-up script comes from the mounted archive.
class CmdScriptTest : public CmdTest {
protected:
    void TearDown() override {
        Datafile_Unmount();
        if (!path_.empty()) std::remove(path_.c_str());
        CmdTest::TearDown();
    }
    void MountWith(const char* name, const char* script) { MountWith(name, std::string(script)); }
    void MountWith(const char* name, const std::string& script) {
        path_ = Temp_MakeFile("vorn-test-cmd");
        ASSERT_FALSE(path_.empty());
        ArchiveSource source = {name, script.data(), uint32_t(script.size())};
        char error[256];
        ASSERT_TRUE(Archive_WriteFile(path_.c_str(), &source, 1, error, sizeof error)) << error;
        ASSERT_TRUE(Datafile_TryMount(path_.c_str(), error, sizeof error)) << error;
    }
    std::string path_;
};

TEST_F(CmdScriptTest, StartupScriptRunsUntilItsFirstWait) {
    MountWith("demo.cfg", "# header\nrec 1\nwaitframe\nrec 2\n");
    CmdBuf_RunStartupScript();
    EXPECT_EQ(FramesOfCalls(), std::vector<int>{0});
    RunFrames(1, 0.0f);
    EXPECT_EQ(FramesOfCalls(), (std::vector<int>{0, 1}));
}

TEST_F(CmdScriptTest, ScriptThatCannotRunIsDroppedWholeWithALineNamingItsSize) {
    const std::string line = "rec x\n";
    std::string fits;
    while (fits.size() + line.size() <= 8190) fits += line;
    fits.resize(8190, '\n');
    std::string withZero = "rec 1\n";
    withZero += '\0';
    withZero += "rec 2\n";
    struct Case {
        std::string script;
        size_t runs;
        std::string printed;
    };
    const Case cases[] = {
        {fits, 1365, ""},
        {fits + "\n", 0,
         "cmd: 'data/demo.cfg' is 8191 bytes, more than the 8190 the command buffer holds; none of it runs\n"},
        {fits + fits, 0,
         "cmd: 'data/demo.cfg' is 16380 bytes, more than the 8190 the command buffer holds; none of it runs\n"},
        {withZero, 1, "cmd: 'data/demo.cfg' (13 bytes) has a zero byte at offset 6; only the text before it runs\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.size());
        TearDown();
        SetUp();
        MountWith("demo.cfg", c.script);
        testing::internal::CaptureStdout();
        CmdBuf_RunStartupScript();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(s_calls.size(), c.runs);
    }
}

TEST_F(CmdScriptTest, TheTextBeforeAZeroByteRunsAndNothingAfterIt) {
    std::string script = "rec 1\nwaitframe\nrec 2\n";
    script += '\0';
    script += "rec 3\n";
    MountWith("demo.cfg", script);
    testing::internal::CaptureStdout();
    CmdBuf_RunStartupScript();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("zero byte at offset 22"), std::string::npos);
    RunFrames(3, 0.0f);
    EXPECT_EQ(FramesOfCalls(), (std::vector<int>{0, 1}));  // its wait holds as in any script
}

TEST_F(CmdScriptTest, AHugeScriptIsRefusedByItsSizeUnread) {
    // A 2 GB entry in a sparse archive (the whole file below 2^31 bytes, where Windows's off_t
    // ends): all zero bytes, so a script read before its size was checked would be reported as
    // "a zero byte at offset 0", after taking 2 GB of memory.
    path_ = Temp_MakeFile("vorn-test-cmd");
    ASSERT_FALSE(path_.empty());
    const uint32_t size = 0x7FFF0000u;
    uint8_t head[ARCHIVE_HEADER_SIZE + ARCHIVE_ENTRY_SIZE] = {};
    Archive_WriteHeader(head, 1);
    Archive_WriteEntry(head + ARCHIVE_HEADER_SIZE, sizeof head, size, "demo.cfg");
    FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(head, 1, sizeof head, file), sizeof head);
    std::fclose(file);
    // The standard library's resize is 64-bit everywhere; off_t is 32 bits on Windows.
    std::error_code failed;
    std::filesystem::resize_file(path_, uintmax_t(sizeof head) + size, failed);
    ASSERT_FALSE(failed) << failed.message();
    char error[256];
    ASSERT_TRUE(Datafile_TryMount(path_.c_str(), error, sizeof error)) << error;
    testing::internal::CaptureStdout();
    CmdBuf_RunStartupScript();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: 'data/demo.cfg' is 2147418112 bytes, more than the 8190 the command buffer holds; none of it runs\n");
    RunFrames(1, 0.0f);
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(CmdScriptTest, ExecRunsTheFileInTheQueueWhoseLineRanItOnLinesOfTheirOwn) {
    MountWith("a.cfg", "rec from-file\n");
    Cmd_RegisterExec();
    // The script's last line, with no line break after it: the file's first line is whole.
    CmdBuf_Append("exec a.cfg");
    CmdBuf_Execute();
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].args, (Args{"rec", "from-file"}));

    // Typed while the script waits: the file runs now, not behind the script's wait.
    s_calls.clear();
    CmdBuf_Append("wait 5\nrec after-wait");
    CmdBuf_Execute();
    ASSERT_TRUE(CmdBuf_AppendLine("exec a.cfg"));
    RunFrames(1, 0.1f);
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].args, (Args{"rec", "from-file"}));

    // A name no lookup could find is said to be one, not looked for.
    EXPECT_EQ(Execute("exec sub/a.cfg"),
              "cmd: couldn't exec: name 'sub/a.cfg' could never be found: lookups take the part after its last '/' or "
              "'\\'\n");
}

TEST_F(CmdScriptTest, MissingStartupScriptIsReportedAndStartupGoesOn) {
    MountWith("other.cfg", "rec 1\n");
    CmdBuf_Append("rec pending");
    testing::internal::CaptureStdout();
    CmdBuf_RunStartupScript();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: couldn't read 'data/demo.cfg' from the archive\n");
    EXPECT_TRUE(s_calls.empty());
    RunFrames(1, 0.0f);
    EXPECT_EQ(s_calls.size(), 1u);  // the buffer still works
}

TEST(CmdCommittedData, DemoScriptStartsTheDemoAfterAFrame) {
    // The committed script: timeline settings, then waitframe, then demo_start.
    std::string path = std::string(VORN_SOURCE_DIR) + "/data/demo.cfg";
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string text;
    char chunk[256];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    EXPECT_LT(text.size(), 8191u);
    size_t waitframe = text.find("\nwaitframe\n");
    size_t start = text.find("\ndemo_start");
    ASSERT_NE(waitframe, std::string::npos);
    ASSERT_NE(start, std::string::npos);
    EXPECT_LT(waitframe, start);
    EXPECT_NE(text.find("\neffect_setTime Seam 0 0\n"), std::string::npos) << "the first scene at the top";
    EXPECT_NE(text.find("\neffect_setTime Muck 1 192\n"), std::string::npos) << "the particles in the rise";
    EXPECT_NE(text.find("\ndemo_setEndTime 4 0\n"), std::string::npos);
}
}  // namespace
