// The tracks file and "track_write": what is saved is read back after the start-up script and
// wins over the scripts it was tuned from; only the tracks file and .cfg names are written,
// never from a script, never through a link, never over a file that was not read, and never
// bigger than its reader takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "base/platform.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"
#include "temp_dir.h"

namespace {

int32_t Rows(uint16_t order) { return order < 16 ? 64 : 0; }
uint32_t Start(float* fraction) {
    *fraction = 0.0f;
    return 0;
}
const ClockSource kSource = {Start, Rows, nullptr, nullptr};

Cvar s_alpha = {"alpha", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar s_beta = {"beta", nullptr, 0.0f, CVAR_TEXT("0")};
int32_t s_marks;
void Mark() { ++s_marks; }

class TracksFile : public ::testing::Test {
protected:
    void SetUp() override {
        Clock_SetSource(&kSource);
        Cmd_Init();
        Cmd_RegisterExec();
        Cvar_Init();
        Cvar_Register(&s_alpha);
        Cvar_Register(&s_beta);
        Cmd_Register("mark", nullptr, nullptr, Mark);
        Tracks_Init();
        s_marks = 0;
        Fixture_MountOne("tracksfile-", "demo.cfg", {'#', '\n'});
        folder = Temp_MakeDir("vorn-test-tracks");
        ASSERT_FALSE(folder.empty());
        ASSERT_TRUE(Datafile_SetFolder(folder.c_str()));
    }
    void TearDown() override {
        Datafile_Unmount();
        Temp_Remove(folder);
        Tracks_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
        Clock_SetSource(nullptr);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out << text;
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    bool Exists(const std::string& name) { return access((folder + "/" + name).c_str(), F_OK) == 0; }
    // A line typed in the console runs at once, outside any script.
    std::string Typed(const char* line) {
        testing::internal::CaptureStdout();
        Cmd_Execute(line);
        return testing::internal::GetCapturedStdout();
    }
    // Lines of a script, through the command buffer as the start-up script runs.
    std::string Script(const char* text) {
        testing::internal::CaptureStdout();
        CmdBuf_Append(text);
        CmdBuf_Execute();
        return testing::internal::GetCapturedStdout();
    }
    // A second run: no tracks, the same start-up script, then the tracks file.
    std::string NextRun(const char* script) {
        Tracks_Shutdown();
        Tracks_Init();
        std::string said = Script(script);
        testing::internal::CaptureStdout();
        Tracks_ReadFile();
        return said + testing::internal::GetCapturedStdout();
    }
    std::string folder;
};

TEST_F(TracksFile, SavedKeysWinOverTheScriptAndTheFilesItExecsTheyWereTunedFrom) {
    Write("extra.cfg", "track_key alpha 0 0 5\ntrack_key alpha 1 0 6 linear\ncue_add 0 4 mark\n");
    Script("exec extra.cfg\n");
    ASSERT_EQ(s_alpha.value, 5.0f);
    Typed("track_key alpha 0 0 7");
    Typed("track_key beta 2 0 1");
    const std::string wrote = Typed("track_write");
    ASSERT_NE(wrote.find("track: wrote 2 tracks and 1 cues to "), std::string::npos) << wrote;
    EXPECT_EQ(Read(folder + "/demo.tracks"), Tracks_FileText());

    // The next run: the script execs the old keys before the tracks file is read, and again
    // after it (a file it execs joins the end of the lines waiting to run).
    NextRun("exec extra.cfg\n");
    const std::string said = Script("exec extra.cfg\n");
    float value = 0.0f;
    ASSERT_TRUE(Tracks_ValueAt("alpha", Clock_Pack(0, 0), 0.0f, &value));
    EXPECT_EQ(value, 7.0f);
    ASSERT_TRUE(Tracks_ValueAt("alpha", Clock_Pack(1, 0), 0.0f, &value));
    EXPECT_EQ(value, 6.0f);
    EXPECT_EQ(Tracks_Text(),
              "track_key alpha 0 0 7 step\ntrack_key alpha 1 0 6 linear\ntrack_key beta 2 0 1 step\n"
              "cue_add 0 4 \"mark\"\n")
        << "the cue the file holds and the script adds again is one cue";
    EXPECT_EQ(Tracks_LiveChanges(), 0);
    // A key typed live is the maker's, and is counted as not saved.
    Typed("track_key alpha 0 0 8");
    EXPECT_EQ(s_alpha.value, 8.0f);
    EXPECT_EQ(Tracks_LiveChanges(), 1);
    EXPECT_NE(said.find("alpha's track is the one saved in 'demo.tracks'; a script's keys of it are left out"),
              std::string::npos)
        << said;
}

TEST_F(TracksFile, TheArchivesTracksGiveWayToAScriptOfTheFoldersAndTheFoldersOwnSaveWins) {
    // The demo's own tracks in the archive; a maker's script in the folder, keyed with an earlier
    // vorn (whose track_write saved the tracks into it).
    // Each track of the archive's has two keys: only the script's tracks take the place of those.
    const std::string cfg = "#\n",
                      tracks = "track_key alpha 0 0 1\ntrack_key alpha 1 0 3\ntrack_key beta 0 0 2\n"
                               "track_key beta 1 0 4\ncue_add 0 4 mark\n";
    const ArchiveSource sources[] = {{"demo.cfg", cfg.data(), uint32_t(cfg.size())},
                                     {"demo.tracks", tracks.data(), uint32_t(tracks.size())}};
    const std::string path = Fixture_ArchivePath("tracksfile-both-");
    char error[256];
    ASSERT_TRUE(Archive_WriteFile(path.c_str(), sources, 2, error, sizeof error)) << error;
    ASSERT_TRUE(Datafile_TryMount(path.c_str(), error, sizeof error)) << error;
    ASSERT_TRUE(Datafile_SetFolder(folder.c_str()));
    const char* const mine = "track_key alpha 0 0 9\ncue_add 0 4 mark\n";
    Write("demo.cfg", mine);
    std::string said = NextRun(mine);
    EXPECT_NE(said.find("data: 2 keys of the archive's 'demo.tracks' are left to the tracks the data folder's "
                        "'demo.cfg' keys"),
              std::string::npos)
        << said;
    EXPECT_EQ(Tracks_Text(),
              "track_key alpha 0 0 9 step\ntrack_key beta 0 0 2 step\ntrack_key beta 1 0 4 step\n"
              "cue_add 0 4 \"mark\"\n");
    // Tuned and saved into the folder: from then on the folder's tracks file is the truth.
    Typed("track_key alpha 0 0 7");
    ASSERT_NE(Typed("track_write").find("track: wrote 2 tracks and 1 cues"), std::string::npos);
    NextRun(mine);
    EXPECT_EQ(Tracks_Text(),
              "track_key alpha 0 0 7 step\ntrack_key beta 0 0 2 step\ntrack_key beta 1 0 4 step\n"
              "cue_add 0 4 \"mark\"\n");
}

TEST_F(TracksFile, OnlyTheTracksFileAndCfgNamesAreWrittenAndNeverFromAScript) {
    Typed("track_key alpha 0 0 1");
    const struct {
        const char* line;
        const char* said;
        const char* written;   // the folder's file that must then exist, or null
    } cases[] = {
        {"track_write drones.xm", "track_write writes 'demo.tracks', or the tracks and cues alone into a NAME.cfg", nullptr},
        {"track_write muck.dil", "track_write writes 'demo.tracks'", nullptr},
        {"track_write demo.cfg", "'demo.cfg' is the start-up script and keeps its own lines", nullptr},
        {"track_write ../up.cfg", "cannot write '../up.cfg'", nullptr},
        {"track_write mine.CFG", "track: wrote 1 tracks and 0 cues to ", "mine.CFG"},
        {"track_write", "track: wrote 1 tracks and 0 cues to ", "demo.tracks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string said = Typed(c.line);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.written) {
            EXPECT_TRUE(Exists(c.written));
        }
    }
    EXPECT_FALSE(Exists("drones.xm"));
    EXPECT_FALSE(Exists("muck.dil"));
    EXPECT_FALSE(Exists("demo.cfg"));
    EXPECT_EQ(Read(folder + "/mine.CFG"), "track_key alpha 0 0 1 step\n");

    // From a script (the start-up script, a file it runs) it would save, and reload, on every run.
    Typed("track_key alpha 0 0 2");
    const std::string said = Script("track_write\ntrack_write other.cfg\n");
    EXPECT_NE(said.find("track: track_write is refused in a script; type it in the console"), std::string::npos)
        << said;
    // A script the reload runs line by line is a script too.
    CmdBuf_BeginScriptLines();
    const std::string again = Typed("track_write");
    CmdBuf_EndScriptLines();
    EXPECT_NE(again.find("track: track_write is refused in a script"), std::string::npos) << again;
    EXPECT_EQ(Read(folder + "/demo.tracks").find("track_key alpha 0 0 2"), std::string::npos);
    EXPECT_FALSE(Exists("other.cfg"));
}

TEST_F(TracksFile, PartFilesAreTheWritersOwnAndNeverFollowALink) {
#ifdef _WIN32
    GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#else
    const std::string outside = folder + "-outside.txt";
    {
        std::ofstream out(outside, std::ios::binary);
        out << "kept";
    }
    // Every name a writer might try first is a link out of the folder.
    const std::string own = "demo.tracks." + std::to_string(getpid()) + "-0.part";
    for (const std::string& name : {std::string("demo.tracks.part"), own})
        ASSERT_EQ(symlink(outside.c_str(), (folder + "/" + name).c_str()), 0);
    Typed("track_key alpha 0 0 3");
    const std::string said = Typed("track_write");
    EXPECT_NE(said.find("track: wrote 1 tracks"), std::string::npos) << said;
    EXPECT_EQ(Read(outside), "kept");
    EXPECT_EQ(Read(folder + "/demo.tracks"), Tracks_FileText());
    std::remove(outside.c_str());
#endif
}

TEST_F(TracksFile, AFileThatWasNotReadIsNeverSavedOverAndATooLargeSaveIsRefused) {
    const std::string broken = std::string("track_key alpha 0 0 1\n\0track_key beta 0 0 1\n", 44);
    Write("demo.tracks", broken);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Tracks_ReadFile());
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("data: 'demo.tracks' has a zero byte at offset 22; its tracks and cues are not read"),
              std::string::npos)
        << said;
    EXPECT_FALSE(Tracks_IsTracked("alpha"));
    Typed("track_key beta 1 0 4");
    said = Typed("track_write");
    EXPECT_NE(said.find("'demo.tracks' was not read at start-up"), std::string::npos) << said;
    EXPECT_EQ(Read(folder + "/demo.tracks"), broken);

    // A NAME.cfg is run by exec, through the command buffer: never more than exec takes.
    for (int32_t k = 0; k < 400; ++k)
        Tracks_AddKey("alpha", Clock_Pack(uint16_t(k / 64), uint16_t(k % 64)), 0.0f, float(k) + 0.125f, TRACK_LINEAR);
    said = Typed("track_write many.cfg");
    EXPECT_NE(said.find("more than the 8189 exec reads; nothing written"), std::string::npos) << said;
    EXPECT_FALSE(Exists("many.cfg"));
}

TEST_F(TracksFile, LinesOtherThanKeysAndCuesAreLeftOutAndSaid) {
    Write("demo.tracks",
          "# a comment\n\ntrack_key alpha 0 0 2\r\nset beta 9\ncue_add 0 8 mark\n  track_key alpha 0 8 3 linear\n"
          "exec extra.cfg\ncue_add 0 9 demo_seek 0 0\ncue_add 0 8 mark\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Tracks_ReadFile());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("data: 'demo.tracks' line 4 is not a track_key or cue_add line; left out"), std::string::npos)
        << said;
    EXPECT_NE(said.find("data: 'demo.tracks' line 7 is not a track_key or cue_add line; left out"), std::string::npos)
        << said;
    EXPECT_NE(said.find("a cue cannot run 'demo_seek'"), std::string::npos) << said;
    EXPECT_EQ(s_beta.value, 0.0f);
    // A cue the file holds twice runs twice, as it was saved.
    EXPECT_EQ(Tracks_Text(), "track_key alpha 0 0 2 step\ntrack_key alpha 0 8 3 linear\ncue_add 0 8 \"mark\"\n"
                             "cue_add 0 8 \"mark\"\n");
    // Saving would drop the three lines not taken: said first, done when asked again.
    const std::string before = Read(folder + "/demo.tracks");
    const std::string first = Typed("track_write");
    EXPECT_NE(first.find("track: 3 lines of 'demo.tracks' were not taken when it was read (see above), and saving "
                         "would drop them"),
              std::string::npos)
        << first;
    EXPECT_EQ(Read(folder + "/demo.tracks"), before);
    EXPECT_NE(Typed("track_write").find("track: wrote 1 tracks and 2 cues"), std::string::npos);
    EXPECT_EQ(Read(folder + "/demo.tracks"), Tracks_FileText());
}

TEST_F(TracksFile, AWriterWaitsForAnotherThatHoldsTheFolderAndThenGivesUp) {
    Typed("track_key alpha 0 0 1");
    const int lock = Platform_LockFolder(folder.c_str());
    ASSERT_GE(lock, 0);
    const std::string said = Typed("track_write");
    Platform_UnlockFolder(lock);
    EXPECT_NE(said.find("another program holds the data folder; nothing written"), std::string::npos) << said;
    EXPECT_FALSE(Exists("demo.tracks"));
    EXPECT_NE(Typed("track_write").find("track: wrote 1 tracks"), std::string::npos);
}

}  // namespace
