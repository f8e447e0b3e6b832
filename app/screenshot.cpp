// Screenshots: a frame and its palette, handed over, as an indexed PNG.
#include "app/screenshot.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/log.h"
#include "video/png_io.h"
#include "video/video.h"

bool Screenshot_Write(const uint8_t* frame, const uint32_t* packedPalette, char* name, size_t nameSize) {
    char file[32];
    bool found = false;
    for (int32_t n = 0; n <= 9999 && !found; ++n) {
        std::snprintf(file, sizeof file, "vorn-%04d.png", int(n));
        std::error_code error;
        found = !std::filesystem::exists(file, error) && !error;
    }
    if (!found) {
        Log_Printf("screenshot: vorn-0000.png to vorn-9999.png all exist; nothing written\n");
        return false;
    }
    // The packed palette is what the window showed: its 8-bit components are the PNG's.
    uint8_t palette[768];
    for (int32_t i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(packedPalette[i] >> 16);
        palette[3 * i + 1] = uint8_t(packedPalette[i] >> 8);
        palette[3 * i + 2] = uint8_t(packedPalette[i]);
    }
    char reason[256] = "";
    if (!Png_WriteIndexed(file, VIDEO_WIDTH, VIDEO_HEIGHT, frame, palette, reason, sizeof reason)) {
        Log_Printf("screenshot: can't write %s: %s\n", file, reason);
        return false;
    }
    std::error_code error;
    const std::filesystem::path where = std::filesystem::absolute(file, error);
    Log_Printf("screenshot: wrote %s\n", error ? file : where.string().c_str());
    if (name && nameSize) std::snprintf(name, nameSize, "%s", file);
    return true;
}
