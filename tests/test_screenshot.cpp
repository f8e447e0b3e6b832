// F12's screenshot: into the working folder, and where that takes no file (a read-only folder,
// a start from the desktop's menu in a system folder), into the pictures folder or the home
// folder instead, never lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "app/screenshot.h"
#include "tests/temp_dir.h"

namespace {

struct Case {
    const char* what;
    bool workingWritable;
    bool picturesVariable;   // XDG_PICTURES_DIR names the pictures folder
    bool userDirs;           // user-dirs.dirs names it, as "$HOME/..."
    const char* expected;    // "work", "pictures", "home"
};

TEST(Screenshot, GoesToTheWorkingFolderElseThePicturesFolderElseHome) {
    const Case cases[] = {
        {"a writable working folder", true, true, true, "work"},
        {"no working folder, XDG_PICTURES_DIR set", false, true, true, "pictures"},
        {"no working folder, user-dirs.dirs", false, false, true, "pictures"},
        {"no working folder, no pictures folder", false, false, false, "home"},
    };
    uint8_t frame[320 * 200] = {};
    frame[0] = 7;
    uint32_t palette[256] = {};
    palette[7] = 0x00FF8000u;
    const std::filesystem::path before = std::filesystem::current_path();
    const char* homeBefore = std::getenv("HOME");
    const std::string savedHome = homeBefore ? homeBefore : "";
    for (const Case& c : cases) {
#ifdef _WIN32
        if (!c.workingWritable) continue;  // Windows keeps the working folder from being removed
#endif
        const std::string root = Temp_MakeDir("vorn-test-screenshot");
        ASSERT_FALSE(root.empty());
        const std::string work = root + "/work", home = root + "/home", pictures = home + "/Bilder";
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(pictures);
        std::filesystem::create_directories(home + "/.config");
        if (c.userDirs) std::ofstream(home + "/.config/user-dirs.dirs") << "# made by a test\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
        Test_SetEnv("HOME", home.c_str());
        Test_SetEnv("XDG_CONFIG_HOME", nullptr);
        Test_SetEnv("XDG_PICTURES_DIR", c.picturesVariable ? pictures.c_str() : nullptr);
        std::filesystem::current_path(work);
        // A working folder that is gone takes no file, even for root (who may write anywhere else).
        if (!c.workingWritable) std::filesystem::remove(work);
        char name[512] = "";
        EXPECT_TRUE(Screenshot_Write(frame, palette, name, sizeof name)) << c.what;
        const std::string where = std::string(c.expected) == "work" ? work : std::string(c.expected) == "home" ? home : pictures;
        EXPECT_TRUE(std::filesystem::exists(where + "/vorn-0000.png")) << c.what << ": " << name;
        if (std::string(c.expected) == "work") EXPECT_STREQ(name, "vorn-0000.png") << c.what;
        else EXPECT_EQ(std::string(name), where + "/vorn-0000.png") << c.what;
        std::filesystem::current_path(before);
        Test_SetEnv("XDG_PICTURES_DIR", nullptr);
        Temp_Remove(root);
    }
    Test_SetEnv("HOME", homeBefore ? savedHome.c_str() : nullptr);
}

TEST(Screenshot, TakesTheNextFreeNumberAndLeavesEveryFileThereAlone) {
    uint8_t frame[320 * 200] = {};
    uint32_t palette[256] = {};
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string work = Temp_MakeDir("vorn-test-screenshot");
    ASSERT_FALSE(work.empty());
    std::filesystem::current_path(work);
    // Every number but the last taken, by files of the user's own.
    char file[32];
    for (int n = 0; n < 9999; ++n) {
        std::snprintf(file, sizeof file, "vorn-%04d.png", n);
        std::ofstream(file) << (n == 0 || n == 9998 ? "mine" : "");
    }
    char name[512] = "";
    EXPECT_TRUE(Screenshot_Write(frame, palette, name, sizeof name));
    EXPECT_STREQ(name, "vorn-9999.png");
    for (const char* kept : {"vorn-0000.png", "vorn-9998.png"}) {
        std::ifstream in(kept);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "mine") << kept;
    }
    std::filesystem::current_path(before);
    Temp_Remove(work);
}

}  // namespace
