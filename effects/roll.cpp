// Roll: the page, its band of light and the embers.
#include "effects/roll.h"

#include <cmath>

#include <iterator>

#include "app/maths.h"
#include "console/cvar.h"
#include "effects/effect_setup.h"
#include "effects/scene.h"
#include "sequencer/effects.h"
#include "video/fade.h"
#include "video/image.h"
#include "video/video.h"

namespace {

const char ROLL_FILE[] = "data/roll.dil";
enum { EMBERS = 28 };

Cvar roll_speed = {"roll_speed", nullptr, 70.0f, CVAR_TEXT("70")};
Cvar roll_fadeIn = {"roll_fadeIn", nullptr, 1.0f, CVAR_TEXT("1")};
Cvar roll_fadeOut = {"roll_fadeOut", nullptr, 0.0f, CVAR_TEXT("0")};

Cvar* const CVARS[] = {&roll_speed, &roll_fadeIn, &roll_fadeOut};

struct RollState {
    Image* image;
    const ImageEntry* page;
    const ImageEntry* lut;
    float elapsed;
    float scroll;             // page rows above the screen's top, a whole number
    bool fadingOut;
    uint16_t band[VIDEO_HEIGHT];  // the band's light by screen row, 8.8
};
RollState s_roll;

Effect s_effect = {"Roll", Roll_Init, Roll_Shutdown, Roll_Update, nullptr, Roll_Draw, Roll_Start,
                   0, 0, nullptr};

float SinTurns(float turns) { return Math_TableSin(Math_Truncate(turns * 8192.0f)); }

int32_t Load() {
    const SceneEntry entries[] = {{"page", VIDEO_WIDTH, ROLL_PAGE_HEIGHT}, {"lighting_lut", 256, 64}};
    const ImageEntry* found[2];
    s_roll.image = Scene_Load(ROLL_FILE, entries, 2, found);
    if (!s_roll.image) return 0;
    s_roll.page = found[0];
    s_roll.lut = found[1];
    // A band brightest below the middle, where a line is read, soft at its edges.
    for (int32_t y = 0; y < VIDEO_HEIGHT; ++y) {
        const float u = (static_cast<float>(y) - 122.0f) / 64.0f;
        const float level = u * u < 1.0f ? 32.0f * (1.0f - u * u) * (1.0f - u * u) : 0.0f;
        s_roll.band[y] = static_cast<uint16_t>(Math_Truncate((level + 10.0f) * 256.0f));
    }
    return 1;
}

}  // namespace

Effect* Roll_GetEffect() { return &s_effect; }

const EffectSetup kSetup = {CVARS, int32_t(std::size(CVARS)), nullptr, Load};

int32_t Roll_Init(int32_t phase) {
    s_roll = RollState{};
    return EffectSetup_Init(phase, &kSetup);
}

void Roll_Start() {
    s_roll.elapsed = 0.0f;
    s_roll.scroll = 0.0f;
    s_roll.fadingOut = false;
    Video_FillWords(Video_GetFrameBuffer(2), 0, VIDEO_FRAME_BYTES / 4);
    Video_FillWords(Video_GetFrameBuffer(3), 0, VIDEO_FRAME_BYTES / 4);
    Video_SetLightingTable(s_roll.lut->data);
    Video_SetPalette(s_roll.image->palette);
    if (roll_fadeIn.value > 0.0f) Fade_FromBlack(roll_fadeIn.value, s_roll.image->palette);
}

void Roll_Update(float dt) {
    RollState& s = s_roll;
    s.elapsed += dt;
    // From the time alone, to the nearest whole row: at 70 a second each 70 Hz frame moves the
    // page exactly one row, and a film at another rate shows the same speed.
    s.scroll = std::floor(s.elapsed * roll_speed.value + 0.5f);
    const float last = static_cast<float>(ROLL_PAGE_HEIGHT - VIDEO_HEIGHT);
    if (s.scroll > last) s.scroll = last;  // the page's foot stays
    if (!(s.scroll >= 0.0f)) s.scroll = 0.0f;  // a speed of nan scrolls nothing
    if (!s.fadingOut && roll_fadeOut.value > 0.0f && s.elapsed >= roll_fadeOut.value) {
        s.fadingOut = true;
        Fade_ToBlack(1.0f, s.image->palette, 0);
    }
}

void Roll_Draw() {
    RollState& s = s_roll;
    const int32_t top = Math_Truncate(s.scroll);
    uint8_t* base = Video_GetFrameBuffer(1);
    Video_CopyWords(s.page->data + top * VIDEO_WIDTH, base, VIDEO_FRAME_BYTES / 4);
    Video_SetBaseImage(base);
    // The light is made afresh each frame, from this moment alone.
    uint8_t* light = Video_GetLightBuffer();
    Video_FillWords(light, 0, VIDEO_FRAME_BYTES / 4);
    // The band, dithered between its levels (4 × 4 ordered), so that its slopes do not step in bands.
    static const uint8_t BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int32_t y = 0; y < VIDEO_HEIGHT; ++y) {
        uint8_t* row = light + y * VIDEO_WIDTH;
        const uint32_t level = s.band[y];
        const uint8_t* bayer = BAYER[y & 3];
        for (int32_t x = 0; x < VIDEO_WIDTH; ++x) row[x] = static_cast<uint8_t>((level + bayer[x & 3] * 16u) >> 8);
    }
    // Embers: each on its own column and pace, rising and swaying, their paths repeating.
    for (int32_t k = 0; k < EMBERS; ++k) {
        const float pace = 18.0f + static_cast<float>((k * 37) % 23);
        const float rise = s.elapsed * pace + static_cast<float>((k * 71) % 240);
        const int32_t y = 210 - (Math_Truncate(rise) % 240);
        const int32_t x = Math_Truncate(static_cast<float>((k * 113 + 17) % 300 + 10) +
                                        12.0f * SinTurns(s.elapsed * 0.3f + static_cast<float>(k) * 0.13f));
        Scene_Disc(light, x, y, 5, 40);
    }
    Video_BlurLight();
}

void Roll_Shutdown() {
    Image_Free(s_roll.image);
    s_roll = RollState{};
}
