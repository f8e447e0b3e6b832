// Bore: the passage's tables, the flight and its light.
#include "effects/bore.h"

#include <cmath>
#include <iterator>

#include "app/log.h"
#include "app/maths.h"
#include "base/mem.h"
#include "console/cvar.h"
#include "effects/beat.h"
#include "effects/effect_setup.h"
#include "effects/scene.h"
#include "sequencer/effects.h"
#include "video/image.h"
#include "video/video.h"

namespace {

const char BORE_FILE[] = "data/bore.dil";
enum { VIEW_PIXELS = BORE_VIEW_WIDTH * BORE_VIEW_HEIGHT, RINGS = 4 };

Cvar bore_scene = {"bore_scene", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar bore_crossFade = {"bore_crossFade", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar bore_speed = {"bore_speed", nullptr, 1.0f, CVAR_TEXT("1")};

Cvar* const CVARS[] = {&bore_scene, &bore_crossFade, &bore_speed};

struct BoreView {
    int32_t texture;          // 0 or 1
    int32_t palette;          // 0 … 2: the file's palette, palette_1, palette_2
    float flight;             // texture rows a second along the passage
    float turn;               // texture columns a second round it
    float wanderX, wanderY;   // how far the far end strays from the middle, pixels
    float wanderRate;         // turns a second
    float fog;                // light at the nearest walls
    float lamp;               // the turning lamp's light
    float ring;               // a kick's ring
};

const BoreView VIEWS[BORE_SCENES] = {
    {0, 0, 60.0f, 9.0f, 110.0f, 70.0f, 0.045f, 26.0f, 22.0f, 24.0f},    // the ribbed throat, steady
    {1, 1, 28.0f, -4.0f, 140.0f, 90.0f, 0.03f, 22.0f, 24.0f, 14.0f},    // ice crystal, slow and drifting
    {1, 2, 96.0f, 14.0f, 120.0f, 80.0f, 0.07f, 24.0f, 20.0f, 28.0f},    // green crystal, racing
    {0, 2, 120.0f, -22.0f, 150.0f, 60.0f, 0.11f, 28.0f, 22.0f, 30.0f},  // the throat in green, turning hard
};

struct BoreState {
    Image* image;
    const ImageEntry* textures[2];
    const ImageEntry* lut;
    const uint8_t* palettes[3];
    uint8_t* angle;           // per view pixel: 0 … 255 round the passage
    uint8_t* depth;           // per view pixel: texture row, wrapping
    uint8_t* distance;        // per view pixel: 0 at the far end … 255 at the nearest walls
    int32_t scene;
    float sceneTime;
    float along, round;       // texture offsets
    float lampAt;             // the lamp's angle, texture columns
    float rings[RINGS];       // each ring's distance (0 … 256); below 0: none
    int32_t nextRing;
    int32_t originX, originY; // this frame's window into the tables
    uint16_t lightOf[256];    // this frame's light by distance, 8.8
    uint16_t lampOf[256];     // this frame's lamp by angle from it, 8.8
    uint16_t fogOf[256];      // how much of the lamp reaches that distance, 0 … 256
};
BoreState s_bore;

Effect s_effect = {"Bore", Bore_Init, Bore_Shutdown, Bore_Update, nullptr, Bore_Draw, Bore_Start,
                   0, 0, nullptr};

int32_t SceneFromCvar() {
    const float value = bore_scene.value;
    if (!(value >= 0.0f)) return 0;
    if (value >= static_cast<float>(BORE_SCENES - 1)) return BORE_SCENES - 1;
    return static_cast<int32_t>(value);
}

float SinTurns(float turns) { return Math_TableSin(Math_Truncate(turns * 8192.0f)); }

// The passage seen from its axis: angle and depth from the offset to the far end.
void BuildTables() {
    for (int32_t y = 0; y < BORE_VIEW_HEIGHT; ++y)
        for (int32_t x = 0; x < BORE_VIEW_WIDTH; ++x) {
            const float dx = static_cast<float>(x - BORE_VIEW_WIDTH / 2) + 0.5f;
            const float dy = (static_cast<float>(y - BORE_VIEW_HEIGHT / 2) + 0.5f) * 1.2f;  // a passage a little taller than wide
            const float r = std::sqrt(dx * dx + dy * dy);
            const int32_t i = y * BORE_VIEW_WIDTH + x;
            s_bore.angle[i] = static_cast<uint8_t>(Math_Truncate(Scene_Turns(dy, dx) * 512.0f) & 255);  // the texture twice round
            // Toward the far end the texture's rows crowd together; below a few pixels they would
            // alias into a bow-tie, so the depth stops there (and the fog hides the far end).
            const float reach = r > 12.0f ? r : 12.0f;
            s_bore.depth[i] = static_cast<uint8_t>(Math_Truncate(6144.0f / (reach + 4.0f)) & 255);
            const float near = r / 200.0f;
            s_bore.distance[i] = static_cast<uint8_t>(near >= 1.0f ? 255 : Math_Truncate(near * 255.0f));
        }
}

void FreeData() {
    Image_Free(s_bore.image);
    Mem_Free(s_bore.angle);
    Mem_Free(s_bore.depth);
    Mem_Free(s_bore.distance);
    s_bore = BoreState{};
}

int32_t Load() {
    const SceneEntry entries[] = {{"texture_0", BORE_TEXTURE_SIZE, BORE_TEXTURE_SIZE},
                                  {"texture_1", BORE_TEXTURE_SIZE, BORE_TEXTURE_SIZE},
                                  {"lighting_lut", 256, 64},
                                  {"palette_1", 768, 1},
                                  {"palette_2", 768, 1}};
    const ImageEntry* found[5];
    s_bore.image = Scene_Load(BORE_FILE, entries, 5, found);
    if (!s_bore.image) return 0;
    s_bore.textures[0] = found[0];
    s_bore.textures[1] = found[1];
    s_bore.lut = found[2];
    s_bore.palettes[0] = s_bore.image->palette;
    s_bore.palettes[1] = found[3]->data;
    s_bore.palettes[2] = found[4]->data;
    s_bore.angle = static_cast<uint8_t*>(Mem_Alloc(VIEW_PIXELS));
    s_bore.depth = static_cast<uint8_t*>(Mem_Alloc(VIEW_PIXELS));
    s_bore.distance = static_cast<uint8_t*>(Mem_Alloc(VIEW_PIXELS));
    if (!s_bore.angle || !s_bore.depth || !s_bore.distance) {
        Log_Printf("effect: no memory for the passage's tables\n");
        FreeData();
        return 0;
    }
    BuildTables();
    return 1;
}

void ClearRings() {
    for (float& ring : s_bore.rings) ring = -1.0f;
    s_bore.nextRing = 0;
}

}  // namespace

Effect* Bore_GetEffect() { return &s_effect; }

const EffectSetup kSetup = {CVARS, int32_t(std::size(CVARS)), Beat_Register, Load};

int32_t Bore_Init(int32_t phase) {
    s_bore = BoreState{};
    return EffectSetup_Init(phase, &kSetup);
}

void Bore_Start() {
    s_bore.scene = SceneFromCvar();
    s_bore.sceneTime = 0.0f;
    s_bore.along = s_bore.round = s_bore.lampAt = 0.0f;
    ClearRings();
    Beat_Reset();
    Video_SetLightingTable(s_bore.lut->data);
    Scene_ShowPalette(s_bore.palettes[VIEWS[s_bore.scene].palette], nullptr, 0.0f);
}

void Bore_Update(float dt) {
    BoreState& s = s_bore;
    Beat_Update(dt);
    const int32_t scene = SceneFromCvar();
    if (scene != s.scene) {
        Scene_ShowPalette(s.palettes[VIEWS[scene].palette], s.palettes[VIEWS[s.scene].palette], bore_crossFade.value);
        s.scene = scene;
        s.sceneTime = 0.0f;
    }
    s.sceneTime += dt;
    const BoreView& v = VIEWS[s.scene];
    const float kick = Beat_Level(BEAT_KICK);
    s.along += dt * v.flight * bore_speed.value * (1.0f + 0.8f * kick);  // each kick a surge forward
    s.round += dt * v.turn;
    s.lampAt += dt * (25.0f + 60.0f * Beat_Level(BEAT_HAT));
    // Keep the offsets small: only their value modulo 256 counts.
    if (s.along >= 256.0f) s.along -= 256.0f;
    if (s.round >= 256.0f) s.round -= 256.0f;
    if (s.round < 0.0f) s.round += 256.0f;
    if (s.lampAt >= 256.0f) s.lampAt -= 256.0f;
    if (Beat_Hits() & BEAT_KICK) {
        s.rings[s.nextRing] = 0.0f;
        s.nextRing = (s.nextRing + 1) % RINGS;
    }
    for (float& ring : s.rings)
        if (ring >= 0.0f) {
            ring += dt * 420.0f;  // from the far end to the viewer in about 0.6 s, a beat
            if (ring > 300.0f) ring = -1.0f;
        }
    const float t = s.sceneTime;
    s.originX = Math_Truncate(160.0f + v.wanderX * SinTurns(t * v.wanderRate));
    s.originY = Math_Truncate(100.0f + v.wanderY * SinTurns(1.7f * t * v.wanderRate + 0.3f));
    if (s.originX < 0) s.originX = 0;
    if (s.originX > BORE_VIEW_WIDTH - VIDEO_WIDTH) s.originX = BORE_VIEW_WIDTH - VIDEO_WIDTH;
    if (s.originY < 0) s.originY = 0;
    if (s.originY > BORE_VIEW_HEIGHT - VIDEO_HEIGHT) s.originY = BORE_VIEW_HEIGHT - VIDEO_HEIGHT;

    // The light by distance: fog toward the far end, which it swallows whole (flash and lamp
    // too), the rings, the drums' flash; in 8.8, so that the draw can dither between levels.
    const float flash = 14.0f * Beat_Level(BEAT_SNARE) + 9.0f * kick;
    for (int32_t d = 0; d < 256; ++d) {
        const float near = static_cast<float>(d) / 255.0f;
        const float u = near < 0.03f ? 0.0f : near > 0.2f ? 1.0f : (near - 0.03f) / 0.17f;
        const float seen = u * u * (3.0f - 2.0f * u);  // the fog's edge, smooth
        float level = 3.0f + v.fog * near * near + flash;
        for (float ring : s.rings) {
            if (ring < 0.0f) continue;
            const float off = std::fabs(static_cast<float>(d) - ring);
            if (off < 24.0f) level += v.ring * (1.0f - off / 24.0f) * (0.4f + 0.6f * near);
        }
        level *= seen;
        s.lightOf[d] = static_cast<uint16_t>(level >= 63.0f ? 63 * 256 : Math_Truncate(level * 256.0f));
        s.fogOf[d] = static_cast<uint16_t>(Math_Truncate(seen * 256.0f));
    }
    for (int32_t a = 0; a < 256; ++a) {
        const float off = static_cast<float>(a < 128 ? a : 256 - a) / 28.0f;  // angle from the lamp
        s.lampOf[a] = static_cast<uint16_t>(off >= 1.0f ? 0 : Math_Truncate(v.lamp * (1.0f - off * off) * 256.0f));
    }
}

void Bore_Draw() {
    BoreState& s = s_bore;
    const uint8_t* texture = s.textures[VIEWS[s.scene].texture]->data;
    uint8_t* base = Video_GetFrameBuffer(1);
    uint8_t* light = Video_GetFrameBuffer(3);  // the buffer the composition swaps in
    const uint32_t along = static_cast<uint32_t>(Math_Truncate(s.along));
    const uint32_t round = static_cast<uint32_t>(Math_Truncate(s.round));
    const uint32_t lamp = static_cast<uint32_t>(Math_Truncate(s.lampAt));
    for (int32_t y = 0; y < VIDEO_HEIGHT; ++y) {
        const int32_t from = (s.originY + y) * BORE_VIEW_WIDTH + s.originX;
        const uint8_t* angle = s.angle + from;
        const uint8_t* depth = s.depth + from;
        const uint8_t* distance = s.distance + from;
        uint8_t* out = base + y * VIDEO_WIDTH;
        uint8_t* lit = light + y * VIDEO_WIDTH;
        // The 4 × 4 ordered dither, so that the light's gentle slopes do not step in bands.
        static const uint8_t BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        const uint8_t* bayer = BAYER[y & 3];
        for (int32_t x = 0; x < VIDEO_WIDTH; ++x) {
            const uint32_t a = angle[x];
            out[x] = texture[((depth[x] + along) & 255) << 8 | ((a + round) & 255)];
            const uint32_t d = distance[x];
            const uint32_t level =
                (s.lightOf[d] + ((s.lampOf[(a - lamp) & 255] * s.fogOf[d]) >> 8) + bayer[x & 3] * 16u) >> 8;
            lit[x] = static_cast<uint8_t>(level > 63 ? 63 : level);
        }
    }
    Video_SetBaseImage(base);
    Video_ComposeLight();
}

void Bore_Shutdown() { FreeData(); }
