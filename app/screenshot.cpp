// Screenshots: a frame and its palette, handed over, as an indexed PNG.
#include "app/screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/log.h"
#include "video/png_io.h"
#include "video/video.h"

namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && std::filesystem::path(path).is_absolute(); }

// The user's pictures folder: $XDG_PICTURES_DIR, else the one user-dirs.dirs names
// (XDG_PICTURES_DIR="$HOME/Pictures"), else none.
std::string PicturesFolder(const std::string& home) {
    const char* named = std::getenv("XDG_PICTURES_DIR");
    if (named && IsAbsolute(named)) return named;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs = config && IsAbsolute(config) ? std::string(config) + "/user-dirs.dirs"
                             : home.empty()              ? std::string()
                                                         : home + "/.config/user-dirs.dirs";
    if (dirs.empty()) return std::string();
    std::ifstream in(dirs);
    const std::string key = "XDG_PICTURES_DIR=";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) value = home.empty() ? std::string() : home + value.substr(5);
        return IsAbsolute(value) ? value : std::string();
    }
    return std::string();
}

// The next free vorn-NNNN.png in folder ("" for the working folder); false when all are taken.
bool FreeName(const std::string& folder, std::string* path) {
    for (int32_t n = 0; n <= 9999; ++n) {
        char file[32];
        std::snprintf(file, sizeof file, "vorn-%04d.png", int(n));
        *path = folder.empty() ? std::string(file) : folder + "/" + file;
        std::error_code error;
        if (!std::filesystem::exists(*path, error) && !error) return true;
    }
    return false;
}

}  // namespace

bool Screenshot_Write(const uint8_t* frame, const uint32_t* packedPalette, char* name, size_t nameSize) {
    // The packed palette is what the window showed: its 8-bit components are the PNG's.
    uint8_t palette[768];
    for (int32_t i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(packedPalette[i] >> 16);
        palette[3 * i + 1] = uint8_t(packedPalette[i] >> 8);
        palette[3 * i + 2] = uint8_t(packedPalette[i]);
    }
    // The working folder first; where it takes no file (read-only, or a menu's start in a
    // system folder), the pictures folder, then the home folder.
    const char* homeVariable = std::getenv("HOME");
#ifdef _WIN32
    if (!homeVariable || !*homeVariable) homeVariable = std::getenv("USERPROFILE");
#endif
    const std::string home = homeVariable && IsAbsolute(homeVariable) ? homeVariable : std::string();
    const std::string folders[3] = {std::string(), PicturesFolder(home), home};
    std::string failures;
    for (int i = 0; i < 3; ++i) {
        const std::string& folder = folders[i];
        if (i > 0) {
            std::error_code error;
            if (folder.empty() || !std::filesystem::is_directory(folder, error) || folder == folders[i - 1]) continue;
        }
        std::string path;
        if (!FreeName(folder, &path)) {
            failures += "; " + (folder.empty() ? std::string("the working folder") : folder) +
                        ": vorn-0000.png to vorn-9999.png all exist";
            continue;
        }
        char reason[256] = "";
        if (!Png_WriteIndexed(path.c_str(), VIDEO_WIDTH, VIDEO_HEIGHT, frame, palette, reason, sizeof reason)) {
            failures += "; " + path + ": " + reason;
            continue;
        }
        std::error_code error;
        const std::filesystem::path where = std::filesystem::absolute(path, error);
        Log_Printf("screenshot: wrote %s\n", error ? path.c_str() : where.string().c_str());
        if (name && nameSize) std::snprintf(name, nameSize, "%s", path.c_str());
        return true;
    }
    Log_Printf("screenshot: nothing written (%s)\n", failures.empty() ? "no folder to write to" : failures.c_str() + 2);
    return false;
}
