// The scene effects' data checks, light stamps and palette changes.
#include "effects/scene.h"

#include <cmath>

#include "app/log.h"
#include "video/fade.h"
#include "video/image.h"
#include "video/video.h"

// Checks the image data an effect loads, writes light levels into a buffer and switches palettes.
// Scene_Load puts each wanted entry through Scene_Entry and gives up the whole image at the first
// that is missing or the wrong size. The light functions change the caller's buffer in place and
// write no level above 63. No state is kept here; palette changes go straight to the fade and
// video layers.
const ImageEntry* Scene_Entry(const Image* image, const char* file, const char* name, uint32_t width,
                              uint32_t height) {
    const ImageEntry* entry = Image_FindEntry(image, name);
    if (!entry) {
        Log_Printf("effect: '%s' has no entry '%s'\n", file, name);
        return nullptr;
    }
    if (entry->width != width || entry->height != height) {
        Log_Printf("effect: '%s' entry '%s' is %ux%u; %ux%u needed\n", file, name, entry->width, entry->height,
                   width, height);
        return nullptr;
    }
    return entry;
}

// On success the caller owns the image and frees it with Image_Free. After a null return, slots of
// found may already be filled although the image is gone, so they must not be read.
Image* Scene_Load(const char* file, const SceneEntry* entries, int32_t count, const ImageEntry** found) {
    Image* image = Image_Load(file);
    if (!image) return nullptr;  // the loader has said why
    for (int32_t i = 0; i < count; ++i) {
        found[i] = Scene_Entry(image, file, entries[i].name, entries[i].width, entries[i].height);
        if (!found[i]) {
            Image_Free(image);
            return nullptr;
        }
    }
    return image;
}

void Scene_Disc(uint8_t* light, int32_t x, int32_t y, int32_t radius, int32_t peak) {
    if (radius <= 0 || peak <= 0) return;
    if (peak > 63) peak = 63;
    const int32_t r2 = radius * radius;
    // (1 - q)² over q = d² / r² in 1/256 steps, scaled to the peak.
    uint8_t profile[257];
    for (int32_t q = 0; q <= 256; ++q) profile[q] = static_cast<uint8_t>(peak * (256 - q) * (256 - q) / 65536);
    // Rounded down, so any d² below r² gives q under 256, inside the profile. Radius 60: scale is
    // 4660, and d = 30 gives 900 × 4660 >> 16 = 63, which at peak 40 is level 22.
    const int32_t scale = (256 << 16) / r2;  // d² × scale >> 16 = q
    // A disc wholly off the screen leaves an empty range: y = -1000 with radius 7 gives top 0,
    // bottom -993, and nothing is drawn.
    const int32_t top = y - radius < 0 ? 0 : y - radius, bottom = y + radius > VIDEO_HEIGHT - 1 ? VIDEO_HEIGHT - 1 : y + radius;
    const int32_t left = x - radius < 0 ? 0 : x - radius, right = x + radius > VIDEO_WIDTH - 1 ? VIDEO_WIDTH - 1 : x + radius;
    for (int32_t row = top; row <= bottom; ++row) {
        const int32_t dy2 = (row - y) * (row - y);
        uint8_t* line = light + row * VIDEO_WIDTH;
        for (int32_t column = left; column <= right; ++column) {
            const int32_t d2 = dy2 + (column - x) * (column - x);
            if (d2 >= r2) continue;
            const uint8_t level = profile[(static_cast<int64_t>(d2) * scale) >> 16];
            // The larger level wins, so overlapping discs don't add up and their order doesn't
            // matter.
            if (line[column] < level) line[column] = level;
        }
    }
}

float Scene_Turns(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float big = ax > ay ? ax : ay;
    if (big == 0.0f) return 0.0f;
    const float z = (ax > ay ? ay : ax) / big;
    const float z2 = z * z;
    // The polynomial covers only ratios 0 to 1, an eighth of a turn; the next steps unfold it, in
    // this order, by the steeper axis, then the sign of x, then of y. For y = -1, x = 0: 0 becomes
    // π/2, then -π/2, so -0.25 and finally 0.75 turns.
    float a = z * (0.9998660f + z2 * (-0.3302995f + z2 * (0.1801410f + z2 * (-0.0851330f + z2 * 0.0208351f))));
    if (ay > ax) a = 1.5707963f - a;
    if (x < 0.0f) a = 3.1415927f - a;
    if (y < 0.0f) a = -a;
    float turns = a * 0.15915494f;
    if (turns < 0.0f) turns += 1.0f;
    return turns;
}

void Scene_Raise(uint8_t* light, int32_t amount) {
    if (amount <= 0) return;
    if (amount > 63) amount = 63;
    for (int32_t i = 0; i < VIDEO_FRAME_BYTES; ++i) {
        const int32_t level = light[i] + amount;
        light[i] = static_cast<uint8_t>(level > 63 ? 63 : level);
    }
}

void Scene_ShowPalette(const uint8_t* palette, const uint8_t* shown, float seconds) {
    // A fade needs a palette to start from as well as a time; with shown null it is a cut whatever
    // the seconds.
    if (seconds > 0.0f && shown) {
        Fade_Between(seconds, shown, palette);
        return;
    }
    Fade_Reset();
    Video_SetPalette(palette);
}
