// The authored start-up script against the module: every effect start, scene change and drum
// key the committed data/demo.cfg (and the tracks file beside it, when there is one) names falls
// where the module's sections begin, as its cue table (content/drones.h) gives them; the drums
// the picture answers are the kit's own; the staging keeps every effect and every look within
// its share of the film; and nothing waits after the start.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/cmd.h"
#include "console/cvar.h"
#include "content/drones.h"
#include "effects/bore.h"
#include "effects/facet.h"
#include "effects/muck.h"
#include "effects/roll.h"
#include "effects/seam.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"

namespace {

std::string ReadData(const char* name) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/data/" + name, std::ios::binary);
    if (!in.good()) return std::string();
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The script as the demo reads it: the start-up script, then the tracks file beside it.
std::string Script() { return ReadData("demo.cfg") + ReadData("demo.tracks"); }

struct Start {
    std::string effect;
    uint32_t at;
};
std::vector<Start> s_starts;
int32_t s_frame, s_startFrame;
void SetTime() {
    if (Cmd_ArgCount() == 4)
        s_starts.push_back({Cmd_Arg(1), Clock_Pack(uint16_t(Cmd_ArgNumber(2)), uint16_t(Cmd_ArgNumber(3)))});
}
void SetEndTime() {
    if (Cmd_ArgCount() == 3)
        s_starts.push_back({"demo_end", Clock_Pack(uint16_t(Cmd_ArgNumber(1)), uint16_t(Cmd_ArgNumber(2)))});
}
void DemoStart() { s_startFrame = s_frame; }

// Every "track_key" line's cvar and position, read from the text itself.
std::multimap<std::string, uint32_t> KeyPositions(const std::string& text) {
    std::multimap<std::string, uint32_t> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        char name[64];
        unsigned order = 0, row = 0;
        if (std::sscanf(line.c_str(), "track_key %63s %u %u", name, &order, &row) == 3)
            keys.emplace(name, Clock_Pack(uint16_t(order), uint16_t(row)));
    }
    return keys;
}

uint32_t SongRowPosition(int32_t songRow) {
    return Clock_Pack(uint16_t(songRow / DRONES_PATTERN_ROWS), uint16_t(songRow % DRONES_PATTERN_ROWS));
}
int32_t SongRow(const DronesCue& cue) { return cue.order * DRONES_PATTERN_ROWS + cue.row; }

// Where the module's sections begin, and the halfway bar of each section with drums.
std::set<uint32_t> SectionPositions() {
    const DronesCue* cues = Drones_Cues();
    std::set<uint32_t> at;
    for (int32_t i = 0; i < DRONES_CUES; ++i) at.insert(Clock_Pack(cues[i].order, cues[i].row));
    for (int32_t i = 0; i < DRONES_CUE_TITLE; ++i) at.insert(SongRowPosition((SongRow(cues[i]) + SongRow(cues[i + 1])) / 2));
    return at;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Name(uint32_t at) { return std::to_string(Clock_Order(at)) + " " + std::to_string(Clock_Row(at)); }

class DemoScript : public ::testing::Test {
protected:
    void SetUp() override {
        Cmd_Init();
        Cvar_Init();
        ASSERT_EQ(Muck_Init(0), 1);
        ASSERT_EQ(Seam_Init(0), 1);
        ASSERT_EQ(Bore_Init(0), 1);
        ASSERT_EQ(Roll_Init(0), 1);
        ASSERT_EQ(Facet_Init(0), 1);
        Tracks_Init();
        Cmd_Register("effect_setTime", nullptr, nullptr, SetTime);
        Cmd_Register("demo_setEndTime", nullptr, nullptr, SetEndTime);
        Cmd_Register("demo_start", nullptr, nullptr, DemoStart);
        s_starts.clear();
        s_frame = 0;
        s_startFrame = -1;
        text = Script();
        ASSERT_FALSE(text.empty());
        std::vector<uint8_t> bytes;
        char error[256] = "";
        ASSERT_TRUE(Drones_Write(&bytes, error, sizeof error)) << error;
        module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module) openmpt_module_destroy(module);
        Muck_Shutdown();
        Facet_Shutdown();
        Tracks_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
    // The start-up part, as the demo runs it before the effects load: the script through the
    // command buffer, then the tracks file line by line.
    void RunStartUp() {
        CmdBuf_Append(ReadData("demo.cfg").c_str());
        CmdBuf_Execute();
        std::string tracks = ReadData("demo.tracks");
        Tracks_ReadLines(&tracks[0], "demo.tracks");
    }
    double Seconds(uint32_t at) {
        return openmpt_module_set_position_order_row(module, Clock_Order(at), Clock_Row(at));
    }
    std::string text;
    openmpt_module* module = nullptr;
};

TEST_F(DemoScript, EveryStartAndSceneKeyFallsOnASectionOfTheModule) {
    testing::internal::CaptureStdout();
    RunStartUp();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "") << "every line of the script is taken as it stands";
    const std::set<uint32_t> sections = SectionPositions();
    ASSERT_GE(s_starts.size(), 5u);
    for (const Start& s : s_starts) EXPECT_EQ(sections.count(s.at), 1u) << s.effect << " starts at " << Name(s.at);
    const DronesCue& end = Drones_Cues()[DRONES_CUE_END];
    EXPECT_EQ(s_starts.back().effect, "demo_end");
    EXPECT_EQ(s_starts.back().at, Clock_Pack(end.order, end.row));
    // The scenes change where the music does; the drums where the kit's table does.
    for (const auto& key : KeyPositions(text)) {
        const std::string& cvar = key.first;
        if (EndsWith(cvar, "_scene") || EndsWith(cvar, "_crossFade") || cvar.rfind("beat_", 0) == 0) {
            EXPECT_EQ(sections.count(key.second), 1u) << cvar << " keyed at " << Name(key.second);
        }
        // Every key lies where the music plays.
        EXPECT_GE(Seconds(key.second), 0.0) << cvar << " keyed at " << Name(key.second);
    }
}

TEST_F(DemoScript, TheDrumsThePictureAnswersAreTheKitsOwnOnEveryRow) {
    RunStartUp();
    const DronesCue* cues = Drones_Cues();
    const char* const names[3] = {"beat_kicks", "beat_snares", "beat_hats"};
    for (int32_t section = 0; section < DRONES_CUE_TITLE; ++section) {
        const int32_t first = SongRow(cues[section]), last = SongRow(cues[section + 1]);
        for (int32_t row = first; row < last; ++row) {
            const DronesDrums* d = Drones_Drums(section, row >= (first + last) / 2);
            const uint8_t want[3] = {d->kicks, d->snares, d->hats};
            for (int32_t drum = 0; drum < 3; ++drum) {
                float value = -1.0f;
                ASSERT_TRUE(Tracks_ValueAt(names[drum], SongRowPosition(row), 0.5f, &value)) << names[drum];
                ASSERT_EQ(value, float(want[drum])) << names[drum] << " in " << cues[section].name << " at song row " << row;
            }
        }
    }
    for (const char* name : names) {
        float value = -1.0f;
        ASSERT_TRUE(Tracks_ValueAt(name, Clock_Pack(cues[DRONES_CUE_TITLE].order, cues[DRONES_CUE_TITLE].row), 0.0f, &value));
        EXPECT_EQ(value, 0.0f) << name << ": no drums after the rise";
    }
}

// No effect holds more than 35 % of the film, and no look (an effect in one scene) more than
// 20 s: the looks of an effect change at its scene track's keys, and the particles give way
// to the title card on the title's hit.
TEST_F(DemoScript, NoEffectHoldsMoreThanAThirdOfTheFilmNorAnyLookTwentySeconds) {
    RunStartUp();
    std::vector<Start> starts = s_starts;
    std::stable_sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.at < b.at; });
    ASSERT_EQ(starts.back().effect, "demo_end");
    const double film = Seconds(starts.back().at);
    ASSERT_GT(film, 100.0);
    const std::multimap<std::string, uint32_t> keys = KeyPositions(text);
    const DronesCue& title = Drones_Cues()[DRONES_CUE_TITLE];
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const uint32_t from = starts[i].at, to = starts[i + 1].at;
        const double span = Seconds(to) - Seconds(from);
        EXPECT_LE(span, 0.35 * film) << starts[i].effect << " holds " << span << " s of " << film;
        std::set<uint32_t> cuts = {from, to};
        std::string scene = starts[i].effect + "_scene";
        std::transform(scene.begin(), scene.end(), scene.begin(), [](char c) { return char(std::tolower(c)); });
        const auto range = keys.equal_range(scene);
        for (auto k = range.first; k != range.second; ++k)
            if (k->second > from && k->second < to) cuts.insert(k->second);
        const uint32_t hit = Clock_Pack(title.order, title.row);
        if (hit > from && hit < to) cuts.insert(hit);
        for (auto c = cuts.begin(); std::next(c) != cuts.end(); ++c)
            EXPECT_LE(Seconds(*std::next(c)) - Seconds(*c), 20.0)
                << starts[i].effect << " keeps one look from " << Name(*c) << " to " << Name(*std::next(c));
    }
}

TEST_F(DemoScript, NothingWaitsAfterTheStartAndTheWholeScriptFitsTheBuffer) {
    EXPECT_LT(text.size(), 8192u - 1) << "the whole script fits the command buffer";
    EXPECT_EQ(text.find("\nwait "), std::string::npos);
    RunStartUp();
    // The first frame runs the rest: "demo_start", after which the buffer is empty, so the
    // command line's "-" lines run in that frame too.
    EXPECT_LT(s_startFrame, 0);
    CmdBuf_Update(1.0f / 70);
    CmdBuf_Update(1.0f / 70);
    EXPECT_EQ(s_startFrame, 0);
    const size_t before = s_starts.size();
    CmdBuf_Append("demo_setEndTime 0 16\n");
    CmdBuf_Update(1.0f / 70);
    ASSERT_EQ(s_starts.size(), before + 1) << "nothing holds a line queued after the start";
    EXPECT_EQ(s_starts.back().at, Clock_Pack(0, 16));
}

TEST_F(DemoScript, WrittenBackItIsItselfAndATunedKeyChangesOnlyItsLine) {
    const std::string tracks = ReadData("demo.tracks");
    RunStartUp();
    EXPECT_EQ(Tracks_FileText(), tracks) << "the committed tracks file is in the form track_write writes";
    Cmd_Execute("track_key seam_scene 0 64 2");
    const std::string tuned = Tracks_FileText();
    std::string want = tracks;
    const std::string before = "track_key seam_scene 0 64 1 step\n";
    ASSERT_NE(want.find(before), std::string::npos);
    want.replace(want.find(before), before.size(), "track_key seam_scene 0 64 2 step\n");
    EXPECT_EQ(tuned, want);
}

}  // namespace
