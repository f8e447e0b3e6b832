// The editor's document: vorn's tracks written as the editor reads them (whole rows, the nearer
// of two keys on one row kept), read back into tracks, and documents that do not read refused
// with where, leaving the tracks as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/datafile.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"
#include "sequencer/rocket.h"
#include "sequencer/rocket_file.h"
#include "sequencer/tracks.h"
#include "tests/archive_fixture.h"
#include "tests/temp_dir.h"

namespace {

// A song of orders 16, 8 and 64 rows long: 88 editor rows.
int32_t Rows(uint16_t order) { return order == 0 ? 16 : order == 1 ? 8 : order == 2 ? 64 : 0; }
// The clock stands still at position 0. The tests hand explicit positions to the tracks instead of
// letting a song play.
uint32_t Read(float* fraction) {
    *fraction = 0.0f;
    return 0;
}
// With Rows the orders can be laid end to end: order 1 begins at editor row 16, order 2 at row 24,
// and row 88 is the first past the end. Orders from 3 on are 0 rows long.
const ClockSource kSource = {Read, Rows, nullptr, nullptr};

// Each cvar's underscore becomes a colon in the document, so alpha_size is written as the track
// "alpha:size" and is found again from that name on import.
Cvar s_size = {"alpha_size", nullptr, 1.0f, CVAR_TEXT("1")};
Cvar s_speed = {"alpha_speed", nullptr, 2.0f, CVAR_TEXT("2")};
Cvar s_loose = {"loose_end", nullptr, 3.0f, CVAR_TEXT("3")};

class RocketFile : public ::testing::Test {
protected:
    // The order goes from the ground up: commands, cvars, the three cvars the tests key, the
    // tracks, and last the document code that works on all of them.
    void SetUp() override {
        Clock_SetSource(&kSource);
        Cmd_Init();
        Cvar_Init();
        Cvar_Register(&s_size);
        Cvar_Register(&s_speed);
        Cvar_Register(&s_loose);
        Tracks_Init();
        RocketFile_Init();
    }
    // Tracks go down before the cvars and commands they were set up on. Datafile_Unmount runs for
    // every test, including the one that never calls Folder, so it has to accept having nothing
    // mounted.
    void TearDown() override {
        Tracks_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
        Clock_SetSource(nullptr);
        Datafile_Unmount();
        if (!dir.empty()) Temp_Remove(dir);
    }
    // A data folder over an archive of one file.
    void Folder() {
        Fixture_MountOne("rocket-file-", "banner.asc", {'x'});
        dir = Temp_MakeDir("vorn-rocket-file");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(Datafile_SetFolder(dir.c_str()));
    }
    // Runs one console line and returns what it printed to stdout. The commands' messages are
    // their only reported result here, so the tests judge success and refusal by this text.
    std::string Output(const char* line) {
        testing::internal::CaptureStdout();
        Cmd_Execute(line);
        return testing::internal::GetCapturedStdout();
    }
    // Binary mode keeps the bytes as given, newlines included. The stream closes when the function
    // returns, so a following import finds the whole text on disk.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << text;
    }
    std::string ReadBack(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Empty until Folder has made the directory, which is how TearDown knows whether there is one
    // to remove.
    std::string dir;
};

TEST_F(RocketFile, TheDocumentHoldsTheEffectsTracksOnWholeRows) {
    ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(0, 0), 0.0f, 1.5f, TRACK_LINEAR));
    // Order 1 starts at editor row 16, so this key lies at 16 + 2.75 = 18.75 and the next at 16 +
    // 3.25 = 19.25, both 0.25 from row 19.
    ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(1, 2), 0.75f, 0.1f, TRACK_SMOOTH));  // row 19, 0.25 off
    ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(1, 3), 0.25f, 2.0f, TRACK_STEP));    // row 19 too: as near, the
                                                                                           // earlier stays
    ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(1, 7), 0.5f, -3e-7f, TRACK_RAMP));   // the next order's first
    // Order 2 starts at 16 + 8 = 24, so 24 + 10.25 = 34.25 goes to row 34.
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(2, 10), 0.25f, 8.0f, TRACK_STEP));  // row 34
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(2, 11), 0.0f, 9.0f, TRACK_STEP));   // row 35: nearer than
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(2, 11), 0.375f, 7.0f, TRACK_STEP)); // this one
    ASSERT_TRUE(Tracks_AddKey("loose_end", Clock_Pack(0, 1), 0.0f, 1.0f, TRACK_STEP));
    const RocketExport out = RocketFile_Export();
    // The whole text is compared, so layout, attribute order and number format are all pinned.
    // Values are written short (0.1, -3e-07), and interpolation is 0 for step, 1 for linear, 2 for
    // smooth and 3 for ramp.
    EXPECT_EQ(out.text,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<sync rows=\"88\">\n"
              "\t<tracks rows=\"88\">\n"
              "\t\t<track name=\"alpha:size\">\n"
              "\t\t\t<key row=\"0\" value=\"1.5\" interpolation=\"1\"/>\n"
              "\t\t\t<key row=\"19\" value=\"0.1\" interpolation=\"2\"/>\n"
              "\t\t\t<key row=\"24\" value=\"-3e-07\" interpolation=\"3\"/>\n"
              "\t\t</track>\n"
              "\t\t<track name=\"alpha:speed\">\n"
              "\t\t\t<key row=\"34\" value=\"8\" interpolation=\"0\"/>\n"
              "\t\t\t<key row=\"35\" value=\"9\" interpolation=\"0\"/>\n"
              "\t\t</track>\n"
              "\t\t<track name=\"loose:end\">\n"
              "\t\t\t<key row=\"1\" value=\"1\" interpolation=\"0\"/>\n"
              "\t\t</track>\n"
              "\t</tracks>\n"
              "</sync>\n");
    EXPECT_EQ(out.tracks, 3);
    // Eight keys went in: 3 + 2 + 1 are written and two lose their row to a nearer or earlier one.
    EXPECT_EQ(out.keys, 6);
    // Counts the keys with a fraction other than 0, which are the five at .75, .25, .5, .25 and
    // .375. The two dropped keys are among them.
    EXPECT_EQ(out.moved, 5);
    EXPECT_EQ(out.dropped, 2);
}

TEST_F(RocketFile, AnExportedDocumentImportsAsTheSameKeysOnWholeRows) {
    Folder();
    // Floats that are hard to carry through text: one with no exact binary form, one below the
    // smallest normal float, one with many digits, the largest finite float, and 2^24 + 1, which
    // the literal itself rounds to 16777216.
    const float values[] = {0.1f, 1e-38f, -123456.789f, 3.4028235e38f, 16777217.0f};
    // Orders 0, 1, 2, 0, 1 with rows 0 to 4 give editor rows 0, 17, 26, 3 and 20, so keys are
    // added out of order. All fractions are 0, so nothing moves and the comparison below can be
    // exact.
    for (uint16_t i = 0; i < 5; ++i)
        ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(i % 3, i), 0.0f, values[i], i % 4));
    // Order 2 row 63 is editor row 24 + 63 = 87, the last one in the song.
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(2, 63), 0.0f, 4.0f, TRACK_LINEAR));
    const std::string wrote = Output("track_export Tuned.rocket");
    // rfind from position 0 tests that the output begins with this text. The path after it varies
    // with the temporary folder, so only its end is checked next.
    EXPECT_EQ(wrote.rfind("track: wrote 6 keys of 2 tracks to ", 0), 0u) << wrote;
    EXPECT_NE(wrote.find("Tuned.rocket\n"), std::string::npos) << wrote;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "the whole file was renamed into place, nothing left beside it";
    // A copy of every key, taken before the tracks are disturbed, to compare with after the
    // import.
    std::vector<TrackKeyView> before[2];
    for (int32_t t = 0; t < 2; ++t)
        for (int32_t k = 0; k < Tracks_KeyCount(t); ++k) {
            TrackKeyView key;
            Tracks_GetKey(t, k, &key);
            before[t].push_back(key);
        }
    // With this track gone the import has to create it, while the other track has to be replaced.
    Cmd_Execute("track_remove alpha_size");
    // Row 5 is not in the document. If the import merged keys instead of replacing the track's,
    // the key count below would be one too high.
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(0, 5), 0.0f, 99.0f, TRACK_STEP));  // to be replaced
    // The name is typed in another case than it was exported in, so both the check of the ending
    // and the search for the file must disregard case.
    const std::string imported = Output("track_import tuned.ROCKET");
    EXPECT_NE(imported.find("track: imported 6 keys of 2 tracks from tuned.ROCKET\n"), std::string::npos) << imported;
    ASSERT_EQ(Tracks_TrackCount(), 2);
    for (int32_t t = 0; t < 2; ++t) {
        // Tracks are matched by name because removing and importing may change their order;
        // before[0] holds alpha_size.
        const int32_t original = std::string(Tracks_TrackCvarName(t)) == "alpha_size" ? 0 : 1;
        ASSERT_EQ(size_t(Tracks_KeyCount(t)), before[original].size());
        for (int32_t k = 0; k < Tracks_KeyCount(t); ++k) {
            TrackKeyView key;
            Tracks_GetKey(t, k, &key);
            EXPECT_EQ(key.position, before[original][size_t(k)].position);
            EXPECT_EQ(key.value, before[original][size_t(k)].value) << "every float reads back exactly";
            EXPECT_EQ(key.interpolation, before[original][size_t(k)].interpolation);
        }
    }
}

TEST_F(RocketFile, TheCommandsRefuseWhatIsNoEditorsDocument) {
    Folder();
    ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(0, 0), 0.0f, 5.0f, TRACK_STEP));
    // A directory with an acceptable name gets past the check of the ending, so the failure has to
    // come from the writing itself.
    std::filesystem::create_directory(dir + "/folder.rocket");
    const struct {
        const char* line;
        const char* said;
    } cases[] = {
        {"track_export demo.cfg", "writes an editor's document, a name ending in .rocket, not 'demo.cfg'"},
        {"track_export .rocket", "a name ending in .rocket, not '.rocket'"},
        {"track_export ../up.rocket", "cannot write '../up.rocket'"},
        {"track_export folder.rocket", "cannot write 'folder.rocket'"},
        {"track_import drones.xm", "reads an editor's document, a name ending in .rocket, not 'drones.xm'"},
        {"track_import missing.rocket", "cannot read 'missing.rocket'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string said = Output(c.line);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    float value = 0.0f;
    // After all the refusals the key set at the start must still give its value.
    ASSERT_TRUE(Tracks_ValueAt("alpha_size", 0, 0.0f, &value));
    EXPECT_EQ(value, 5.0f);
}

TEST_F(RocketFile, ADocumentThatDoesNotReadChangesNothingAndSaysWhere) {
    Folder();
    ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(0, 0), 0.0f, 5.0f, TRACK_STEP));
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"<sync>\n<tracks>\n<track name=\"alpha:size\">\n<key row=\"1\" value=\"2\" interpolation=\"0\"/>\n</tracks>",
         "line 5: </tracks> where </track> belongs"},
        {"<sync><tracks>", "line 1: <tracks> is not closed"},
        {"<sync><track name=\"a&bogus;\"/></sync>", "line 1: an entity that XML does not have"},
        {"<sync><track name='x></sync>", "an attribute's value is not closed"},
        {"<sync><track/></sync>", "a track without a name"},
        {"<sync></sync><sync/>", "a second element at the top"},
        {"hello", "text outside the document's element"},
        {"", "no element"},
        {"<sync><!-- unclosed", "a comment that is not closed"},
        {"<sync><track name=x/></sync>", "an attribute's value in quotes was expected"},
    };
    // Each pass overwrites the same file. The message must name the file, give the reason and
    // state that nothing changed; the value read afterwards confirms it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Write("bad.rocket", c.text);
        const std::string said = Output("track_import bad.rocket");
        EXPECT_NE(said.find("'bad.rocket' is not an editor's document ("), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("nothing changed"), std::string::npos) << said;
        float value = 0.0f;
        ASSERT_TRUE(Tracks_ValueAt("alpha_size", 0, 0.0f, &value));
        EXPECT_EQ(value, 5.0f);
    }
    // Nesting deep enough to be no editor's is refused, not followed.
    std::string deep;
    // None of these elements is closed, yet the expected message is about depth. The limit must
    // therefore be applied on the way down, before the end of the text is reached.
    for (int i = 0; i < 10000; ++i) deep += "<a>";
    Write("deep.rocket", deep);
    EXPECT_NE(Output("track_import deep.rocket").find("nested too deep"), std::string::npos);
}

TEST_F(RocketFile, AReadableDocumentTakesWhatItCanAndSaysWhatItLeftOut) {
    Folder();
    // These two tracks show the difference between a track the document names without keys, which
    // is emptied, and one it does not mention, which is kept.
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(0, 0), 0.0f, 5.0f, TRACK_STEP));
    ASSERT_TRUE(Tracks_AddKey("loose_end", Clock_Pack(0, 0), 0.0f, 6.0f, TRACK_STEP));
    // The byte order mark, doctype, unfamiliar root, extra attributes and bookmarks must all be
    // passed over. The character references in the last track's name decode to <bAdA>, as the
    // message shows.
    Write("mixed.rocket",
          "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE sync>\n<rootElement><!-- the other editor's root -->\n"
          "<tracks rows=\"10000\" rowsPerBeat=\"8\">\n"
          "  <track name=\"alpha:size\" folded=\"0\" color=\"ffb27474\">\n"
          "    <key row=\"16\" value=\"1.25\" interpolation=\"1\" />\n"
          "    <key row='87' value='-2' interpolation='2'></key>\n"
          "    <key row=\"88\" value=\"3\" interpolation=\"0\"/>\n"       // past the song's end
          "    <key row=\"5\" value=\"nan\" interpolation=\"0\"/>\n"      // no number
          "    <key row=\"6\" value=\"1\" interpolation=\"4\"/>\n"        // no such interpolation
          "    <key row=\"-1\" value=\"1\" interpolation=\"0\"/>\n"
          "    <key row=\"7\" value=\" 1\" interpolation=\"0\"/>\n"
          "    <key value=\"1\" interpolation=\"0\"/>\n"
          "  </track>\n"
          "  <track name=\"alpha:speed\"></track>\n"                      // emptied in the editor
          "  <track name=\"gone:away\"><key row=\"0\" value=\"1\" interpolation=\"0\"/></track>\n"
          "  <track name=\"&lt;b&#x41;d&#65;&gt;\"/>\n"
          "  <key row=\"1\" value=\"1\" interpolation=\"0\"/>\n"          // in no track: not a key
          "</tracks>\n<bookmarks><bookmark row=\"3\"/></bookmarks>\n</rootElement>\n");
    const std::string output = Output("track_import mixed.rocket");
    // Drops whatever was printed before the message. If there is no message, substr throws and the
    // test fails.
    const std::string said = output.substr(output.find("track: "));
    // Row 88 alone counts as past the end. The five unreadable keys are the nan, interpolation 4,
    // row -1, the value with a leading space and the key without a row. The key outside any track
    // is counted nowhere.
    EXPECT_EQ(said, "track: imported 2 keys of 1 tracks from mixed.rocket; 1 keys past the song's end (88 rows) left "
                    "out; 5 keys whose row, value or interpolation does not read left out; 2 tracks of no cvar here "
                    "left out (gone:away, <bAdA>)\n");
    float value = 0.0f;
    // Editor row 16 comes back as order 1 row 0, and row 87 as order 2 row 63, the reverse of the
    // export's sum.
    ASSERT_TRUE(Tracks_ValueAt("alpha_size", Clock_Pack(1, 0), 0.0f, &value));
    EXPECT_EQ(value, 1.25f);
    ASSERT_TRUE(Tracks_ValueAt("alpha_size", Clock_Pack(2, 63), 0.0f, &value));
    EXPECT_EQ(value, -2.0f);
    EXPECT_FALSE(Tracks_IsTracked("alpha_speed")) << "a track the editor emptied is emptied here";
    ASSERT_TRUE(Tracks_ValueAt("loose_end", 0, 0.0f, &value)) << "a track the document does not name stays";
    EXPECT_EQ(value, 6.0f);
}

}  // namespace
