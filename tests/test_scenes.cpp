// The scene effects Seam, Bore and Roll over their generated data: the load's failures, a frame
// against its checksum, the drums' answers, scene changes and the light's ceiling; and the drum
// watch they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/maths.h"
#include "base/mem.h"
#include "archive/archive_format.h"
#include "archive/datafile.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "content/scenes.h"
#include "effects/beat.h"
#include "effects/bore.h"
#include "effects/facet.h"
#include "effects/roll.h"
#include "effects/seam.h"
#include "quarn/quarn.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "video/fade.h"
#include "video/image.h"
#include "video/image_file.h"
#include "video/video.h"
#include "tests/archive_fixture.h"

namespace {

const float DT = 1.0f / 70.0f;

struct SceneEffect {
    const char* name;
    int32_t file;                       // SCENES_*
    int32_t (*init)(int32_t phase);
    void (*start)();
    void (*update)(float dt);
    void (*draw)();
    void (*shutdown)();
};
const SceneEffect EFFECTS[] = {
    {"Seam", SCENES_SEAM, Seam_Init, Seam_Start, Seam_Update, Seam_Draw, Seam_Shutdown},
    {"Bore", SCENES_BORE, Bore_Init, Bore_Start, Bore_Update, Bore_Draw, Bore_Shutdown},
    {"Roll", SCENES_ROLL, Roll_Init, Roll_Start, Roll_Update, Roll_Draw, Roll_Shutdown},
    {"Facet", SCENES_FACET, Facet_Init, Facet_Start, Facet_Update, Facet_Draw, Facet_Shutdown},
};

// The music's position as the test sets it.
uint16_t s_order, s_row;
float s_fraction;
uint32_t Position(float* fraction) {
    *fraction = s_fraction;
    return Clock_Pack(s_order, s_row);
}
const ClockSource kPositionSource = {Position, nullptr};

// Each file is generated once per run of the tests.
std::vector<uint8_t> Generated(int32_t which) {
    static std::vector<uint8_t> files[SCENES_FILES];
    if (files[which].empty()) {
        uint32_t size = 0;
        uint8_t* file = Scenes_BuildFile(which, &size);
        EXPECT_NE(file, nullptr);
        if (file) files[which].assign(file, file + size);
        Mem_Free(file);
    }
    return files[which];
}

// The generated file rebuilt with one entry dropped (height 0) or given another height.
std::vector<uint8_t> Rebuilt(const std::vector<uint8_t>& bytes, const char* entryName, uint16_t height) {
    char error[256];
    Image* image = Image_LoadFromMemory(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
    EXPECT_NE(image, nullptr) << error;
    std::vector<ImageFileSource> entries;
    std::vector<uint8_t> padded(1 << 20, 7);
    for (uint32_t i = 0; i < image->entryCount; ++i) {
        const ImageEntry& e = image->entries[i];
        if (std::strcmp(e.name, entryName) != 0) {
            entries.push_back({e.name, e.flags, e.width, e.height, e.data});
        } else if (height != 0) {
            entries.push_back({e.name, e.flags, e.width, height, padded.data()});
        }
    }
    uint32_t size = 0;
    uint8_t* file = ImageFile_Build(image->palette, entries.data(), uint32_t(entries.size()), &size, error, sizeof error);
    EXPECT_NE(file, nullptr) << error;
    std::vector<uint8_t> out(file, file + size);
    Mem_Free(file);
    Image_Free(image);
    return out;
}

std::string ArchivePath() { return Fixture_ArchivePath("test_scenes_"); }

void MountArchive(const char* name, const std::vector<uint8_t>& file) {
    Fixture_MountOne("test_scenes_", name, file);
}

// FNV-1a of a block.
uint32_t Checksum(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

class Scenes : public ::testing::Test {
protected:
    void SetUp() override {
        Cmd_Init();
        Cvar_Init();
        Math_Init();
        Display_SetVirtualClock(true);
        ASSERT_EQ(Video_Init(1, 0, 1), 1);
        Fade_Reset();
        s_order = s_row = 0;
        s_fraction = 0.0f;
        Clock_SetSource(&kPositionSource);
        for (const SceneEffect& e : EFFECTS) ASSERT_EQ(e.init(0), 1) << e.name;
    }
    void TearDown() override {
        for (const SceneEffect& e : EFFECTS) e.shutdown();
        Clock_SetSource(nullptr);
        if (Datafile_IsMounted()) Datafile_Unmount();
        std::remove(ArchivePath().c_str());
        Fade_Reset();
        Video_Shutdown();
        Display_SetVirtualClock(false);
        Math_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
    }
    // Mounts the effect's generated data and loads it.
    void Load(const SceneEffect& e) {
        MountArchive(Scenes_FileName(e.file), Generated(e.file));
        ASSERT_EQ(e.init(1), 1) << e.name;
    }
    // n frames as the loop runs them, the music moving one row every 21 frames.
    void Run(const SceneEffect& e, int frames) {
        for (int f = 0; f < frames; ++f) {
            s_row = uint16_t(f / 21);
            s_fraction = float(f % 21) / 21.0f;
            e.update(DT);
            e.draw();
            Video_EndFrame(DT);
        }
    }
};

TEST_F(Scenes, MissingOrDamagedDataFailsTheLoadWithAMessage) {
    struct Case {
        int32_t effect;
        const char* what;
        const char* entry;    // the entry dropped or resized; null: the file whole
        uint16_t height;      // 0 drops it
        bool damaged, missing;
        const char* message;
    };
    const Case cases[] = {
        {0, "missing", nullptr, 0, false, true, "image: 'data/seam.dil' is not in the archive"},
        {0, "damaged", nullptr, 0, true, false, "image: 'data/seam.dil' is damaged"},
        {0, "no surface", "surface", 0, false, false, "effect: 'data/seam.dil' has no entry 'surface'\n"},
        {0, "short table", "lighting_lut", 63, false, false,
         "effect: 'data/seam.dil' entry 'lighting_lut' is 256x63; 256x64 needed\n"},
        {0, "no second palette", "palette_2", 0, false, false, "effect: 'data/seam.dil' has no entry 'palette_2'\n"},
        {1, "missing", nullptr, 0, false, true, "image: 'data/bore.dil' is not in the archive"},
        {1, "damaged", nullptr, 0, true, false, "image: 'data/bore.dil' is damaged"},
        {1, "short texture", "texture_1", 255, false, false,
         "effect: 'data/bore.dil' entry 'texture_1' is 256x255; 256x256 needed\n"},
        {1, "no palette", "palette_1", 0, false, false, "effect: 'data/bore.dil' has no entry 'palette_1'\n"},
        {2, "missing", nullptr, 0, false, true, "image: 'data/roll.dil' is not in the archive"},
        {2, "damaged", nullptr, 0, true, false, "image: 'data/roll.dil' is damaged"},
        {2, "short page", "page", 1399, false, false, "effect: 'data/roll.dil' entry 'page' is 320x1399; 320x1400 needed\n"},
        {2, "no table", "lighting_lut", 0, false, false, "effect: 'data/roll.dil' has no entry 'lighting_lut'\n"},
        {3, "missing", nullptr, 0, false, true, "image: 'data/facet.dil' is not in the archive"},
        {3, "no second palette", "palette_1", 0, false, false, "effect: 'data/facet.dil' has no entry 'palette_1'\n"},
    };
    for (const Case& c : cases) {
        const SceneEffect& e = EFFECTS[c.effect];
        std::vector<uint8_t> file = Generated(e.file);
        if (c.entry) file = Rebuilt(file, c.entry, c.height);
        if (c.damaged) file.resize(file.size() / 2);
        MountArchive(c.missing ? "other.dil" : Scenes_FileName(e.file), file);
        testing::internal::CaptureStdout();
        EXPECT_EQ(e.init(1), 0) << e.name << ", " << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << e.name << ", " << c.what << ": " << out;
        e.shutdown();  // safe after a failed load
        Datafile_Unmount();
    }
}

// Two seconds of each effect from its start, kicks on every beat and a snare on two and four:
// the picture, the light and the palette shown must stay what they were when these sums were
// taken (regenerate them only for an intended change, and look at the frames then).
TEST_F(Scenes, FrameAfterTwoSecondsMatchesItsChecksum) {
    struct Golden {
        uint32_t frame, light, palette;
    };
    const Golden golden[] = {
        {0x71d29699u, 0x64f8d977u, 0xdf013996u},  // Seam: the light made afresh each frame
        {0x42cb3b00u, 0x8c427a72u, 0x5e34a7a2u},  // Bore: the far end fogged, the light dithered
        {0xbafe46c6u, 0xb51ab440u, 0x2c36f5cfu},  // Roll: likewise, its band dithered
        {0x163e3c37u, 0xb51ab440u, 0xa58559a2u},  // Facet (its light is what Roll left: it draws none)
    };
    Cvar_Set("beat_kicks", "85");
    Cvar_Set("beat_snares", "68");
    Cvar_Set("beat_hats", "170");
    for (int i = 0; i < 4; ++i) {
        const SceneEffect& e = EFFECTS[i];
        Load(e);
        e.start();
        Run(e, 140);
        const uint32_t frame = Checksum(Video_GetFrameBuffer(0), VIDEO_FRAME_BYTES);
        const uint32_t light = Checksum(Video_GetLightBuffer(), VIDEO_FRAME_BYTES);
        const uint32_t palette = Checksum(Video_GetPackedPalette(), 1024);
        EXPECT_EQ(frame, golden[i].frame) << e.name << std::hex << " frame 0x" << frame;
        EXPECT_EQ(light, golden[i].light) << e.name << std::hex << " light 0x" << light;
        EXPECT_EQ(palette, golden[i].palette) << e.name << std::hex << " palette 0x" << palette;
        e.shutdown();
        Datafile_Unmount();
        Fade_Reset();
    }
}

// Where a kick or a snare lands, the picture answers on that very frame: brighter than the
// frame before, and brighter than the same moment without the drum.
TEST_F(Scenes, KicksAndSnaresBrightenTheFrameTheyLandOn) {
    auto brightness = [] {
        const uint8_t* frame = Video_GetFrameBuffer(0);
        const uint32_t* palette = Video_GetPackedPalette();
        uint64_t sum = 0;
        for (int i = 0; i < VIDEO_FRAME_BYTES; ++i) {
            const uint32_t c = palette[frame[i]];
            sum += (c >> 16 & 255) + (c >> 8 & 255) + (c & 255);
        }
        return sum;
    };
    for (int i : {0, 1, 3}) {  // Seam, Bore and Facet; the closing roll has no drums
        const SceneEffect& e = EFFECTS[i];
        Load(e);
        for (const char* drum : {"beat_kicks", "beat_snares"}) {
            uint64_t after[2];
            for (int with = 0; with < 2; ++with) {
                Cvar_Set("beat_kicks", "0");
                Cvar_Set("beat_snares", "0");
                e.start();
                Run(e, 20);  // row 0 throughout
                const uint64_t before = brightness();
                Cvar_Set(drum, with ? "2" : "0");  // the bar's row 1, from its start
                s_row = 1;
                s_fraction = 0.0f;
                e.update(DT);
                e.draw();
                Video_EndFrame(DT);
                after[with] = brightness();
                if (with) {
                    EXPECT_GT(after[with], before) << e.name << ", " << drum;
                }
            }
            EXPECT_GT(after[1], after[0] + after[0] / 50) << e.name << ", " << drum;
        }
        e.shutdown();
        Datafile_Unmount();
    }
}

// However hard the light is driven, no level passes 63: the blur's packed sums cannot carry
// and the composition never wraps a bright pixel round to black (the specks).
TEST_F(Scenes, LightNeverPassesTheTablesTopRow) {
    Cvar_Set("seam_glow", "9");
    Cvar_Set("beat_kicks", "255");
    Cvar_Set("beat_snares", "255");
    Cvar_Set("beat_hats", "255");
    for (const SceneEffect& e : EFFECTS) {
        Load(e);
        e.start();
        for (int f = 0; f < 200; ++f) {
            s_row = uint16_t(f);  // a hit on every frame
            e.update(DT);
            e.draw();
            const uint8_t* light = Video_GetLightBuffer();
            uint8_t top = 0;
            for (int i = 0; i < VIDEO_FRAME_BYTES; ++i) top = light[i] > top ? light[i] : top;
            ASSERT_LE(top, 63) << e.name << " frame " << f;
        }
        e.shutdown();
        Datafile_Unmount();
    }
}

// A new scene: a cut shows its palette on the same frame, a cross-fade moves toward it.
TEST_F(Scenes, SceneChangeCutsOrCrossFadesThePalette) {
    struct Case {
        int32_t effect;
        const char* sceneCvar;
        const char* fadeCvar;
    };
    const Case cases[] = {{0, "seam_scene", "seam_crossFade"}, {1, "bore_scene", "bore_crossFade"}, {3, "facet_scene", nullptr}};
    for (const Case& c : cases) {
        const SceneEffect& e = EFFECTS[c.effect];
        const std::vector<uint8_t> bytes = Generated(e.file);
        char error[256];
        Image* image = Image_LoadFromMemory(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
        ASSERT_NE(image, nullptr) << error;
        const uint8_t* second = Image_FindEntry(image, "palette_1")->data;
        std::vector<uint32_t> expected(256);
        for (int k = 0; k < 256; ++k) {
            Video_SetPaletteEntry(uint8_t(k), second[3 * k], second[3 * k + 1], second[3 * k + 2]);
            expected[k] = Video_GetPackedPalette()[k];
        }
        Load(e);
        for (const char* fade : {"0", "1"}) {
            if (!c.fadeCvar && fade[0] == '1') continue;  // Facet cuts on the bar, always
            Cvar_Set(c.sceneCvar, "0");
            if (c.fadeCvar) Cvar_Set(c.fadeCvar, fade);
            e.start();
            Run(e, 3);
            Cvar_Set(c.sceneCvar, "1");
            Run(e, 1);
            const bool same = std::memcmp(Video_GetPackedPalette(), expected.data(), 1024) == 0;
            EXPECT_EQ(same, fade[0] == '0') << e.name << ", cross-fade " << fade;
            EXPECT_EQ(Fade_IsActive(), fade[0] == '1') << e.name << ", cross-fade " << fade;
            Run(e, 80);  // past the second's fade
            EXPECT_EQ(std::memcmp(Video_GetPackedPalette(), expected.data(), 1024), 0) << e.name << ", " << fade;
        }
        Image_Free(image);
        e.shutdown();
        Datafile_Unmount();
        Fade_Reset();
    }
}

// Facet's frame is the position's: played up to a row (and its fraction) or jumped to it, the
// same bytes; and it moves from one position to the next.
TEST_F(Scenes, FacetsFrameIsThePositionsHoweverItIsReached) {
    const SceneEffect& e = EFFECTS[3];
    Load(e);
    Cvar_Set("beat_kicks", "85");
    Cvar_Set("beat_snares", "68");
    Cvar_Set("beat_hats", "170");
    e.start();
    Run(e, 21 * 40 + 7);  // to row 40, frame 7 of its 21
    const uint32_t played = Checksum(Video_GetFrameBuffer(0), VIDEO_FRAME_BYTES);
    for (int pass = 0; pass < 2; ++pass) {
        e.start();  // a jump straight there, twice
        e.update(DT);
        e.draw();
        EXPECT_EQ(Checksum(Video_GetFrameBuffer(0), VIDEO_FRAME_BYTES), played) << "pass " << pass;
    }
    s_row = 41;
    s_fraction = 0.0f;
    e.update(DT);
    e.draw();
    EXPECT_NE(Checksum(Video_GetFrameBuffer(0), VIDEO_FRAME_BYTES), played) << "the next row moves on";
    e.shutdown();
    Datafile_Unmount();
}

// Every cvar a scene effect reads, its own and the drums', at numbers the console's rule reads
// (nan, the infinities, 1e30): set before the effect starts and again while it runs, the effect
// loads or refuses and runs on. A value that becomes an index, a count or a duration is handled
// before any cast (the sanitizer build stops at a float cast out of range), and the light never
// passes the table's top row.
TEST_F(Scenes, EveryCvarAtAnyNumberRunsSafely) {
    const char* const values[] = {"nan", "inf", "-inf", "1e30"};
    Cvar* cvars[256];
    const int32_t count = Cvar_List(cvars, 256);
    for (const SceneEffect& e : EFFECTS) {
        std::string own(e.name);
        for (char& c : own) c = char(std::tolower(static_cast<unsigned char>(c)));
        own += "_";
        for (int32_t i = 0; i < count; ++i) {
            Cvar* cvar = cvars[i];
            if (std::strncmp(cvar->name, own.c_str(), own.size()) != 0 && std::strncmp(cvar->name, "beat_", 5) != 0)
                continue;
            const std::string was = cvar->text;
            for (const char* value : values) {
                SCOPED_TRACE(std::string(cvar->name) + " " + value);
                for (const bool beforeStart : {true, false}) {
                    Fade_Reset();
                    Cvar_SetText(cvar, beforeStart ? value : was.c_str());
                    MountArchive(Scenes_FileName(e.file), Generated(e.file));
                    if (e.init(1) == 1) {
                        e.start();
                        Run(e, 8);
                        Cvar_SetText(cvar, value);
                        Run(e, 16);
                        const uint8_t* light = Video_GetLightBuffer();
                        EXPECT_LE(*std::max_element(light, light + VIDEO_FRAME_BYTES), 63);
                    }
                    e.shutdown();
                    Datafile_Unmount();
                }
            }
            Cvar_SetText(cvar, was.c_str());
        }
    }
}

// The roll moves its page by whole rows, from the time alone: 70 rows a second by default, so
// one row every 70 Hz frame, and the same speed at another frame rate.
TEST_F(Scenes, RollMovesWholeRowsAtSeventyASecond) {
    const SceneEffect& e = EFFECTS[2];
    const std::vector<uint8_t> bytes = Generated(e.file);
    char error[256];
    Image* image = Image_LoadFromMemory(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
    ASSERT_NE(image, nullptr) << error;
    const uint8_t* page = Image_FindEntry(image, "page")->data;
    Load(e);
    for (const int rate : {70, 60, 50}) {
        SCOPED_TRACE(std::to_string(rate) + " frames a second");
        e.start();
        for (int f = 1; f <= 4 * rate; ++f) {
            e.update(1.0f / float(rate));
            e.draw();
            // Which rows are shown: at 70 a second, the nearest whole row (either one at a half).
            int shown = -1;
            for (int top = f * 70 / rate - 1; top <= f * 70 / rate + 2 && shown < 0; ++top)
                if (std::memcmp(Video_GetFrameBuffer(1), page + top * VIDEO_WIDTH, VIDEO_FRAME_BYTES) == 0) shown = top;
            ASSERT_GE(shown, 0) << "frame " << f << ": no whole row";
            ASSERT_LE(std::fabs(double(shown) - f * 70.0 / rate), 0.5 + 1e-3) << "frame " << f;
            if (rate == 70) ASSERT_EQ(shown, f) << "a row each frame";
        }
    }
    Image_Free(image);
}

TEST_F(Scenes, RollSinksToBlackWhenItsTimeComes) {
    const SceneEffect& e = EFFECTS[2];
    Load(e);
    Cvar_Set("roll_fadeIn", "0");
    Cvar_Set("roll_fadeOut", "1");
    e.start();
    Run(e, 69);
    EXPECT_FALSE(Fade_IsActive());
    Run(e, 2);
    EXPECT_TRUE(Fade_IsActive());
    Run(e, 80);
    EXPECT_FALSE(Fade_IsActive());
    for (int k = 0; k < 256; ++k) ASSERT_EQ(Video_GetPackedPalette()[k], 0u) << k;
}

// The drum watch: the bar's row against the masks, once per new row.
TEST_F(Scenes, BeatHitsOnNewRowsByTheMasks) {
    struct Step {
        uint16_t order, row;
        uint32_t hits;
    };
    Cvar_Set("beat_kicks", "85");    // rows 0, 2, 4, 6
    Cvar_Set("beat_snares", "68");   // rows 2, 6
    Cvar_Set("beat_hats", "170");    // rows 1, 3, 5, 7
    const Step steps[] = {
        {0, 0, BEAT_KICK}, {0, 0, 0},                       // a row is heard once
        {0, 1, BEAT_HAT}, {0, 2, BEAT_KICK | BEAT_SNARE},
        {0, 10, BEAT_KICK | BEAT_SNARE},                    // row 10 is the bar's row 2
        {1, 10, BEAT_KICK | BEAT_SNARE},                    // another order is another row
        {0xFFFF, 0xFFFF, 0},                                // no position, no hit
        {1, 13, BEAT_HAT},
    };
    Beat_Reset();
    for (const Step& s : steps) {
        s_order = s.order;
        s_row = s.row;
        Beat_Update(DT);
        EXPECT_EQ(Beat_Hits(), s.hits) << s.order << " " << s.row;
    }
    // A hit's level is 1 and falls in a straight line over beat_fall seconds.
    Cvar_Set("beat_fall", "0.5");
    Beat_Reset();
    s_row = 16;
    Beat_Update(DT);
    EXPECT_EQ(Beat_Level(BEAT_KICK), 1.0f);
    EXPECT_EQ(Beat_Level(BEAT_SNARE), 0.0f);
    Beat_Update(0.25f);
    EXPECT_FLOAT_EQ(Beat_Level(BEAT_KICK), 0.5f);
    Beat_Update(0.3f);
    EXPECT_EQ(Beat_Level(BEAT_KICK), 0.0f);
}

// The level as a function of the position: from the row a drum last played on in this order,
// falling over fallRows rows.
TEST_F(Scenes, BeatLevelAtFallsFromTheLastRowPlayedInTheOrder) {
    Cvar_Set("beat_kicks", "85");    // rows 0, 2, 4, 6
    Cvar_Set("beat_snares", "68");   // rows 2, 6
    Cvar_Set("beat_hats", "170");    // rows 1, 3, 5, 7
    const struct {
        uint32_t drum;
        uint32_t position;
        float fraction, fallRows, level;
    } cases[] = {
        {BEAT_KICK, Clock_Pack(0, 0), 0.0f, 1.0f, 1.0f},
        {BEAT_KICK, Clock_Pack(3, 0), 0.5f, 1.0f, 0.5f},     // the order's first row counts
        {BEAT_KICK, Clock_Pack(3, 1), 0.5f, 2.0f, 0.25f},    // from row 0, a row and a half ago
        {BEAT_KICK, Clock_Pack(3, 1), 0.5f, 1.0f, 0.0f},     // fallen
        {BEAT_SNARE, Clock_Pack(0, 10), 0.6f, 1.2f, 0.5f},   // row 10 is the bar's row 2
        {BEAT_SNARE, Clock_Pack(0, 11), 0.25f, 1.2f, 0.0f},
        {BEAT_HAT, Clock_Pack(2, 0), 0.0f, 4.0f, 0.0f},      // the order before is not looked at
        {BEAT_HAT, CLOCK_UNKNOWN, 0.0f, 4.0f, 0.0f},
        {BEAT_KICK, Clock_Pack(0, 0), 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drum << " " << c.position << " " << c.fraction << " " << c.fallRows);
        EXPECT_FLOAT_EQ(Beat_LevelAt(c.drum, c.position, c.fraction, c.fallRows), c.level);
    }
}

}  // namespace
