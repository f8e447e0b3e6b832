// Facet: the knots' meshes, their turn and light, the rings behind them.
#include "effects/facet.h"

#include <cmath>
#include <iterator>

#include "app/log.h"
#include "app/maths.h"
#include "base/mem.h"
#include "console/cvar.h"
#include "effects/beat.h"
#include "effects/effect_setup.h"
#include "effects/scene.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/tracks.h"
#include "video/image.h"
#include "video/video.h"

namespace {

const char FACET_FILE[] = "data/facet.dil";

Cvar facet_scene = {"facet_scene", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar facet_punch = {"facet_punch", nullptr, 0.12f, CVAR_TEXT("0.12")};
Cvar facet_spin = {"facet_spin", nullptr, 1.0f, CVAR_TEXT("1")};

Cvar* const CVARS[] = {&facet_scene, &facet_punch, &facet_spin};

// A knot: a tube round the torus knot that winds p times round the axis and q times through
// the hole, its ramps in bands along it.
struct FacetKnot {
    int32_t p, q;
    int32_t along, around;    // quads along the knot and round the tube
    float tube;               // the tube's radius
    float hole;               // the knot's depth through the torus
    int32_t band;             // quads along one band of one ramp
    uint8_t ramps[3];         // the bands' ramps and the stripe's (round the tube at 0)
    float turns[3];           // turns about x, y, z per bar
    float ring;               // the rings' brightness
};

const FacetKnot KNOTS[FACET_SCENES] = {
    {2, 3, 120, 8, 0.30f, 0.50f, 5, {1, 2, 3}, {0.11f, 0.17f, 0.05f}, 1.0f},   // a fat trefoil, gold and teal
    {3, 5, 180, 6, 0.17f, 0.42f, 4, {2, 1, 3}, {-0.08f, 0.21f, 0.13f}, 1.3f},  // a tight star knot, faster
};

enum { MAX_QUADS = 1200, DEPTH_BUCKETS = 1024 };

struct FacetMesh {
    int32_t vertices, quads;
    float* position;          // 3 per vertex
    uint16_t* corners;        // 4 per quad, counter-clockwise seen from outside
    uint8_t* ramp;            // per quad
};

struct FacetState {
    Image* image;
    const uint8_t* palettes[FACET_SCENES];
    FacetMesh meshes[FACET_SCENES];
    uint8_t* radius;          // per pixel: distance from the centre, 0 … 255
    uint8_t* angle;           // per pixel: 0 … 255 round the centre
    float* screen;            // 3 per vertex: x, y, view depth
    uint16_t* order;          // quads back to front
    uint16_t* bucketOf;       // per quad
    uint16_t starts[DEPTH_BUCKETS + 1];
    int32_t scene;            // the scene shown
    int32_t shownPalette;     // the palette set, or -1
    double rows;              // rows heard since the effect's start
    float kick, clap, hat;    // the drums' levels now
    uint16_t ringLevel[256];  // this frame's light of the rings by radius, 8.8
    uint16_t spokeLevel[256]; // and by angle
};
FacetState s_facet;

Effect s_effect = {"Facet", Facet_Init, Facet_Shutdown, Facet_Update, nullptr, Facet_Draw, Facet_Start,
                   0, 0, nullptr};

// The 4 × 4 ordered dither, thresholds 0 … 15.
const uint8_t BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

int32_t SceneFromCvar() {
    const float value = facet_scene.value;
    if (!(value >= 0.0f)) return 0;
    if (value >= static_cast<float>(FACET_SCENES - 1)) return FACET_SCENES - 1;
    return static_cast<int32_t>(value);
}

float SinTurns(float turns) { return Math_TableSin(Math_Truncate(turns * 8192.0f)); }
float CosTurns(float turns) { return Math_TableCos(Math_Truncate(turns * 8192.0f)); }

// The part of a number of turns past its whole turns, 0 … 1, for numbers of either sign.
float Wrap(double turns) { return static_cast<float>(turns - std::floor(turns)); }

// ---- the meshes, built at the load

void KnotPoint(const FacetKnot& k, double u, double* out) {
    const double a = 2.0 * 3.14159265358979 * u;
    const double r = 1.0 + k.hole * double(Math_CosRounded(float(k.q * a)));
    out[0] = r * double(Math_CosRounded(float(k.p * a)));
    out[1] = r * double(Math_SinRounded(float(k.p * a)));
    out[2] = k.hole * double(Math_SinRounded(float(k.q * a)));
}

void Normalize(double* v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0)
        for (int i = 0; i < 3; ++i) v[i] /= length;
}

void Cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

bool BuildMesh(const FacetKnot& k, FacetMesh* mesh) {
    mesh->vertices = k.along * k.around;
    mesh->quads = k.along * k.around;
    mesh->position = static_cast<float*>(Mem_Alloc(sizeof(float) * 3 * size_t(mesh->vertices)));
    mesh->corners = static_cast<uint16_t*>(Mem_Alloc(sizeof(uint16_t) * 4 * size_t(mesh->quads)));
    mesh->ramp = static_cast<uint8_t*>(Mem_Alloc(size_t(mesh->quads)));
    if (!mesh->position || !mesh->corners || !mesh->ramp) return false;
    for (int32_t i = 0; i < k.along; ++i) {
        const double u = double(i) / k.along, du = 0.5 / k.along;
        double c[3], before[3], after[3], tangent[3], bend[3], side[3], normal[3];
        KnotPoint(k, u, c);
        KnotPoint(k, u - du, before);
        KnotPoint(k, u + du, after);
        for (int j = 0; j < 3; ++j) {
            tangent[j] = after[j] - before[j];
            bend[j] = after[j] + before[j] - 2.0 * c[j];  // toward the knot's inside
        }
        Normalize(tangent);
        Cross(tangent, bend, side);
        Normalize(side);
        Cross(side, tangent, normal);
        for (int32_t j = 0; j < k.around; ++j) {
            const double a = 2.0 * 3.14159265358979 * j / k.around;
            const double cs = double(Math_CosRounded(float(a))), sn = double(Math_SinRounded(float(a)));
            float* v = mesh->position + 3 * (i * k.around + j);
            for (int n = 0; n < 3; ++n) v[n] = float(c[n] + k.tube * (cs * normal[n] + sn * side[n]));
        }
    }
    for (int32_t i = 0; i < k.along; ++i)
        for (int32_t j = 0; j < k.around; ++j) {
            const int32_t q = i * k.around + j, i1 = (i + 1) % k.along, j1 = (j + 1) % k.around;
            uint16_t* c = mesh->corners + 4 * q;
            c[0] = uint16_t(i * k.around + j);
            c[1] = uint16_t(i1 * k.around + j);
            c[2] = uint16_t(i1 * k.around + j1);
            c[3] = uint16_t(i * k.around + j1);
            mesh->ramp[q] = j == 0 ? k.ramps[2] : k.ramps[(i / k.band) & 1];
        }
    return true;
}

void FreeMesh(FacetMesh* mesh) {
    Mem_Free(mesh->position);
    Mem_Free(mesh->corners);
    Mem_Free(mesh->ramp);
    *mesh = FacetMesh{};
}

void FreeData() {
    Image_Free(s_facet.image);
    for (FacetMesh& mesh : s_facet.meshes) FreeMesh(&mesh);
    Mem_Free(s_facet.radius);
    Mem_Free(s_facet.angle);
    Mem_Free(s_facet.screen);
    Mem_Free(s_facet.order);
    Mem_Free(s_facet.bucketOf);
    s_facet = FacetState{};
}

void BuildTables() {
    for (int32_t y = 0; y < VIDEO_HEIGHT; ++y)
        for (int32_t x = 0; x < VIDEO_WIDTH; ++x) {
            const float dx = static_cast<float>(x - VIDEO_WIDTH / 2) + 0.5f;
            const float dy = static_cast<float>(y - VIDEO_HEIGHT / 2) + 0.5f;
            const float r = std::sqrt(dx * dx + dy * dy) * (255.0f / 190.0f);
            s_facet.radius[y * VIDEO_WIDTH + x] = static_cast<uint8_t>(r >= 255.0f ? 255 : Math_Truncate(r));
            s_facet.angle[y * VIDEO_WIDTH + x] = static_cast<uint8_t>(Math_Truncate(Scene_Turns(dy, dx) * 256.0f) & 255);
        }
}

int32_t Load() {
    const SceneEntry entries[] = {{"palette_1", 768, 1}};
    const ImageEntry* found[1];
    s_facet.image = Scene_Load(FACET_FILE, entries, 1, found);
    if (!s_facet.image) return 0;
    s_facet.palettes[0] = s_facet.image->palette;
    s_facet.palettes[1] = found[0]->data;
    bool ok = true;
    int32_t most = 0;
    for (int32_t k = 0; k < FACET_SCENES && ok; ++k) {
        ok = BuildMesh(KNOTS[k], &s_facet.meshes[k]);
        if (s_facet.meshes[k].vertices > most) most = s_facet.meshes[k].vertices;
    }
    s_facet.radius = static_cast<uint8_t*>(Mem_Alloc(VIDEO_FRAME_BYTES));
    s_facet.angle = static_cast<uint8_t*>(Mem_Alloc(VIDEO_FRAME_BYTES));
    s_facet.screen = static_cast<float*>(Mem_Alloc(sizeof(float) * 3 * size_t(most)));
    s_facet.order = static_cast<uint16_t*>(Mem_Alloc(sizeof(uint16_t) * MAX_QUADS));
    s_facet.bucketOf = static_cast<uint16_t*>(Mem_Alloc(sizeof(uint16_t) * MAX_QUADS));
    if (!ok || !s_facet.radius || !s_facet.angle || !s_facet.screen || !s_facet.order || !s_facet.bucketOf) {
        Log_Printf("effect: no memory for the knots' meshes\n");
        FreeData();
        return 0;
    }
    BuildTables();
    s_facet.shownPalette = -1;
    return 1;
}

// ---- one frame

// A flat triangle, sampled at the pixels' centres, in the colours lo and hi dithered so that a
// share of `threshold` sixteenths of the pixels takes hi.
void FillTriangle(uint8_t* frame, const float* a, const float* b, const float* c, uint8_t lo, uint8_t hi,
                  int32_t threshold) {
    if (a[1] > b[1]) { const float* t = a; a = b; b = t; }
    if (b[1] > c[1]) { const float* t = b; b = c; c = t; }
    if (a[1] > b[1]) { const float* t = a; a = b; b = t; }
    const float height = c[1] - a[1];
    if (!(height > 0.0f)) return;
    int32_t top = static_cast<int32_t>(std::ceil(a[1] - 0.5f)), bottom = static_cast<int32_t>(std::ceil(c[1] - 0.5f));
    if (top < 0) top = 0;
    if (bottom > VIDEO_HEIGHT) bottom = VIDEO_HEIGHT;
    const float longSlope = (c[0] - a[0]) / height;
    for (int32_t y = top; y < bottom; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const float xLong = a[0] + (py - a[1]) * longSlope;
        float xShort;
        if (py < b[1]) xShort = a[0] + (py - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
        else if (c[1] > b[1]) xShort = b[0] + (py - b[1]) * (c[0] - b[0]) / (c[1] - b[1]);
        else xShort = b[0];
        const float left = xLong < xShort ? xLong : xShort, right = xLong < xShort ? xShort : xLong;
        int32_t x0 = static_cast<int32_t>(std::ceil(left - 0.5f)), x1 = static_cast<int32_t>(std::ceil(right - 0.5f));
        if (x0 < 0) x0 = 0;
        if (x1 > VIDEO_WIDTH) x1 = VIDEO_WIDTH;
        if (x0 >= x1) continue;
        uint8_t pattern[4];
        for (int32_t k = 0; k < 4; ++k) pattern[k] = BAYER[y & 3][k] < threshold ? hi : lo;
        uint8_t* out = frame + y * VIDEO_WIDTH;
        for (int32_t x = x0; x < x1; ++x) out[x] = pattern[x & 3];
    }
}

// The rings: light by distance from the centre, rushing outward one ring a beat, and spokes
// by angle that the hats turn on; dithered between levels.
void DrawRings(uint8_t* frame) {
    const uint8_t* radius = s_facet.radius;
    const uint8_t* angle = s_facet.angle;
    for (int32_t y = 0; y < VIDEO_HEIGHT; ++y) {
        const uint8_t* r = radius + y * VIDEO_WIDTH;
        const uint8_t* a = angle + y * VIDEO_WIDTH;
        uint8_t* out = frame + y * VIDEO_WIDTH;
        const uint8_t* bayer = BAYER[y & 3];
        for (int32_t x = 0; x < VIDEO_WIDTH; ++x) {
            const uint32_t level = (s_facet.ringLevel[r[x]] + s_facet.spokeLevel[a[x]] + bayer[x & 3] * 16u) >> 8;
            out[x] = static_cast<uint8_t>(level > 63 ? 63 : level);  // ramp 0
        }
    }
}

void ShowScenePalette() {
    if (s_facet.shownPalette == s_facet.scene) return;
    Scene_ShowPalette(s_facet.palettes[s_facet.scene], nullptr, 0.0f);
    s_facet.shownPalette = s_facet.scene;
}

}  // namespace

Effect* Facet_GetEffect() { return &s_effect; }

const EffectSetup kSetup = {CVARS, int32_t(std::size(CVARS)), Beat_Register, Load};

int32_t Facet_Init(int32_t phase) {
    FreeData();
    return EffectSetup_Init(phase, &kSetup);
}

void Facet_Start() {
    s_facet.shownPalette = -1;
    s_facet.scene = SceneFromCvar();
    ShowScenePalette();
}

void Facet_Update(float) {
    FacetState& s = s_facet;
    float fraction = 0.0f;
    const uint32_t at = Clock_Read(&fraction);
    const EffectTiming timing = Effect_GetTiming(&s_effect);
    const uint32_t start = Clock_Pack(uint16_t(timing.startOrder), uint16_t(timing.startRow));
    if (at != CLOCK_UNKNOWN) {
        s.rows = at >= start ? Tracks_RowsBetween(start, 0.0f, at, fraction) : 0.0;
        s.kick = Beat_LevelAt(BEAT_KICK, at, fraction, 1.0f);
        s.clap = Beat_LevelAt(BEAT_SNARE, at, fraction, 1.2f);
        s.hat = Beat_LevelAt(BEAT_HAT, at, fraction, 0.6f);
    }
    s.scene = SceneFromCvar();
    ShowScenePalette();

    // The rings: one a beat (two rows) rushing outward, brightest at their crest, brighter on
    // a kick; a glow at the middle. The spokes turn a little with the hats.
    const FacetKnot& k = KNOTS[s.scene];
    const double travel = s.rows / 2.0;
    for (int32_t r = 0; r < 256; ++r) {
        const float out = static_cast<float>(r) / 255.0f;
        const float d = Wrap(static_cast<double>(r) / 64.0 - travel);
        float crest = 1.0f - 2.0f * std::fabs(d - 0.5f);
        crest = crest * crest * crest * crest;
        float level = 5.0f + 12.0f * (1.0f - out) * (1.0f - out) + k.ring * (10.0f + 16.0f * s.kick) * crest * (0.35f + 0.65f * out);
        level += 6.0f * s.clap;
        if (level > 62.0f) level = 62.0f;
        s.ringLevel[r] = static_cast<uint16_t>(Math_Truncate(level * 256.0f));
    }
    const float turn = Wrap(s.rows / 48.0) + 0.03f * s.hat;
    for (int32_t a = 0; a < 256; ++a) {
        const float spoke = 0.5f + 0.5f * CosTurns(6.0f * static_cast<float>(a) / 256.0f + turn);
        s.spokeLevel[a] = static_cast<uint16_t>(Math_Truncate(spoke * spoke * (3.0f + 5.0f * s.clap) * 256.0f));
    }
}

void Facet_Draw() {
    FacetState& s = s_facet;
    uint8_t* frame = Video_GetFrameBuffer(0);
    DrawRings(frame);

    const FacetKnot& k = KNOTS[s.scene];
    const FacetMesh& mesh = s.meshes[s.scene];
    // The turn: so many turns a bar about each axis; the kick's punch eased in and out.
    const double bars = s.rows / 8.0 * static_cast<double>(facet_spin.value);
    const float ax = Wrap(bars * k.turns[0]), ay = Wrap(bars * k.turns[1]), az = Wrap(bars * k.turns[2]);
    const float cx = CosTurns(ax), sx = SinTurns(ax), cy = CosTurns(ay), sy = SinTurns(ay), cz = CosTurns(az), sz = SinTurns(az);
    // R = Rz · Ry · Rx, rows of the matrix.
    const float m[3][3] = {
        {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
        {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
        {-sy, cy * sx, cy * cx},
    };
    const float kick = s.kick;
    const float scale = 1.0f + facet_punch.value * kick * kick * (3.0f - 2.0f * kick);
    const float distance = 4.6f, focal = 250.0f;
    for (int32_t v = 0; v < mesh.vertices; ++v) {
        const float* p = mesh.position + 3 * v;
        const float x = (m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2]) * scale;
        const float y = (m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2]) * scale;
        const float z = (m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2]) * scale + distance;
        const float f = focal / (z > 0.1f ? z : 0.1f);
        float* out = s.screen + 3 * v;
        out[0] = 160.0f + x * f;
        out[1] = 100.0f - y * f * 1.2f;  // square on a 4:3 screen of 320 × 200
        out[2] = z;
    }
    // Back to front by the quads' middle depth: a counting sort over buckets.
    for (uint16_t& start : s.starts) start = 0;
    const float nearest = distance - 2.4f, deepest = distance + 2.4f;
    for (int32_t q = 0; q < mesh.quads; ++q) {
        const uint16_t* c = mesh.corners + 4 * q;
        const float z = 0.25f * (s.screen[3 * c[0] + 2] + s.screen[3 * c[1] + 2] + s.screen[3 * c[2] + 2] + s.screen[3 * c[3] + 2]);
        int32_t bucket = Math_Truncate((deepest - z) / (deepest - nearest) * static_cast<float>(DEPTH_BUCKETS - 1));
        if (bucket < 0) bucket = 0;
        if (bucket > DEPTH_BUCKETS - 1) bucket = DEPTH_BUCKETS - 1;
        s.bucketOf[q] = static_cast<uint16_t>(bucket);
        ++s.starts[bucket + 1];
    }
    for (int32_t b = 0; b < DEPTH_BUCKETS; ++b) s.starts[b + 1] = static_cast<uint16_t>(s.starts[b + 1] + s.starts[b]);
    for (int32_t q = 0; q < mesh.quads; ++q) s.order[s.starts[s.bucketOf[q]]++] = static_cast<uint16_t>(q);

    // The light: from the upper left in front; a highlight toward the viewer; the clap flashes.
    const float light[3] = {-0.46f, 0.55f, -0.70f};
    const float half[3] = {-0.25f, 0.30f, -0.92f};
    const float flash = 0.28f * s.clap;
    for (int32_t n = 0; n < mesh.quads; ++n) {
        const int32_t q = s.order[n];
        const uint16_t* c = mesh.corners + 4 * q;
        // The quad's outward normal in view space, from its corners (their view positions).
        float p[4][3];
        for (int32_t i = 0; i < 4; ++i) {
            const float* w = mesh.position + 3 * c[i];
            p[i][0] = (m[0][0] * w[0] + m[0][1] * w[1] + m[0][2] * w[2]);
            p[i][1] = (m[1][0] * w[0] + m[1][1] * w[1] + m[1][2] * w[2]);
            p[i][2] = (m[2][0] * w[0] + m[2][1] * w[1] + m[2][2] * w[2]);
        }
        const float e1[3] = {p[3][0] - p[0][0], p[3][1] - p[0][1], p[3][2] - p[0][2]};
        const float e2[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        float normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float toEye = -(normal[0] * p[0][0] * scale + normal[1] * p[0][1] * scale + normal[2] * (p[0][2] * scale + distance));
        if (!(toEye > 0.0f)) continue;  // facing away
        const float length2 = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
        if (!(length2 > 0.0f)) continue;
        const float inv = 1.0f / std::sqrt(length2);
        for (float& x : normal) x *= inv;
        const float diffuse = normal[0] * light[0] + normal[1] * light[1] + normal[2] * light[2];
        float spec = normal[0] * half[0] + normal[1] * half[1] + normal[2] * half[2];
        spec = spec > 0.0f ? spec : 0.0f;
        spec *= spec;
        spec *= spec;
        spec *= spec;
        float intensity = 0.13f + 0.70f * (diffuse > 0.0f ? diffuse : 0.0f) + 0.45f * spec + flash;
        if (intensity > 1.0f) intensity = 1.0f;
        const float level = 3.0f + intensity * 59.99f;
        const int32_t lo = Math_Truncate(level);
        const int32_t threshold = Math_Truncate((level - static_cast<float>(lo)) * 16.0f);
        const uint8_t ramp = static_cast<uint8_t>(mesh.ramp[q] * 64);
        const uint8_t colour = static_cast<uint8_t>(ramp + lo), next = static_cast<uint8_t>(ramp + (lo < 63 ? lo + 1 : 63));
        const float* a = s.screen + 3 * c[0];
        FillTriangle(frame, a, s.screen + 3 * c[1], s.screen + 3 * c[2], colour, next, threshold);
        FillTriangle(frame, a, s.screen + 3 * c[2], s.screen + 3 * c[3], colour, next, threshold);
    }
}

void Facet_Shutdown() { FreeData(); }
