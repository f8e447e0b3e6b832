// Seam: the camera over the strata, the lanterns and the scene changes.
#include "effects/seam.h"

#include <iterator>

#include "app/maths.h"
#include "console/cvar.h"
#include "effects/beat.h"
#include "effects/effect_setup.h"
#include "effects/scene.h"
#include "sequencer/effects.h"
#include "video/image.h"
#include "video/video.h"

namespace {

const char SEAM_FILE[] = "data/seam.dil";
enum { SPARKS = 6 };

Cvar seam_scene = {"seam_scene", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar seam_fadeIn = {"seam_fadeIn", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar seam_crossFade = {"seam_crossFade", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar seam_glow = {"seam_glow", nullptr, 1.0f, CVAR_TEXT("1")};

Cvar* const CVARS[] = {&seam_scene, &seam_fadeIn, &seam_crossFade, &seam_glow};

// A framing: where the camera starts and how it moves, and how the lanterns go.
struct SeamView {
    float x, y;               // the camera's centre at the scene's start, surface pixels
    float driftX, driftY;     // pixels a second
    float swayX, swayY;       // pixels of a slow figure-eight on top
    float swayRate;           // turns a second
    float zoom, zoomSwing, zoomRate;  // 1 shows 320 × 200 surface pixels; swing in zoom units, turns a second
    int32_t lanterns;
    float orbitX, orbitY;     // the lanterns' path about the screen's centre, pixels
    float orbitRate;          // turns a second
    float radius, peak;       // a lantern's light
    float ambient;            // light added everywhere each frame (the blur keeps about three times it)
};

const SeamView VIEWS[SEAM_SCENES] = {
    // opening: two wide lanterns wandering slowly over the upper strata, the camera drifting right
    {200.0f, 150.0f, 4.0f, 1.5f, 30.0f, 14.0f, 0.021f, 1.10f, 0.05f, 0.017f, 2, 120.0f, 55.0f, 0.035f, 105.0f, 36.0f, 5.5f},
    // pulse: close in on the lower folds, three lanterns circling tight, the camera sinking left
    {470.0f, 250.0f, -5.0f, 2.5f, 18.0f, 10.0f, 0.05f, 1.55f, 0.08f, 0.04f, 3, 90.0f, 48.0f, 0.07f, 85.0f, 40.0f, 6.0f},
    // groove: wide over the whole wall, four lanterns on a broad ring, a diagonal sweep
    {260.0f, 160.0f, 6.0f, 3.5f, 40.0f, 22.0f, 0.033f, 1.0f, 0.12f, 0.05f, 4, 130.0f, 70.0f, 0.09f, 80.0f, 42.0f, 6.5f},
};

struct SeamState {
    Image* image;
    const ImageEntry* surface;
    const ImageEntry* lut;
    const uint8_t* palettes[SEAM_SCENES];
    int32_t scene;
    float sceneTime;          // seconds in the current framing
    float elapsed;            // seconds of music since the start
    float camX, camY, zoom;   // this frame's camera
    uint32_t sparkSeed;
    int32_t sparks[SPARKS][2];  // where the last hats struck
};
SeamState s_seam;

Effect s_effect = {"Seam", Seam_Init, Seam_Shutdown, Seam_Update, nullptr, Seam_Draw, Seam_Start,
                   0, 0, nullptr};

int32_t SceneFromCvar() {
    const float value = seam_scene.value;
    if (!(value >= 0.0f)) return 0;
    if (value >= static_cast<float>(SEAM_SCENES - 1)) return SEAM_SCENES - 1;
    return static_cast<int32_t>(value);
}

// Table sine of a number of turns.
float SinTurns(float turns) { return Math_TableSin(Math_Truncate(turns * 8192.0f)); }
float CosTurns(float turns) { return Math_TableCos(Math_Truncate(turns * 8192.0f)); }

float Clamp(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

uint32_t NextSpark(uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    return *seed >> 8;
}

int32_t Load() {
    const SceneEntry entries[] = {{"surface", SEAM_SURFACE_WIDTH, SEAM_SURFACE_HEIGHT},
                                  {"lighting_lut", 256, 64},
                                  {"palette_1", 768, 1},
                                  {"palette_2", 768, 1}};
    const ImageEntry* found[4];
    s_seam.image = Scene_Load(SEAM_FILE, entries, 4, found);
    if (!s_seam.image) return 0;
    s_seam.surface = found[0];
    s_seam.lut = found[1];
    s_seam.palettes[0] = s_seam.image->palette;
    s_seam.palettes[1] = found[2]->data;
    s_seam.palettes[2] = found[3]->data;
    return 1;
}

}  // namespace

Effect* Seam_GetEffect() { return &s_effect; }

const EffectSetup kSetup = {CVARS, int32_t(std::size(CVARS)), Beat_Register, Load};

int32_t Seam_Init(int32_t phase) {
    s_seam = SeamState{};
    return EffectSetup_Init(phase, &kSetup);
}

void Seam_Start() {
    s_seam.scene = SceneFromCvar();
    s_seam.sceneTime = 0.0f;
    s_seam.elapsed = 0.0f;
    s_seam.sparkSeed = 0x5EA3u;
    for (auto& spark : s_seam.sparks) spark[0] = spark[1] = -1000;
    Beat_Reset();
    Video_SetLightingTable(s_seam.lut->data);
    // The rise from black is the light's (Seam_Draw), not a palette fade: the lanterns come up
    // out of a surface that their table leaves barely visible.
    Scene_ShowPalette(s_seam.palettes[s_seam.scene], nullptr, 0.0f);
}

void Seam_Update(float dt) {
    SeamState& s = s_seam;
    // Its time is the sum of the music's steps the sequencer gives it, whole ticks: the same at
    // a position however it was reached (a jump runs the same steps again, sequencer/effects.h).
    s.elapsed += dt;
    s.sceneTime += dt;
    Beat_Update(dt);
    const int32_t scene = SceneFromCvar();
    if (scene != s.scene) {
        Scene_ShowPalette(s.palettes[scene], s.palettes[s.scene], seam_crossFade.value);
        s.scene = scene;
        s.sceneTime = 0.0f;  // a cut to the new framing
    }
    if (Beat_Hits() & BEAT_HAT) {
        for (auto& spark : s.sparks) {
            spark[0] = static_cast<int32_t>(NextSpark(&s.sparkSeed) % VIDEO_WIDTH);
            spark[1] = static_cast<int32_t>(NextSpark(&s.sparkSeed) % VIDEO_HEIGHT);
        }
    }
    const SeamView& v = VIEWS[s.scene];
    const float t = s.sceneTime;
    // The snare's punch lands at once and eases out (smoothstep of the falling level), so the
    // picture settles before the next beat instead of swimming back off it.
    const float snare = Beat_Level(BEAT_SNARE);
    s.zoom = v.zoom + v.zoomSwing * SinTurns(t * v.zoomRate) + 0.07f * snare * snare * (3.0f - 2.0f * snare);
    if (s.zoom < 1.0f) s.zoom = 1.0f;
    const float halfW = 160.0f / s.zoom, halfH = 100.0f / s.zoom;
    s.camX = Clamp(v.x + v.driftX * t + v.swayX * SinTurns(t * v.swayRate), halfW, SEAM_SURFACE_WIDTH - halfW - 1.0f);
    s.camY = Clamp(v.y + v.driftY * t + v.swayY * SinTurns(2.0f * t * v.swayRate + 0.25f), halfH,
                   SEAM_SURFACE_HEIGHT - halfH - 1.0f);
}

void Seam_Draw() {
    SeamState& s = s_seam;
    const SeamView& v = VIEWS[s.scene];
    // The framing: the surface sampled under the camera into the spare frame, then made the base.
    uint8_t* base = Video_GetFrameBuffer(1);
    const float step = 1.0f / s.zoom;
    const int32_t du = Math_Truncate(step * 65536.0f);
    const int32_t u0 = Math_Truncate((s.camX - 160.0f * step) * 65536.0f);
    for (int32_t y = 0; y < VIDEO_HEIGHT; ++y) {
        const int32_t sy = Math_Truncate(s.camY + (static_cast<float>(y) - 100.0f) * step);
        const uint8_t* row = s.surface->data + sy * SEAM_SURFACE_WIDTH;
        int32_t u = u0;
        uint8_t* out = base + y * VIDEO_WIDTH;
        for (int32_t x = 0; x < VIDEO_WIDTH; ++x, u += du) out[x] = row[u >> 16];
    }
    Video_SetBaseImage(base);

    // The lights, made afresh each frame from this moment alone: the ambient as the blur of the
    // frames before would have kept it (about three times a frame's), the lanterns on it, the
    // sparks of the last hats fading with the hat. The fade-in and the glow scale everything;
    // kicks swell the lanterns.
    float gain = seam_glow.value;
    if (seam_fadeIn.value > 0.0f && s.elapsed < seam_fadeIn.value) gain *= s.elapsed / seam_fadeIn.value;
    const float kick = Beat_Level(BEAT_KICK);
    uint8_t* light = Video_GetLightBuffer();
    int32_t ambient = Math_Truncate((v.ambient + 10.0f * Beat_Level(BEAT_SNARE)) * gain);
    ambient = ambient < 0 ? 0 : ambient > 15 ? 15 : ambient;
    Video_FillWords(light, 0x01010101u * static_cast<uint32_t>(4 * ambient), VIDEO_FRAME_BYTES / 4);
    const float t = s.sceneTime;
    for (int32_t k = 0; k < v.lanterns; ++k) {
        const float phase = t * v.orbitRate + static_cast<float>(k) / static_cast<float>(v.lanterns);
        const int32_t x = Math_Truncate(160.0f + v.orbitX * CosTurns(phase) + 18.0f * SinTurns(3.0f * phase));
        const int32_t y = Math_Truncate(100.0f + v.orbitY * SinTurns(2.0f * phase + 0.1f * static_cast<float>(k)));
        const int32_t radius = Math_Truncate(v.radius * (1.0f + 0.35f * kick) * (gain > 0.5f ? 1.0f : 0.5f + gain));
        Scene_Disc(light, x, y, radius, Math_Truncate((v.peak + 12.0f * kick) * gain) + ambient);
    }
    const float hat = Beat_Level(BEAT_HAT);
    if (hat > 0.0f)
        for (const auto& spark : s.sparks) Scene_Disc(light, spark[0], spark[1], 7, Math_Truncate(44.0f * gain * hat));
    Video_BlurLight();
}

void Seam_Shutdown() {
    Image_Free(s_seam.image);
    s_seam = SeamState{};
}
