// The program as a demo maker tunes it: the built vorn, its console lines on standard input
// ("-console"), rendered on the virtual clock of a capture so that every run is the same.
// Tracks keep a tuned value through a loop, a seek lands on its section's look, the command
// line's "-" lines run in the first frame.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/drones.h"
#include "sequencer/clock.h"

namespace {

class Tuning : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-tuning-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (!dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }
    // vorn from the build folder, capturing into a fresh folder of ours, with the lines on its
    // standard input. The status, or -1 for a crash; stdout in `output`, stderr in `progress`.
    int Run(const std::string& lines, std::vector<std::string> args) {
        static int runs = 0;
        const std::string capture = dir + "/capture" + std::to_string(runs++);
        {
            std::ofstream in(dir + "/in.txt", std::ios::binary);
            in << lines;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open((dir + "/in.txt").c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0 || chdir(VORN_BINARY_DIR) != 0) _exit(127);
            if (!std::freopen((dir + "/out.txt").c_str(), "w", stdout)) _exit(127);
            if (!std::freopen((dir + "/err.txt").c_str(), "w", stderr)) _exit(127);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            std::vector<std::string> all = {"vorn", "-capture", capture, "-console"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VORN_BINARY_DIR "/vorn", argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        output = Read(dir + "/out.txt");
        progress = Read(dir + "/err.txt");
        frames = 0;
        if (DIR* d = opendir(capture.c_str())) {
            while (dirent* e = readdir(d)) frames += std::string(e->d_name).rfind("frame_", 0) == 0;
            closedir(d);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every line of the output that begins with the text.
    std::vector<std::string> Lines(const std::string& begin) const {
        std::vector<std::string> found;
        size_t at = 0;
        while (at < output.size()) {
            size_t end = output.find('\n', at);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(at, end - at);
            if (line.rfind(begin, 0) == 0) found.push_back(line);
            at = end + 1;
        }
        return found;
    }
    std::string dir, output, progress;
    int frames = 0;
};

// A row of the music lasts 0.3 s: 21 frames at 70 a second.
const int kRowFrames = 21;

TEST_F(Tuning, AValueKeyedInALoopKeepsThroughTenPasses) {
    // The README's recipe: loop the break's first 16 rows, key the radius at its start, and set an
    // untracked value. Every 4.8 s (one pass) the position and the values are shown.
    std::string lines = "waitframe\nwaitframe\ndemo_seek 1 0\ndemo_loop 1 0 1 16\nset muck_minRadius 0.05\n"
                        "track_key muck_minRadius 1 0 0.05\nset muck_blurSpeedScale 0.7\n";
    for (int pass = 0; pass < 10; ++pass)
        lines += "wait 4.8\ndemo_pause 1\ndemo_pause 0\ncvarlist muck_minRadius\ncvarlist muck_blurSpeedScale\n";
    ASSERT_EQ(Run(lines, {"-frames", "3600"}), 0) << output << progress;
    EXPECT_NE(output.find("track: muck_minRadius follows its track; key it where the music is with "
                          "\"track_keyNow muck_minRadius 0.05\""),
              std::string::npos)
        << output;
    const std::vector<std::string> paused = Lines("demo: paused at ");
    ASSERT_EQ(paused.size(), 10u) << output;
    for (const std::string& p : paused) {
        unsigned order = 9, row = 99;
        ASSERT_EQ(std::sscanf(p.c_str(), "demo: paused at order %u row %u", &order, &row), 2) << p;
        EXPECT_EQ(order, 1u) << p;
        EXPECT_LE(row, 16u) << p;
    }
    const std::vector<std::string> radius = Lines("  muck_minRadius ");
    const std::vector<std::string> blur = Lines("  muck_blurSpeedScale ");
    ASSERT_EQ(radius.size(), 10u) << output;
    ASSERT_EQ(blur.size(), 10u) << output;
    // The text as set; the value as the console prints it (six digits, in the program's rounding).
    for (int pass = 0; pass < 10; ++pass) {
        EXPECT_EQ(radius[pass].rfind("  muck_minRadius \"0.05\" 0.0", 0), 0u) << radius[pass];
        EXPECT_EQ(blur[pass].rfind("  muck_blurSpeedScale \"0.7\" 0.", 0), 0u) << blur[pass];
    }
}

TEST_F(Tuning, TheReadmesRecipeMovesTheValueAlongTheLoopOnEveryPass) {
    // Keys at both ends of the looped rows, linear between: on every pass the value at the row
    // shown is the line's between the keys.
    std::string lines = "waitframe\nwaitframe\ndemo_seek 1 0\ndemo_loop 1 0 1 16\n"
                        "track_key bore_speed 1 0 2 linear\ntrack_key bore_speed 1 16 0.5\n";
    for (int pass = 0; pass < 10; ++pass)
        lines += "wait " + std::to_string(4.8 + 0.37 * pass) + "\ndemo_pause 1\ndemo_pause 0\ncvarlist bore_speed\n";
    ASSERT_EQ(Run(lines, {"-frames", "5000"}), 0) << output << progress;
    const std::vector<std::string> paused = Lines("demo: paused at ");
    const std::vector<std::string> speed = Lines("  bore_speed ");
    ASSERT_EQ(paused.size(), 10u) << output;
    ASSERT_EQ(speed.size(), 10u) << output;
    for (int pass = 0; pass < 10; ++pass) {
        unsigned order = 9, row = 99;
        ASSERT_EQ(std::sscanf(paused[pass].c_str(), "demo: paused at order %u row %u", &order, &row), 2);
        float value = 0;
        ASSERT_EQ(std::sscanf(speed[pass].c_str(), "  bore_speed \"%*[^\"]\" %f", &value), 1) << speed[pass];
        ASSERT_EQ(order, 1u);
        ASSERT_LE(row, 16u);
        // Within the row shown: between its start's value and its end's.
        EXPECT_LE(value, 2.0f - 1.5f * float(row) / 16.0f + 1e-4f) << pass << ": row " << row;
        EXPECT_GE(value, 2.0f - 1.5f * float(row + 1) / 16.0f - 1e-4f) << pass << ": row " << row;
    }
}

TEST_F(Tuning, ASeekToEachSectionGivesThatSectionsLook) {
    // The sections in an order the music never plays them, each shown a beat after the jump
    // (past the rise's accent), with the look the script gives it, written down here.
    const struct {
        int section;
        const char* cvar;
        float value;
    } wanted[] = {
        {DRONES_CUE_BUILD, "facet_scene", 0.0f},   {DRONES_CUE_OPENING, "seam_scene", 0.0f},
        {DRONES_CUE_RISE, "muck_minRadius", 0.75f}, {DRONES_CUE_GROOVE, "seam_scene", 2.0f},
        {DRONES_CUE_PULSE, "seam_scene", 1.0f},   {DRONES_CUE_BREAK, "bore_scene", 1.0f},
    };
    std::string lines = "waitframe\nwaitframe\n";
    for (const auto& w : wanted) {
        const DronesCue& cue = Drones_Cues()[w.section];
        lines += "demo_seek " + std::to_string(cue.order) + " " + std::to_string(cue.row + 2) +
                 "\nwaitframe\nwaitframe\ncvarlist " + w.cvar + "\n";
    }
    ASSERT_EQ(Run(lines, {"-frames", "200"}), 0) << output << progress;
    size_t from = 0;
    for (const auto& w : wanted) {
        SCOPED_TRACE(Drones_Cues()[w.section].name);
        const std::string head = std::string("  ") + w.cvar + " ";
        from = output.find(head, from);
        ASSERT_NE(from, std::string::npos) << output;
        float value = -1.0f;
        ASSERT_EQ(std::sscanf(output.c_str() + from + head.size(), "\"%*[^\"]\" %f", &value), 1) << output.substr(from, 80);
        EXPECT_NEAR(value, w.value, 1e-5);
        ++from;
    }
}

TEST_F(Tuning, CommandLineLinesRunInTheFirstFrame) {
    // The end at (0, 16), then at (0, 32): the films differ by the 16 rows between, and nothing
    // waits for the script's sections.
    ASSERT_EQ(Run("", {"-demo_setEndTime", "0", "16", "-echo", "hi"}), 0) << output << progress;
    const int at16 = frames;
    EXPECT_EQ(Lines("hi").size(), 1u) << output;
    ASSERT_EQ(Run("", {"-demo_setEndTime", "0", "32"}), 0) << output << progress;
    const int at32 = frames;
    EXPECT_NEAR(at32 - at16, 16 * kRowFrames, 1);
    EXPECT_LT(at16, 16 * kRowFrames + 200) << "the run ended at order 0 row 16, after its loading display";
}

TEST_F(Tuning, ATunedValueSavedIntoTheDataFolderIsThereInTheNextRun) {
    const std::string data = dir + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    {
        std::ofstream extra(data + "/extra.cfg", std::ios::binary);
        extra << "echo from the folder\n";
    }
    const std::string tune =
        "waitframe\nwaitframe\ndemo_seek 1 0\ndemo_loop 1 0 1 16\ntrack_key muck_minRadius 1 0 0.05\n"
        "exec extra.cfg\nexec ../extra.cfg\ntrack_write\ntrack_write ../escape.cfg\n";
    // -frames counts the film's frames: without the loading display they are the demo's passes.
    ASSERT_EQ(Run(tune, {"-data", data, "-noloading", "-frames", "60"}), 0) << output << progress;
    EXPECT_NE(output.find("data: files in '"), std::string::npos) << output;
    EXPECT_NE(output.find("from the folder\n"), std::string::npos) << "exec runs the folder's script: " << output;
    EXPECT_NE(output.find("cmd: couldn't exec: "), std::string::npos) << output;
    // Muck's eight tracks, the scene effects' four and the drums' three.
    EXPECT_NE(output.find("track: wrote 15 tracks and 0 cues to "), std::string::npos) << output;
    EXPECT_NE(output.find("track: cannot write '../escape.cfg'"), std::string::npos) << output;
    EXPECT_NE(access((dir + "/escape.cfg").c_str(), F_OK), 0);
    // The tracks file takes every track and cue; the start-up script is not written.
    const std::string saved = Read(data + "/demo.tracks");
    EXPECT_NE(saved.find("track_key muck_minRadius 1 0 0.05 step\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("track_key muck_minRadius 1 192 0.75 step\n"), std::string::npos) << saved;
    EXPECT_NE(access((data + "/demo.cfg").c_str(), F_OK), 0);

    // The next run reads the saved script from the folder and says so.
    ASSERT_EQ(Run("waitframe\nwaitframe\ndemo_seek 1 4\nwaitframe\nwaitframe\ncvarlist muck_minRadius\n",
                  {"-data", data, "-noloading", "-frames", "40"}),
              0)
        << output << progress;
    EXPECT_NE(output.find("data: 'demo.tracks' from the data folder"), std::string::npos) << output;
    EXPECT_EQ(Lines("  muck_minRadius \"0.05\"").size(), 1u) << output;
}

TEST_F(Tuning, TwoThousandKeysSavedAreEveryOneThereInTheNextRun) {
    const std::string data = dir + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    // Keys on every quarter row of the first two orders, typed as a maker would, far more than
    // the command buffer holds at once.
    std::string typed = "waitframe\n";
    std::vector<std::string> want;
    const char* const quarters[] = {"", ".25", ".5", ".75"};
    for (int32_t k = 0; k < 2000; ++k) {
        const int order = k / 1024, row = (k % 1024) / 4;
        const std::string at = std::to_string(row) + quarters[k % 4];
        char line[96], shown[96];
        std::snprintf(line, sizeof line, "track_key seam_glow %d %s %d linear\n", order, at.c_str(), k + 1);
        std::snprintf(shown, sizeof shown, "  %3d %-8s %-12d linear", order, at.c_str(), k + 1);
        typed += line;
        want.push_back(shown);
    }
    typed += "track_write\n";
    ASSERT_EQ(Run(typed, {"-data", data, "-noloading", "-frames", "200"}), 0) << output << progress;
    ASSERT_NE(output.find("track: wrote "), std::string::npos) << output;

    ASSERT_EQ(Run("waitframe\nwaitframe\ntracklist seam_glow\n", {"-data", data, "-noloading", "-frames", "100"}), 0) << output;
    EXPECT_NE(output.find("data: 'demo.tracks' from the data folder"), std::string::npos) << output;
    EXPECT_NE(output.find("seam_glow \""), std::string::npos) << output;
    EXPECT_NE(output.find(", 2000 keys\n"), std::string::npos) << output;
    std::vector<std::string> listed;
    for (const std::string& line : Lines("  ")) listed.push_back(line);
    EXPECT_EQ(listed, want);
}

TEST_F(Tuning, AFolderThatCannotServeStopsTheStart) {
    EXPECT_EQ(Run("", {"-data", dir + "/none", "-frames", "5"}), 1) << output << progress;
    EXPECT_NE(output.find("data: '" + dir + "/none' is not a folder"), std::string::npos) << output;
}

}  // namespace
