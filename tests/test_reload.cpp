// Reload on save: the whole demo on the virtual clock with a data folder, a file written into
// the folder at a known tick, and the tick from which the running demo shows it. A file that
// does not load leaves the demo running as it was, with a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/mem.h"
#include "base/platform.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "content/drones.h"
#include "content/pictures.h"
#include "content/scenes.h"
#include "music/audio.h"
#include "music/music.h"
#include "quarn/quarn.h"
#include "sequencer/effects.h"
#include "video/fade.h"
#include "video/image.h"
#include "video/image_file.h"
#include "tests/temp_dir.h"

namespace {

struct Tick {
    uint16_t order, row;
    float radius;            // muck_minRadius
    uint64_t greenBlue;      // green and blue of the picture standing at the tick
    double songLength;
    bool fading;             // a palette fade runs
};

struct Plan {
    size_t writeAt;                        // the tick after which the file is written
    std::function<void()> write;
    std::vector<Tick> ticks;
    std::vector<uint32_t> standing;
    std::function<void(size_t tick)> each;  // optional: called at every tick with its number
};
Plan* s_plan;

void OnPresent(const uint32_t* pixels, int32_t width, int32_t height, void*) {
    s_plan->standing.assign(pixels, pixels + width * height);
}

void OnTick(void*) {
    static int16_t samples[630 * 2];
    const bool started = Effects_HasStarted();
    if (started) {
        Tick t{};
        Music_GetPosition(&t.order, &t.row);
        const Cvar* radius = Cvar_Find("muck_minRadius");
        t.radius = radius ? radius->value : 0.0f;
        for (uint32_t p : s_plan->standing) t.greenBlue += (p >> 8 & 0xFF) + (p & 0xFF);
        t.songLength = Audio_SongLength();
        t.fading = Fade_IsActive();
        s_plan->ticks.push_back(t);
        if (s_plan->each) s_plan->each(s_plan->ticks.size());
        if (s_plan->ticks.size() == s_plan->writeAt) s_plan->write();
    }
    Audio_Render(samples, 630);
}

void WriteFile(const std::string& path, const void* data, size_t size) {
    // Whole under another name, then renamed over the file, as an editor saves (std::rename
    // refuses to replace a file on Windows).
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    ASSERT_NE(f, nullptr) << part;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ASSERT_TRUE(Platform_Replace(part.c_str(), path.c_str())) << path;
}

std::string CommittedScript() {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/data/demo.cfg", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string CommittedTracks() {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/data/demo.tracks", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Reload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(VORN_BINARY_DIR "/ek-vorn.dat", R_OK), 0) << "the build packs the archive";
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        folder = Temp_MakeDir("vorn-test-reload");
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(chdir(VORN_BINARY_DIR), 0);
        Display_SetVirtualClock(true);
        Display_GetWindow().SetFrameSink(OnPresent, nullptr);
        Display_SetTickSink(OnTick, nullptr);
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
    }
    void TearDown() override {
        Display_SetTickSink(nullptr, nullptr);
        Display_GetWindow().SetFrameSink(nullptr, nullptr);
        Display_SetVirtualClock(false);
        EXPECT_EQ(chdir(cwd), 0);
        Temp_Remove(folder);
    }
    int Run(Plan* plan, int frames) {
        s_plan = plan;
        const std::string count = std::to_string(frames);
        std::vector<const char*> args = {"vorn", "-nosound", "-data", folder.c_str(), "-frames", count.c_str()};
        Display_GetWindow().QueueKey(0x1B, false);
        testing::internal::CaptureStdout();
        const int status = App_Main(int(args.size()), const_cast<char**>(args.data()));
        output = testing::internal::GetCapturedStdout();
        Audio_SetOutput(AUDIO_OUTPUT_MANUAL);
        return status;
    }
    // The first tick at or after `from` that passes, or the tick count.
    static size_t First(const std::vector<Tick>& ticks, size_t from, const std::function<bool(const Tick&)>& passes) {
        size_t i = from;
        while (i < ticks.size() && !passes(ticks[i])) ++i;
        return i;
    }
    char cwd[4096];
    std::string folder, output;
};

const size_t kWriteAt = 100;
const size_t kSecond = 70;  // ticks

TEST_F(Reload, ASavedScriptTakesEffectWithinASecond) {
    // One more key, the spawn radius from the song's start: saved into the tracks file, or into
    // the start-up script beside a tracks file that keys nothing (the maker's own).
    std::string script = CommittedScript();
    const std::string start = "\nwaitframe\ndemo_start";
    ASSERT_NE(script.find(start), std::string::npos);
    script.insert(script.find(start) + 1, "track_key muck_minRadius 0 0 0.9 step\n");
    const std::string tracks = CommittedTracks() + "track_key muck_minRadius 0 0 0.9 step\n";
    const struct {
        const char* name;
        const std::string& text;
        const char* before;   // a file in the folder from the start, or null
        bool typedFirst;      // a key typed live, unsaved, just before the save from outside
    } cases[] = {{"demo.tracks", tracks, nullptr, true}, {"demo.cfg", script, "demo.tracks", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((folder + "/demo.tracks").c_str());
        std::remove((folder + "/demo.cfg").c_str());
        if (c.before) WriteFile(folder + "/" + c.before, "# nothing\n", 10);
        Plan plan;
        plan.writeAt = kWriteAt;
        plan.write = [&] {
            if (c.typedFirst) Cmd_Execute("track_key muck_minRadius 1 0 0.5");
            WriteFile(folder + "/" + c.name, c.text.data(), c.text.size());
        };
        ASSERT_EQ(Run(&plan, 300), 0) << output;
        const std::vector<Tick>& t = plan.ticks;
        ASSERT_GT(t.size(), kWriteAt + kSecond);
        EXPECT_NE(t[kWriteAt - 1].radius, 0.9f);
        const size_t seen = First(t, kWriteAt, [](const Tick& x) { return x.radius == 0.9f; });
        EXPECT_LE(seen, kWriteAt + kSecond) << "seen " << seen - kWriteAt << " ticks after the write";
        std::printf("%s: seen %zu ticks (%.0f ms of the demo's clock) after the write\n", c.name, seen - kWriteAt,
                    1000.0 * double(seen - kWriteAt) / 70.0);
        EXPECT_NE(output.find(std::string("data: '") + c.name + "' ran again at order 0 row "), std::string::npos)
            << output;
        const bool said = output.find(std::string("data: '") + c.name +
                                      "' replaced 1 change to the tracks and cues made live and not saved") != std::string::npos;
        EXPECT_EQ(said, c.typedFirst) << output;
        // The music went on: no jump back.
        for (size_t i = 1; i < t.size(); ++i) ASSERT_GE(t[i].row, t[i - 1].row) << i;
    }
}

// A cue the music has passed, changed in a saved tracks file: the state it set is rebuilt at the
// position, as if the demo had played there with the new cue.
TEST_F(Reload, ACueChangedBehindTheMusicIsReplayedWithinASecond) {
    // beat_fall: a cvar no track keys, so a cue's "set" takes.
    const std::string before = CommittedTracks() + "cue_add 0 1 \"set beat_fall 0.3\"\n";
    const std::string after = CommittedTracks() + "cue_add 0 1 \"set beat_fall 0.4\"\n";
    WriteFile(folder + "/demo.tracks", before.data(), before.size());
    std::vector<float> fall;
    Plan plan;
    plan.writeAt = kWriteAt;
    plan.write = [&] { WriteFile(folder + "/demo.tracks", after.data(), after.size()); };
    plan.each = [&](size_t) { fall.push_back(Cvar_Find("beat_fall")->value); };
    ASSERT_EQ(Run(&plan, 300), 0) << output;
    const std::vector<Tick>& t = plan.ticks;
    ASSERT_GT(t.size(), kWriteAt + kSecond);
    EXPECT_EQ(fall[kWriteAt - 1], 0.3f);
    EXPECT_GT(t[kWriteAt - 1].row, 1u) << "the cue's row is behind the music when the file is saved";
    size_t seen = kWriteAt;
    while (seen < fall.size() && fall[seen] != 0.4f) ++seen;
    EXPECT_LE(seen, kWriteAt + kSecond) << "seen " << seen - kWriteAt << " ticks after the write";
}

// The picture on screen at the top of the demo is Seam's: its file saved again, every colour red.
TEST_F(Reload, ASavedPictureTakesEffectWithinASecond) {
    uint32_t size = 0;
    uint8_t* generated = Scenes_BuildFile(SCENES_SEAM, &size);
    char error[256];
    Image* image = Image_LoadFromMemory(generated, size, error, sizeof error);
    Mem_Free(generated);
    ASSERT_NE(image, nullptr) << error;
    std::vector<uint8_t> red(768, 0);
    for (int i = 0; i < 256; ++i) red[3 * i] = 63;
    std::vector<ImageFileSource> entries;
    for (uint32_t i = 0; i < image->entryCount; ++i) {
        const ImageEntry& e = image->entries[i];
        // The other scenes' palettes red as well, so that any scene shows the change.
        entries.push_back({e.name, e.flags, e.width, e.height, e.width == 768 && e.height == 1 ? red.data() : e.data});
    }
    uint8_t* file = ImageFile_Build(red.data(), entries.data(), uint32_t(entries.size()), &size, error, sizeof error);
    Image_Free(image);
    ASSERT_NE(file, nullptr) << error;
    const std::vector<uint8_t> bytes(file, file + size);
    Mem_Free(file);
    Plan plan;
    plan.writeAt = kWriteAt;
    plan.write = [&] { WriteFile(folder + "/seam.dil", bytes.data(), bytes.size()); };
    ASSERT_EQ(Run(&plan, 300), 0) << output;
    const std::vector<Tick>& t = plan.ticks;
    ASSERT_GT(t.size(), kWriteAt + kSecond);
    ASSERT_GT(t[kWriteAt - 1].greenBlue, 0u);
    const size_t seen = First(t, kWriteAt, [](const Tick& x) { return x.greenBlue == 0; });
    EXPECT_LE(seen, kWriteAt + kSecond) << "seen " << seen - kWriteAt << " ticks after the write";
    std::printf("picture: seen %zu ticks (%.0f ms of the demo's clock) after the write\n", seen - kWriteAt,
                1000.0 * double(seen - kWriteAt) / 70.0);
    EXPECT_NE(output.find("data: the effects' data loaded again ('seam.dil')"), std::string::npos) << output;
    // Read once: checked, and that same image taken by the effect.
    size_t reads = 0;
    for (size_t at = output.find("data: 'seam.dil' from the data folder"); at != std::string::npos;
         at = output.find("data: 'seam.dil' from the data folder", at + 1))
        ++reads;
    EXPECT_EQ(reads, 1u) << output;
}

// A picture saved into the folder while the demo runs is taken in at the position: the effect is
// brought back to the very frame it was at, so a picture saved unchanged changes no frame at all
// (before, the effect started again, its light rising from black), in Seam and in Muck.
TEST_F(Reload, APictureSavedUnchangedChangesNoFrame) {
    for (const int effect : {0, 1}) {
        SCOPED_TRACE(effect == 0 ? "Seam" : "Muck");
        std::vector<uint8_t> bytes;
        if (effect == 0) {
            uint32_t size = 0;
            uint8_t* generated = Scenes_BuildFile(SCENES_SEAM, &size);
            bytes.assign(generated, generated + size);
            Mem_Free(generated);
        } else {
            std::unique_ptr<Pictures> pictures(new Pictures);
            Pictures_Build(pictures.get());
            uint32_t size = 0;
            uint8_t* generated = Pictures_BuildFile(pictures.get(), &size);
            bytes.assign(generated, generated + size);
            Mem_Free(generated);
        }
        std::vector<uint64_t> runs[2];
        for (int saved = 0; saved < 2; ++saved) {
            Plan plan;
            plan.writeAt = saved ? kWriteAt : 0;
            std::vector<uint64_t>& hashes = runs[saved];
            plan.each = [&plan, &hashes, effect](size_t tick) {
                if (tick == 2) CmdBuf_Append(effect == 0 ? "demo_seek 0 100\n" : "demo_seek 1 200\n");
                uint64_t h = 1469598103934665603ull;
                for (uint32_t p : plan.standing) h = (h ^ p) * 1099511628211ull;
                hashes.push_back(h);
            };
            plan.write = [&] {
                WriteFile(folder + (effect == 0 ? "/seam.dil" : "/muck.dil"), bytes.data(), bytes.size());
            };
            ASSERT_EQ(Run(&plan, 260), 0) << output;
            if (saved) {
                EXPECT_NE(output.find("data: the effects' data loaded again"), std::string::npos) << output;
            }
            std::remove((folder + "/seam.dil").c_str());
            std::remove((folder + "/muck.dil").c_str());
        }
        ASSERT_EQ(runs[0].size(), runs[1].size());
        ASSERT_GT(runs[0].size(), kWriteAt + kSecond);
        for (size_t i = 0; i < runs[0].size(); ++i) ASSERT_EQ(runs[0][i], runs[1][i]) << "tick " << i;
    }
}

// A fade steps the palette of an effect's picture, which taking in a picture frees, and an effect
// started afresh need not start a fade of its own (Muck away from its sync rows, Roll without its
// fade-in): the fade stops there rather than step freed memory.
TEST_F(Reload, ASavedPictureStopsARunningFade) {
    uint32_t size = 0;
    std::unique_ptr<Pictures> pictures(new Pictures);
    Pictures_Build(pictures.get());
    uint8_t* generated = Pictures_BuildFile(pictures.get(), &size);
    ASSERT_NE(generated, nullptr);
    const std::vector<uint8_t> bytes(generated, generated + size);
    Mem_Free(generated);
    static uint8_t palette[768];
    Plan plan;
    plan.writeAt = kWriteAt;
    plan.each = [](size_t tick) {
        if (tick == 40) CmdBuf_Append("demo_seek 1 192\n");  // Muck's start
        if (tick == 80) Fade_FromBlack(100.0f, palette);
    };
    plan.write = [&] { WriteFile(folder + "/muck.dil", bytes.data(), bytes.size()); };
    ASSERT_EQ(Run(&plan, 300), 0) << output;
    const std::vector<Tick>& t = plan.ticks;
    ASSERT_NE(output.find("data: the effects' data loaded again ('muck.dil')"), std::string::npos) << output;
    ASSERT_GT(t.size(), kWriteAt + kSecond);
    ASSERT_EQ(t[kWriteAt].order, 1);
    ASSERT_EQ(t.back().order, 1) << "still Muck's, before its own fades";
    ASSERT_TRUE(t[kWriteAt].fading);
    EXPECT_FALSE(t.back().fading);
}

TEST_F(Reload, ASavedModulePlaysOnFromTheSameRowWithinASecond) {
    XmModule module = Drones_Build();
    module.orders.push_back(module.orders.back());  // one order more: a longer song
    std::vector<uint8_t> bytes;
    char error[256];
    ASSERT_TRUE(Xm_Write(module, &bytes, error, sizeof error)) << error;
    Plan plan;
    plan.writeAt = kWriteAt;
    plan.write = [&] { WriteFile(folder + "/drones.xm", bytes.data(), bytes.size()); };
    ASSERT_EQ(Run(&plan, 300), 0) << output;
    const std::vector<Tick>& t = plan.ticks;
    ASSERT_GT(t.size(), kWriteAt + kSecond);
    const double before = t[kWriteAt - 1].songLength;
    const size_t seen = First(t, kWriteAt, [&](const Tick& x) { return x.songLength > before + 1.0; });
    EXPECT_LE(seen, kWriteAt + kSecond) << "seen " << seen - kWriteAt << " ticks after the write";
    std::printf("module: seen %zu ticks (%.0f ms of the demo's clock) after the write\n", seen - kWriteAt,
                1000.0 * double(seen - kWriteAt) / 70.0);
    EXPECT_NE(output.find("music: 'data/drones.xm' loaded again, playing on from order 0 row "), std::string::npos)
        << output;
    // On from the row it was at: no row is skipped back or far ahead.
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i].row == 0xFFFF || t[i - 1].row == 0xFFFF) continue;  // the swap not heard yet
        ASSERT_GE(t[i].row, t[i - 1].row) << i;
        ASSERT_LE(t[i].row, t[i - 1].row + 1) << i;
    }
}

TEST_F(Reload, AModuleFarLargerThanAnyIsRefusedByItsSizeUnread) {
    const std::string module = folder + "/drones.xm";
    // Saved while the demo runs: refused, and the music goes on.
    Plan plan;
    plan.writeAt = kWriteAt;
    plan.write = [&] {
        WriteFile(module, "x", 1);
        std::filesystem::resize_file(module, uint64_t(MUSIC_MODULE_LIMIT) + 1);
    };
    ASSERT_EQ(Run(&plan, 250), 0) << output;
    EXPECT_NE(output.find("music: 'data/drones.xm' is 268435457 bytes, more than the 268435456 a module may hold; the "
                          "music plays on as it was"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("data: 'drones.xm' from the data folder"), std::string::npos) << "never read: " << output;
    EXPECT_GT(plan.ticks.back().row, plan.ticks[kWriteAt].row) << "the music went on";
    // There from the start: the start stops, having read nothing of it.
    Plan none;
    none.writeAt = 100000;
    EXPECT_EQ(Run(&none, 10), 1) << output;
    EXPECT_NE(output.find("Failed to load data/drones.xm"), std::string::npos) << output;
    EXPECT_EQ(output.find("data: 'drones.xm' from the data folder"), std::string::npos) << output;
    // The failed start left nothing behind: with the file gone, the next start plays.
    ASSERT_EQ(std::remove(module.c_str()), 0);
    Plan after;
    after.writeAt = 100000;
    EXPECT_EQ(Run(&after, 10), 0) << output;
    EXPECT_FALSE(after.ticks.empty()) << output;
}

TEST_F(Reload, DamagedFilesLeaveTheDemoRunningAsItWas) {
    // The demo's module saved halfway, and a module of one short pattern, which has no row as
    // far on as the music is by then.
    std::vector<uint8_t> whole, tiny;
    char error[256];
    ASSERT_TRUE(Xm_Write(Drones_Build(), &whole, error, sizeof error)) << error;
    const std::string half(whole.begin(), whole.begin() + whole.size() * 6 / 10);
    XmModule small = Xm_NewModule("short", 2, 6, 125);
    small.orders = {uint8_t(Xm_AddPattern(&small, 4))};
    ASSERT_TRUE(Xm_Write(small, &tiny, error, sizeof error)) << error;
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"drones.xm", "not a module at all", "music: 'data/drones.xm' is not a module libopenmpt plays; the music "
                                              "plays on as it was"},
        {"drones.xm", half, "music: 'data/drones.xm' is cut short ("},
        {"drones.xm", std::string(tiny.begin(), tiny.end()),
         "music: 'data/drones.xm' has no order 0 row "},
        {"muck.dil", std::string("\x01\x02", 2), "data: 'muck.dil' does not load; the effects keep their data"},
        {"demo.cfg", std::string("track_key muck_minRadius 0 0 3\n\0tail", 36),
         "data: 'data/demo.cfg' has a zero byte at offset 31; the tracks and cues stay as they were"},
        // Too long for the command buffer, as start-up would refuse it, though its lines run one by one.
        {"demo.cfg", "track_key muck_minRadius 0 0 3\n" + std::string(8160, '#') + "\n",
         "data: 'data/demo.cfg' is 8192 bytes, more than the 8190 the command buffer holds; the tracks and cues stay "
         "as they were"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plan plan;
        plan.writeAt = kWriteAt;
        plan.write = [&] { WriteFile(folder + "/" + c.name, c.bytes.data(), c.bytes.size()); };
        ASSERT_EQ(Run(&plan, 250), 0) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        const std::vector<Tick>& t = plan.ticks;
        ASSERT_GT(t.size(), 200u);
        EXPECT_GT(t.back().row, t[kWriteAt].row) << "the music went on";
        EXPECT_FLOAT_EQ(t.back().radius, t[kWriteAt - 1].radius) << "the tracks stayed";
        EXPECT_GT(t.back().greenBlue, 0u) << "the picture stayed";
        std::remove((folder + "/" + c.name).c_str());
    }
}

}  // namespace
