// The real program on a machine without a usable sound device: one clear line that names
// "-nosound" (no pages of the driver's own noise), and with "-nosound" no device is asked for
// at all, so the demo runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;  // -1: ended by a signal
    std::string output;
};

// Runs vorn from the build folder with SDL_AUDIODRIVER set to driver; standard output and
// standard error both go to one file.
Result RunVorn(const char* driver, bool noSound) {
    char pattern[] = "/tmp/vorn-nodevice-XXXXXX";
    const int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    close(fd);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(VORN_BINARY_DIR) != 0 || !std::freopen(pattern, "w", stdout) || dup2(1, 2) < 0) _exit(127);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", driver, 1);
        if (noSound)
            execl(VORN_BINARY_DIR "/vorn", "vorn", "-nosound", "-frames", "3", static_cast<char*>(nullptr));
        else
            execl(VORN_BINARY_DIR "/vorn", "vorn", "-frames", "3", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(pattern);
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
    std::remove(pattern);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const char kNoDevice[] = "Failed to initialize audio output device";

TEST(NoSoundDevice, WithoutNoSoundTheFixedLineThenTheReasonAndTheWayOut) {
    const Result r = RunVorn("vorn-no-such-driver", false);
    EXPECT_EQ(r.status, 1) << "a start-up failure" << r.output;
    const std::vector<std::string> lines = Lines(r.output);
    ASSERT_EQ(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[0], kNoDevice) << "the line exactly, nothing after it";
    EXPECT_NE(lines[1].find("vorn-no-such-driver"), std::string::npos) << "the driver's own reason: " << lines[1];
    EXPECT_EQ(lines[2], "music: -nosound runs the demo without a sound device");
}

TEST(NoSoundDevice, WithNoSoundNoDeviceIsOpenedAndTheDemoRuns) {
    const Result r = RunVorn("vorn-no-such-driver", true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Failed"), std::string::npos) << r.output;
}

// ALSA without a card prints pages of its own to standard error; none of it reaches the user.
// Where a card exists the demo simply runs; either way there is no ALSA line.
TEST(NoSoundDevice, AlsaKeepsItsNoiseToItself) {
    const Result r = RunVorn("alsa", false);
    ASSERT_NE(r.status, -1) << r.output;
    for (const std::string& line : Lines(r.output)) EXPECT_EQ(line.rfind("ALSA lib", 0), std::string::npos) << line;
    if (r.output.find(kNoDevice) == std::string::npos) {
        std::printf("[ note     ] ALSA found a device here: the demo ran with it\n");
        EXPECT_EQ(r.status, 0) << r.output;
    } else {
        EXPECT_EQ(Lines(r.output).size(), 3u) << "the failure, its reason, the way out: " << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
    }
}

}  // namespace
