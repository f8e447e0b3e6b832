// Cvars: registration and its refusals, "set", texts and values, shutdown and registering again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/cmd.h"
#include "console/cvar.h"

namespace {
// These two records are shared by the tests below: the fixture registers them before each test and
// its shutdown hands them back with their default text and value. A test can therefore change them
// freely and the next still starts from "0.5f" and 0.5. Most checks send a line through the
// command system and then read the record's text and value directly.
Cvar s_maxRadius = {"muck_maxRadius", nullptr, 0.5f, CVAR_TEXT("0.5f")};
Cvar s_banner = {"banner_name", nullptr, 0.0f, CVAR_TEXT("data/banner.asc")};
// Taken while the program starts, before a registration points the record at a copy. It must stay
// below s_maxRadius, because objects in one source file are initialised in the order they are
// defined.
const char* const kRadiusDefault = s_maxRadius.text;

// Takes a plain function pointer, so only a lambda that captures nothing fits. Records used inside
// such lambdas must therefore be globals or static locals.
std::string Captured(void (*run)()) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// Runs the line at once, past the command buffer, and returns what it printed; an empty result
// means the command was silent.
std::string Execute(const std::string& line) {
    testing::internal::CaptureStdout();
    Cmd_Execute(line.c_str());
    return testing::internal::GetCapturedStdout();
}

class CvarTest : public testing::Test {
protected:
    void SetUp() override {
        Cmd_Init();
        Cvar_Init();
        Cvar_Register(&s_maxRadius);
        Cvar_Register(&s_banner);
    }
    // Shutting down the cvars is also what gives changed records their defaults back, so a test
    // may leave its texts as they are.
    void TearDown() override {
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
};

TEST_F(CvarTest, RegistrationCopiesTheDefaultText) {
    // Compares addresses, not characters: the record must point at storage of its own, while the
    // next check shows the same letters in it.
    EXPECT_NE(s_maxRadius.text, kRadiusDefault);
    EXPECT_STREQ(s_maxRadius.text, "0.5f");
    EXPECT_EQ(s_maxRadius.value, 0.5f);  // registration reads no text
    EXPECT_EQ(Cvar_Find("muck_maxRadius"), &s_maxRadius);
    EXPECT_EQ(Cvar_Find("MUCK_MAXRADIUS"), &s_maxRadius);
    EXPECT_EQ(Cvar_Find("Banner_Name"), &s_banner);
    // One letter short of the name: a lookup needs the whole name, though not its case.
    EXPECT_EQ(Cvar_Find("muck_maxRadiu"), nullptr);
    EXPECT_TRUE(Cmd_Exists("set"));
}

TEST_F(CvarTest, SetStoresTheTextAndItsLeadingNumber) {
    struct Case {
        const char* line;
        const char* text;
        float value;
    };
    // The cases run on one record without a reset, so each also shows that the text before it is
    // fully replaced; the empty text comes right after the longest one. The value comes from the
    // number the text begins with: "3*2" gives 3, and "abc" has none and gives 0.
    const Case cases[] = {
        {"set muck_maxRadius 0.25", "0.25", 0.25f},
        {"set muck_maxRadius 0.5f", "0.5f", 0.5f},
        {"set muck_maxRadius abc", "abc", 0.0f},
        {"set muck_maxRadius 1e3", "1e3", 1000.0f},
        {"set MUCK_MAXRADIUS -2.5", "-2.5", -2.5f},
        {"set muck_maxRadius 0x10", "0x10", 16.0f},
        {"set muck_maxRadius \"  7 8\"", "  7 8", 7.0f},
        {"set muck_maxRadius 3*2", "3*2", 3.0f},
        // Around the room every copy has (32 bytes with its zero): the text grows, the number follows.
        {"set muck_maxRadius 2.00000000000000000000000000000", "2.00000000000000000000000000000", 2.0f},
        {"set muck_maxRadius 3.000000000000000000000000000000", "3.000000000000000000000000000000", 3.0f},
        {"set muck_maxRadius 4.0000000000000000000000000000000", "4.0000000000000000000000000000000", 4.0f},
        {"set muck_maxRadius 5.0000000000000000000000000000000000000000000000000000000000", "5.0000000000000000000000000000000000000000000000000000000000", 5.0f},
        {"set muck_maxRadius \"\"", "", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Execute(c.line), "");
        EXPECT_STREQ(s_maxRadius.text, c.text);
        EXPECT_FLOAT_EQ(s_maxRadius.value, c.value);
    }
    EXPECT_EQ(Execute("set banner_name data/other.asc"), "");
    EXPECT_STREQ(s_banner.text, "data/other.asc");
    EXPECT_EQ(s_banner.value, 0.0f);
}

TEST_F(CvarTest, SetWithWrongArgumentsOrUnknownNameChangesNothing) {
    // Too few or too many words are ignored without a message. In the last line, a '#' read as
    // part of the name would leave two arguments and report an unknown cvar; the silence shows
    // that it is not.
    const char* const silent[] = {"set", "set muck_maxRadius", "set muck_maxRadius 1 2",
                                  "set muck_maxRadius#1 2"};
    for (const char* line : silent) {
        EXPECT_EQ(Execute(line), "") << line;
        EXPECT_STREQ(s_maxRadius.text, "0.5f") << line;
    }
    EXPECT_EQ(Execute("set Muck_Nothing 1"), "cvar: unknown cvar 'Muck_Nothing'\n");
    // The name must come out letter for letter: used as a format string, its "%s" would read an
    // argument that is not there.
    EXPECT_EQ(Execute("set x%s 1"), "cvar: unknown cvar 'x%s'\n");
    // A cvar name alone is not a command.
    EXPECT_EQ(Execute("muck_maxRadius 2"), "cmd: unknown command 'muck_maxRadius'\n");
    EXPECT_STREQ(s_maxRadius.text, "0.5f");
}

TEST_F(CvarTest, ShorterTextsReuseTheCopyAndLongerOnesGrowIt) {
    Cvar_SetText(&s_maxRadius, "123456");
    // Kept to compare addresses: the shorter text that follows must be written into the same
    // storage.
    char* grown = s_maxRadius.text;
    Cvar_SetText(&s_maxRadius, "1");
    EXPECT_EQ(s_maxRadius.text, grown);
    EXPECT_STREQ(s_maxRadius.text, "1");
    Cvar_SetText(&s_maxRadius, "123456");  // as long as the copy was, but longer than the text
    EXPECT_STREQ(s_maxRadius.text, "123456");
    Cvar_SetText(&s_maxRadius, "0.0000000000000000000000000000001");
    EXPECT_STREQ(s_maxRadius.text, "0.0000000000000000000000000000001");
    // The source lies inside the text being replaced, so the copy must neither free nor overwrite
    // it before it is read. Without the leading "0." the digits are zeros and a final 1, so the
    // value becomes 1.
    Cvar_SetText(&s_maxRadius, s_maxRadius.text + 2);  // its own tail
    EXPECT_STREQ(s_maxRadius.text, "0000000000000000000000000000001");
    EXPECT_FLOAT_EQ(s_maxRadius.value, 1.0f);
}

TEST_F(CvarTest, TakenNamesAreRefused) {
    // Static because the registry keeps the record's address until the fixture's shutdown, after
    // this function has returned, and because the capture-free lambdas below must reach it.
    static Cvar otherCase = {"MUCK_maxradius", nullptr, 1.0f, CVAR_TEXT("1")};
    static Cvar commandName = {"wait", nullptr, 1.0f, CVAR_TEXT("1")};
    static Cvar commandOtherCase = {"WAIT", nullptr, 2.0f, CVAR_TEXT("2")};
    static Cvar setName = {"set", nullptr, 0.0f, CVAR_TEXT("0")};
    EXPECT_EQ(Captured([] { Cvar_Register(&otherCase); }),
              "Can't add cvar 'MUCK_maxradius', it already exists\n");
    EXPECT_EQ(Captured([] { Cvar_Register(&s_maxRadius); }),
              "Can't add cvar 'muck_maxRadius', it already exists\n");
    EXPECT_EQ(Captured([] { Cvar_Register(&commandName); }),
              "Can't add cvar 'wait', a command exists with that name\n");
    EXPECT_EQ(Captured([] { Cvar_Register(&setName); }),
              "Can't add cvar 'set', a command exists with that name\n");
    // Against commands the case counts, so "WAIT" is accepted beside the command "wait"; against
    // other cvars it does not, as the first refusal shows.
    EXPECT_EQ(Captured([] { Cvar_Register(&commandOtherCase); }), "");

    // Refused records stay as they were; "set" reaches only the registered ones.
    EXPECT_STREQ(otherCase.text, "1");
    EXPECT_EQ(Cvar_Find("muck_maxradius"), &s_maxRadius);
    EXPECT_EQ(Cvar_Find("wait"), &commandOtherCase);
    Execute("set wait 5");
    EXPECT_FLOAT_EQ(commandOtherCase.value, 5.0f);
    EXPECT_FLOAT_EQ(commandName.value, 1.0f);
    EXPECT_STREQ(commandName.text, "1");
}

TEST_F(CvarTest, ShutdownGivesRecordsBackAndTheyRegisterAgain) {
    Execute("set muck_maxRadius 123456789");
    Cvar_Shutdown();
    // The very pointer from before registration must be back, not just an equal text.
    EXPECT_EQ(s_maxRadius.text, kRadiusDefault);
    EXPECT_EQ(s_maxRadius.value, 0.5f);
    Cvar* listed[4] = {};
    EXPECT_EQ(Cvar_List(listed, 4), 0);
    EXPECT_EQ(Cvar_Find("muck_maxRadius"), nullptr);

    EXPECT_TRUE(Cvar_Register(&s_banner));  // in another order this time
    EXPECT_TRUE(Cvar_Register(&s_maxRadius));
    EXPECT_EQ(Cvar_Find("banner_name"), &s_banner);
    EXPECT_STREQ(s_maxRadius.text, "0.5f");
    ASSERT_EQ(Cvar_List(listed, 4), 2);  // the newest first
    EXPECT_EQ(listed[0], &s_maxRadius);
    EXPECT_EQ(listed[1], &s_banner);
    // The result is the number written, here 1, although two records are registered.
    EXPECT_EQ(Cvar_List(listed, 1), 1);  // no more than there is room for
}

// An owner's list registers what is not registered yet: again in one start-up it does nothing,
// and a name another record holds is reported and skipped, not a failure.
TEST_F(CvarTest, AnOwnersListRegistersEachRecordOnce) {
    static Cvar fresh = {"test_fresh", nullptr, 3.0f, CVAR_TEXT("3")};
    static Cvar taken = {"BANNER_NAME", nullptr, 1.0f, CVAR_TEXT("1")};
    Cvar* const list[] = {&s_maxRadius, &fresh, &taken};
    EXPECT_EQ(Captured([] {
                  // The list is repeated here because the lambda cannot capture the one outside;
                  // the static and global records it can name.
                  Cvar* const again[] = {&s_maxRadius, &fresh, &taken};
                  EXPECT_TRUE(Cvar_RegisterAll(again, 3));
              }),
              "Can't add cvar 'BANNER_NAME', it already exists\n");
    EXPECT_EQ(Cvar_Find("test_fresh"), &fresh);
    EXPECT_EQ(Cvar_Find("banner_name"), &s_banner);
    testing::internal::CaptureStdout();
    // The count of 2 leaves out the third record, whose taken name would be reported again.
    EXPECT_TRUE(Cvar_RegisterAll(list, 2));  // both registered already: silent
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Cvar* listed[8] = {};
    // The two records of the fixture and the fresh one; the refused one is not listed.
    EXPECT_EQ(Cvar_List(listed, 8), 3);
}

TEST_F(CvarTest, CommandLineSetsAtOnceWithPlusAndLaterWithMinus) {
    const char* plus[] = {"vorn", "+set", "muck_maxRadius", "2.5"};
    CmdBuf_AddCommandLine(4, const_cast<char**>(plus));
    EXPECT_FLOAT_EQ(s_maxRadius.value, 2.5f);

    const char* minus[] = {"vorn", "-set", "muck_maxRadius", "3.5"};
    CmdBuf_AddCommandLine(4, const_cast<char**>(minus));
    // The "-" group has only been queued, so the value from the "+" group stands until the
    // buffer's next update.
    EXPECT_FLOAT_EQ(s_maxRadius.value, 2.5f);
    CmdBuf_Update(0.0f);
    EXPECT_FLOAT_EQ(s_maxRadius.value, 3.5f);

    // Gathering stops at "-1", so the line has two words and "set" ignores it.
    const char* negative[] = {"vorn", "-set", "muck_maxRadius", "-1"};
    CmdBuf_AddCommandLine(4, const_cast<char**>(negative));
    EXPECT_EQ(Captured([] { CmdBuf_Update(0.0f); }), "");
    EXPECT_FLOAT_EQ(s_maxRadius.value, 3.5f);
    EXPECT_STREQ(s_maxRadius.text, "3.5");
}

TEST_F(CvarTest, ScriptSetsBeforeAndAfterAWaitframe) {
    CmdBuf_Append("set muck_maxRadius 1\nwaitframe\nset muck_maxRadius 2\n");
    // Runs the first "set" and stops at "waitframe"; the rest stays in the buffer. The update
    // below passes zero seconds and still releases it, since the wait is for a frame and not for
    // time.
    CmdBuf_Execute();
    EXPECT_FLOAT_EQ(s_maxRadius.value, 1.0f);
    CmdBuf_Update(0.0f);
    EXPECT_FLOAT_EQ(s_maxRadius.value, 2.0f);
}
}  // namespace
