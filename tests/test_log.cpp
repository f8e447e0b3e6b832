// The console print: standard output always, log.txt only with the switch on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/log.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace {

// Each test runs in a folder of its own, where log.txt would appear.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        dir_ = Temp_MakeDir("vorn-test-log");
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        Log_Close();
        std::remove("log.txt");
        EXPECT_EQ(chdir(cwd_), 0);
        Temp_Remove(dir_);
    }
    static std::string LogFile() { return TextFile_Read("log.txt", "<none>"); }
    char cwd_[4096];
    std::string dir_;
};

TEST_F(LogTest, SwitchOffPrintsToStandardOutputOnly) {
    testing::internal::CaptureStdout();
    Log_Open(false);
    Log_Printf("cmd: unknown command '%s'\n", "abc");
    Log_Printf("cmd: unknown command '%s'\n", "x%sy");  // a '%' from a value is printed as it is
    Log_Close();                                         // no file: prints nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: unknown command 'abc'\ncmd: unknown command 'x%sy'\n");
    EXPECT_EQ(LogFile(), "<none>");
}

TEST_F(LogTest, SwitchOnCopiesEveryMessageToTheFileInOrder) {
    testing::internal::CaptureStdout();
    Log_Open(true);
    Log_Printf("cvar: unknown cvar '%s'\n", "x");
    EXPECT_EQ(LogFile(), "log: log opened\ncvar: unknown cvar 'x'\n");  // flushed at once
    Log_Close();
    Log_Close();
    const std::string expected = "log: log opened\ncvar: unknown cvar 'x'\nlog: log closed\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(LogFile(), expected);
}

TEST_F(LogTest, MessageTooLongForTheBufferIsCutButStaysOneLine) {
    testing::internal::CaptureStdout();
    Log_Printf("cmd: unknown command '%s'\n", std::string(2000, 'x').c_str());
    Log_Printf("next\n");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), 1023u + 5u);
    EXPECT_EQ(out.substr(0, 22), "cmd: unknown command '");
    EXPECT_EQ(out.substr(1022), "\nnext\n");
}

// Each tier reaches its own stream and nothing else: a start-up failure is never in log.txt
// nor the scrollback, a capture's line never on standard output.
TEST_F(LogTest, EachTierReachesOnlyItsOwnStream) {
    static std::string heard;
    heard.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Log_Open(true);
    Log_SetListener([](const char* text) { heard += text; });
    Log_Printf("cmd: %s\n", "console");
    Log_StartupFailure("Failed to load %s\n", "vorn.xm");
    Log_Capture("\rcapture: %.1f s of film", 1.5);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    Log_SetListener(nullptr);
    EXPECT_EQ(out, "log: log opened\ncmd: console\nFailed to load vorn.xm\n");
    EXPECT_EQ(err, "\rcapture: 1.5 s of film");
    EXPECT_EQ(heard, "cmd: console\n");
    EXPECT_EQ(LogFile(), "log: log opened\ncmd: console\n");
}

}  // namespace
