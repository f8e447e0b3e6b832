// The drop-down console: its font, scrollback, input line, history, completion, its commands and
// what it draws.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/log.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "console/font.h"
#include "quarn/quarn.h"

namespace {

TEST(ConsoleFont, EveryGlyphIsDrawnAndTellsItselfApart) {
    std::set<std::vector<uint8_t>> seen;
    for (int c = 32; c <= 126; ++c) {
        const uint8_t* rows = Font_Glyph(char(c));
        int lit = 0;
        for (int r = 0; r < FONT_HEIGHT; ++r) {
            EXPECT_EQ(rows[r] & ~0x1F, 0) << char(c);  // five columns; the sixth is the gap
            lit += __builtin_popcount(rows[r]);
        }
        if (c == ' ')
            EXPECT_EQ(lit, 0);
        else
            EXPECT_GT(lit, 1) << char(c);
        EXPECT_TRUE(seen.insert(std::vector<uint8_t>(rows, rows + FONT_HEIGHT)).second) << char(c) << " twice";
    }
    // Outside the font: a question mark, so a line keeps its columns.
    EXPECT_EQ(Font_Glyph('\x7F'), Font_Glyph('?'));
    EXPECT_EQ(Font_Glyph('\xE9'), Font_Glyph('?'));
    EXPECT_EQ(Font_Glyph('\n'), Font_Glyph('?'));
    // Descenders use the eighth row, capitals do not.
    EXPECT_NE(Font_Glyph('g')[7], 0);
    EXPECT_EQ(Font_Glyph('E')[7], 0);
}

Cvar s_alpha = {"test_alpha", nullptr, 1.0f, CVAR_TEXT("1")};
Cvar s_alphabet = {"test_alphabet", nullptr, 2.5f, CVAR_TEXT("2.5")};
Cvar s_beta = {"Test_Beta", nullptr, 0.0f, CVAR_TEXT("data/x")};
int s_ran;
void Ran() { ++s_ran; }

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        Cmd_Init();
        Cvar_Init();
        Console_Init();
        Cvar_Register(&s_alpha);
        Cvar_Register(&s_alphabet);
        Cvar_Register(&s_beta);
        Cmd_Register("test_run", nullptr, "counts its runs", Ran);
        s_ran = 0;
        Console_Toggle();
    }
    void TearDown() override {
        Console_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
    // Text to type; <Name> is a key: BS DEL LEFT RIGHT UP DOWN TAB ENTER HOME END PGUP PGDN TILDE ESC.
    void Type(const char* keys) {
        static const struct {
            const char* name;
            int32_t key;
        } kKeys[] = {{"BS", Quarn::VKEY_BACKSPACE}, {"DEL", Quarn::VKEY_DELETE}, {"LEFT", Quarn::VKEY_LEFT},
                     {"RIGHT", Quarn::VKEY_RIGHT},    {"UP", Quarn::VKEY_UP},         {"DOWN", Quarn::VKEY_DOWN},
                     {"TAB", Quarn::VKEY_TAB},        {"ENTER", Quarn::VKEY_ENTER},   {"HOME", Quarn::VKEY_HOME},
                     {"END", Quarn::VKEY_END},        {"TILDE", Quarn::VKEY_TILDE},   {"ESC", Quarn::VKEY_ESCAPE},
                     {"TILDE-REPEAT", Quarn::VKEY_TILDE}, {"PGUP", Quarn::VKEY_PAGE_UP}, {"PGDN", Quarn::VKEY_PAGE_DOWN}};
        // Through the frame loop's router, as the window hands them over.
        for (const char* p = keys; *p;) {
            if (*p == '<') {
                const char* end = std::strchr(p, '>');
                const std::string name(p + 1, end);
                bool found = false;
                for (const auto& k : kKeys)
                    if (name == k.name) {
                        const Quarn::Typed typed = {k.key, 0, name == "TILDE-REPEAT"};
                        App_RouteTyped(&typed, 1);
                        found = true;
                    }
                EXPECT_TRUE(found) << name;
                p = end + 1;
            } else {
                const Quarn::Typed typed = {-1, *p++, false};
                App_RouteTyped(&typed, 1);
            }
        }
    }
    // Empties the input line (Home and End move the scrollback, not the cursor).
    void Clear() {
        for (int i = 0; i < CONSOLE_INPUT; ++i) Console_KeyPress(CONSOLE_KEY_RIGHT);
        for (int i = 0; i < CONSOLE_INPUT; ++i) Console_KeyPress(CONSOLE_KEY_BACKSPACE);
        ASSERT_STREQ(Console_GetInput(), "");
    }
    // Everything the console printed, newest last, as one text of lines.
    std::string Scrollback() {
        std::vector<std::string> lines;
        for (int32_t back = 0; Console_GetLine(back); ++back) lines.insert(lines.begin(), Console_GetLine(back));
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
};

TEST_F(Console, EditingTheInputLine) {
    const struct {
        const char* keys;
        const char* input;
    } cases[] = {
        {"echo hi", "echo hi"},
        {"echo hix<BS>", "echo hi"},
        {"<BS><DEL>ab", "ab"},                      // nothing to erase at either end
        {"ac<LEFT>b", "abc"},                       // typed at the cursor
        {"abc<LEFT><LEFT><DEL>", "ac"},
        {"abc<LEFT><LEFT><LEFT><LEFT><BS>x", "xabc"},  // the cursor stops at the start
        {"ab<RIGHT><RIGHT>c", "abc"},                  // and at the end
        {"a`b~c", "abc"},                              // the tilde key's characters are not typed
        {"ab<ESC>c", "abc"},                           // Escape is the frame loop's, not the line's
        {"ab<TILDE-REPEAT>c", "abc"},                  // a held tilde key does not close it again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Type(c.keys);
        EXPECT_STREQ(Console_GetInput(), c.input);
        Clear();
    }
    // The line holds CONSOLE_INPUT - 1 characters.
    for (int i = 0; i < CONSOLE_INPUT + 20; ++i) Console_Char('x');
    EXPECT_EQ(std::strlen(Console_GetInput()), size_t(CONSOLE_INPUT - 1));
}

TEST_F(Console, TheTildeKeyOpensAndClosesIt) {
    Type("<TILDE>");
    EXPECT_FALSE(Console_IsOpen());
    Type("x<TILDE-REPEAT>y");  // closed: neither the text nor a held key opens or types
    EXPECT_FALSE(Console_IsOpen());
    Type("<TILDE>`z");
    EXPECT_TRUE(Console_IsOpen());
    EXPECT_STREQ(Console_GetInput(), "z");
}

TEST_F(Console, ClosedItTakesNothing) {
    Console_Toggle();
    EXPECT_FALSE(Console_IsOpen());
    Type("abc<ENTER>");
    EXPECT_STREQ(Console_GetInput(), "");
    CmdBuf_Update(0.0f);
    EXPECT_EQ(s_ran, 0);
}

TEST_F(Console, EnterRunsTheLineThroughTheBufferSoWaitsHoldIt) {
    testing::internal::CaptureStdout();
    Type("test_run<ENTER>");
    EXPECT_EQ(s_ran, 0);  // nothing runs until the frame's buffer tick
    CmdBuf_Update(0.1f);
    EXPECT_EQ(s_ran, 1);
    Type("wait 0.15<ENTER>test_run<ENTER>");
    CmdBuf_Update(0.1f);  // runs the wait
    CmdBuf_Update(0.1f);  // 0.05 left
    CmdBuf_Update(0.1f);  // reaches 0: still nothing this frame
    EXPECT_EQ(s_ran, 1);
    CmdBuf_Update(0.1f);
    EXPECT_EQ(s_ran, 2);
    Type("waitframe<ENTER>test_run<ENTER>");
    CmdBuf_Update(0.0f);
    EXPECT_EQ(s_ran, 2);
    CmdBuf_Update(0.0f);
    EXPECT_EQ(s_ran, 3);
    Type("<ENTER>");  // an empty line is nothing
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "]test_run\n]wait 0.15\n]test_run\n]waitframe\n]test_run\n");
    EXPECT_STREQ(Console_GetInput(), "");
}

// Typed lines queue apart from the script's: a script waiting for its next section never holds
// them, and a typed "wait" holds only the typed lines after it.
TEST_F(Console, TypedLinesRunBesideAWaitingScriptWithAWaitOfTheirOwn) {
    CmdBuf_Append("wait 5\ntest_run");  // a waiting script whose last line has no line feed
    CmdBuf_Execute();
    Type("test_run<ENTER>");
    CmdBuf_Update(0.0f);
    EXPECT_EQ(s_ran, 1) << "the typed line, not the script's";
    Type("wait 1<ENTER>test_run<ENTER>");
    const struct { float dt; int ran; } frames[] = {
        {0.6f, 1},   // the typed wait runs
        {0.6f, 1},   // 0.4 s left
        {0.6f, 1},   // reaches 0: nothing runs in that frame
        {0.0f, 2},   // the typed line after it
        {10.0f, 2},  // the script's wait reaches 0
        {0.0f, 3},   // the script's last line, never joined to a typed one
    };
    for (const auto& f : frames) {
        CmdBuf_Update(f.dt);
        EXPECT_EQ(s_ran, f.ran) << f.dt;
    }
    // A full buffer refuses the line whole and says so.
    Type("wait 1000<ENTER>");
    CmdBuf_Update(0.0f);
    testing::internal::CaptureStdout();
    for (int line = 0; line < 40; ++line) {
        Type("test_run ");
        for (int i = 0; i < 240; ++i) Console_Char('y');
        Type("<ENTER>");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("console: the command buffer is full"), std::string::npos) << out;
    CmdBuf_Update(0.0f);
    EXPECT_EQ(s_ran, 3);
}

TEST_F(Console, HistoryGoesBackAndForthForTheRun) {
    testing::internal::CaptureStdout();
    Type("echo one<ENTER>echo two<ENTER>echo two<ENTER>echo three<ENTER>");
    testing::internal::GetCapturedStdout();
    const struct {
        const char* keys;
        const char* input;
    } steps[] = {
        {"<UP>", "echo three"}, {"<UP>", "echo two"},  // the repeated line is kept once
        {"<UP>", "echo one"},   {"<UP>", "echo one"},  // the oldest stays
        {"<DOWN>", "echo two"}, {"<DOWN>", "echo three"},
        {"<DOWN>", ""},         {"<DOWN>", ""},
        {"<UP>x", "echo threex"},
    };
    for (const auto& s : steps) {
        Type(s.keys);
        EXPECT_STREQ(Console_GetInput(), s.input) << s.keys;
    }
    // Only the latest CONSOLE_HISTORY lines are kept.
    testing::internal::CaptureStdout();
    Clear();
    for (int i = 0; i < CONSOLE_HISTORY + 5; ++i) Type(("echo " + std::to_string(i) + "<ENTER>").c_str());
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < CONSOLE_HISTORY + 5; ++i) Type("<UP>");
    EXPECT_EQ(std::string(Console_GetInput()), "echo " + std::to_string(5));
}

TEST_F(Console, TabCompletesCommandAndCvarNames) {
    const struct {
        const char* keys;
        const char* input;
        const char* listed;  // lines the completion printed, or "" for none
    } cases[] = {
        {"test_alphab<TAB>", "test_alphabet ", ""},
        {"TEST_BE<TAB>", "Test_Beta ", ""},                         // the name as registered
        {"test_r<TAB>", "test_run ", ""},                           // a command
        {"test_a<TAB>", "test_alpha", "  test_alpha\n  test_alphabet\n"},  // shared part, and the list
        {"test_<TAB>", "test_", "  test_run\n  test_alpha\n  test_alphabet\n  Test_Beta\n"},
        {"set test_alphab<TAB>", "set test_alphabet ", ""},         // a later word: cvars only
        {"echo test_r<TAB>", "echo test_r", ""},                    // not by command names
        {"zz<TAB>", "zz", ""},
        {"test_alphab x<LEFT><LEFT><TAB>", "test_alphabet x", ""},  // the word that ends at the cursor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string before = Scrollback();
        Type(c.keys);
        EXPECT_STREQ(Console_GetInput(), c.input);
        const std::string after = Scrollback();
        const std::string listed = after.substr(before.size());
        if (c.listed[0]) {
            EXPECT_EQ(listed, c.listed);
        } else {
            EXPECT_EQ(listed, "");
        }
        Clear();
    }
}

TEST_F(Console, ListingCommandsAndCvarsAndEcho) {
    const struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"cvarlist test_alpha",
         "  test_alpha \"1\" 1\n  test_alphabet \"2.5\" 2.5\n2 cvars\n"},
        {"cvarlist TEST_B", "  Test_Beta \"data/x\" 0\n1 cvar\n"},
        {"cvarlist nothing", "0 cvars\n"},
        {"cmdlist w", "  wait <seconds> - wait for specified seconds\n  waitframe - wait a frame\n2 commands\n"},
        {"cmdlist test", "  test_run - counts its runs\n1 command\n"},
        {"echo a  \"b c\"", "a b c\n"},
        {"echo", "\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        Cmd_Execute(c.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.line;
    }
    // Everything printed also reached the scrollback.
    EXPECT_NE(Scrollback().find("  Test_Beta \"data/x\" 0\n1 cvar\n"), std::string::npos);
}

TEST_F(Console, ScrollbackWrapsAndKeepsTheLatestLines) {
    Console_Print("abc");
    Console_Print("def\n\nnext\tline\n");
    EXPECT_STREQ(Console_GetLine(0), "next line");
    EXPECT_STREQ(Console_GetLine(1), "");
    EXPECT_STREQ(Console_GetLine(2), "abcdef");
    std::string wide(CONSOLE_COLUMNS * 2 + 3, 'w');
    wide[CONSOLE_COLUMNS] = 'X';
    Console_Print((wide + "\n").c_str());
    EXPECT_EQ(std::strlen(Console_GetLine(0)), 3u);
    EXPECT_EQ(Console_GetLine(1)[0], 'X');
    EXPECT_EQ(std::strlen(Console_GetLine(2)), size_t(CONSOLE_COLUMNS));
    for (int i = 0; i < CONSOLE_LINES + 10; ++i) Console_Print(("line " + std::to_string(i) + "\n").c_str());
    EXPECT_EQ(std::string(Console_GetLine(0)), "line " + std::to_string(CONSOLE_LINES + 9));
    EXPECT_EQ(std::string(Console_GetLine(CONSOLE_LINES - 1)), "line 10");
    EXPECT_EQ(Console_GetLine(CONSOLE_LINES), nullptr);
    EXPECT_EQ(Console_GetLine(-1), nullptr);
}

// The pixels of one glyph cell, as lit or not, against the font.
bool CellShows(const std::vector<uint32_t>& pixels, int32_t x, int32_t y, char c, uint32_t colour) {
    const uint8_t* rows = Font_Glyph(c);
    for (int32_t r = 0; r < FONT_HEIGHT; ++r)
        for (int32_t k = 0; k < 5; ++k) {
            const bool lit = pixels[(y + r) * 320 + x + k] == colour;
            if (lit != ((rows[r] & (0x10 >> k)) != 0)) return false;
        }
    return true;
}

TEST_F(Console, DrawsTheTopHalfOnlyWithTheTextInTheFont) {
    testing::internal::CaptureStdout();
    Log_Printf("Hello %s\n", "there");
    testing::internal::GetCapturedStdout();
    Type("ab");
    std::vector<uint32_t> pixels(64000, 0x808080);
    Console_Draw(pixels.data(), 320, 200);
    for (int32_t i = 100 * 320; i < 64000; ++i) ASSERT_EQ(pixels[i], 0x808080u) << i;  // the lower half untouched
    EXPECT_EQ(pixels[0], 0x24262Cu);  // darkened, a little towards blue
    // The input line sits at the panel's foot, after the prompt; the newest line above it.
    const int32_t inputY = 100 - 2 - FONT_HEIGHT;
    EXPECT_TRUE(CellShows(pixels, 1, inputY, ']', 0xFFE090));
    EXPECT_TRUE(CellShows(pixels, 1 + FONT_WIDTH, inputY, 'a', 0xFFE090));
    EXPECT_TRUE(CellShows(pixels, 1 + 2 * FONT_WIDTH, inputY, 'b', 0xFFE090));
    const int32_t rows = (inputY - 2) / FONT_HEIGHT;
    const int32_t newestY = 2 + (rows - 1) * FONT_HEIGHT;
    const char* text = "Hello there";
    for (int32_t i = 0; text[i]; ++i) EXPECT_TRUE(CellShows(pixels, 1 + i * FONT_WIDTH, newestY, text[i], 0xC8D0D8)) << i;

    Console_Toggle();
    std::vector<uint32_t> closed(64000, 0x808080);
    Console_Draw(closed.data(), 320, 200);
    EXPECT_EQ(closed, std::vector<uint32_t>(64000, 0x808080));
}

TEST_F(Console, PageUpShowsOlderLinesAndEndComesBack) {
    for (int i = 0; i < 40; ++i) Console_Print(("row " + std::to_string(i) + "\n").c_str());
    const int32_t inputY = 100 - 2 - FONT_HEIGHT;
    const int32_t rows = (inputY - 2) / FONT_HEIGHT;
    auto newestShown = [&](const char* text) {
        std::vector<uint32_t> pixels(64000, 0);
        Console_Draw(pixels.data(), 320, 200);
        const int32_t y = 2 + (rows - 1) * FONT_HEIGHT;
        for (int32_t i = 0; text[i]; ++i)
            if (!CellShows(pixels, 1 + i * FONT_WIDTH, y, text[i], 0xC8D0D8)) return false;
        return true;
    };
    EXPECT_TRUE(newestShown("row 39"));
    Type("<PGUP>");  // Page Up: the bottom row marks the scrolled view, the one above is 5 older
    std::vector<uint32_t> pixels(64000, 0);
    Console_Draw(pixels.data(), 320, 200);
    EXPECT_TRUE(CellShows(pixels, 1, 2 + (rows - 1) * FONT_HEIGHT, '^', 0x80A0C0));
    EXPECT_TRUE(CellShows(pixels, 1 + 4 * FONT_WIDTH, 2 + (rows - 2) * FONT_HEIGHT, '3', 0xC8D0D8));  // "row 33"
    Type("<END>");
    EXPECT_TRUE(newestShown("row 39"));
    Type("<HOME><PGDN>");  // Home: the oldest line at the foot, and Page Down from there
    Type("<PGDN><PGDN><PGDN><PGDN><PGDN><PGDN><PGDN>");
    EXPECT_TRUE(newestShown("row 39"));
}

TEST(ConsoleLifecycle, InitShutdownInitStartsEmpty) {
    Cmd_Init();
    Cvar_Init();
    Console_Init();
    Console_Toggle();
    Console_Char('x');
    testing::internal::CaptureStdout();
    Log_Printf("kept\n");
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(Console_GetLine(0), "kept");
    Console_Shutdown();
    testing::internal::CaptureStdout();
    Log_Printf("not kept\n");  // no longer listening
    testing::internal::GetCapturedStdout();
    Cvar_Shutdown();
    Cmd_Shutdown();
    Cmd_Init();
    Cvar_Init();
    Console_Init();
    EXPECT_FALSE(Console_IsOpen());
    EXPECT_STREQ(Console_GetInput(), "");
    EXPECT_EQ(Console_GetLine(0), nullptr);
    EXPECT_TRUE(Cmd_Exists("cvarlist"));
    Console_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
}

}  // namespace
