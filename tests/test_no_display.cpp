// The real program on a machine with no display at all: SDL would fall back to its invisible
// offscreen driver and the demo would play unseen, ending with status 0. It stops instead,
// saying that there is no display and that -capture renders without one, unless
// SDL_VIDEODRIVER names that driver.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Result {
    int status;  // -1: ended by a signal
    std::string output;
};

// Runs vorn from the build folder with neither DISPLAY nor WAYLAND_DISPLAY, SDL_VIDEODRIVER
// set to driver (null: unset); standard output and standard error both go to one file.
Result RunWithoutDisplay(const char* driver) {
    char pattern[] = "/tmp/vorn-nodisplay-XXXXXX";
    const int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    close(fd);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(VORN_BINARY_DIR) != 0 || !std::freopen(pattern, "w", stdout) || dup2(1, 2) < 0) _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (driver) setenv("SDL_VIDEODRIVER", driver, 1);
        else unsetenv("SDL_VIDEODRIVER");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(VORN_BINARY_DIR "/vorn", "vorn", "-nosound", "-frames", "3", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(pattern);
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
    std::remove(pattern);
    return result;
}

TEST(NoDisplay, RefusedWithItsReasonUnlessTheOffscreenDriverIsNamed) {
    // A machine with a GPU's display device could open a window on it without X or Wayland.
    std::error_code error;
    if (std::filesystem::exists("/dev/dri", error)) GTEST_SKIP() << "this machine has /dev/dri: SDL may open a display there";
    struct Case {
        const char* driver;
        int status;
        bool refused;
    } cases[] = {{nullptr, 1, true}, {"offscreen", 0, false}, {"OffScreen", 0, false}, {"x11,offscreen", 0, false}};
    for (const Case& c : cases) {
        const Result r = RunWithoutDisplay(c.driver);
        const std::string what = c.driver ? c.driver : "(SDL_VIDEODRIVER unset)";
        EXPECT_EQ(r.status, c.status) << what << ": " << r.output;
        const bool said = r.output.find("there is no display") != std::string::npos &&
                          r.output.find("-capture renders the demo without one") != std::string::npos;
        EXPECT_EQ(said, c.refused) << what << ": " << r.output;
        if (c.refused) {
            EXPECT_NE(r.output.find("Failed to initialise video system"), std::string::npos) << r.output;
        }
    }
}

}  // namespace
