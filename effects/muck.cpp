// Muck: the particle cloud, its light stamps and the still picture at the end.
#include "effects/muck.h"

#include <cstring>
#include <iterator>

#include "app/log.h"
#include "app/maths.h"
#include "console/cvar.h"
#include "effects/beat.h"
#include "effects/effect_setup.h"
#include "effects/particles.h"
#include "effects/radial_blur.h"
#include "effects/scene.h"
#include "effects/vector.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "video/fade.h"
#include "video/image.h"
#include "video/video.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#define VORN_MUCK_SSE2 1
#endif

namespace {

const char MUCK_FILE[] = "data/muck.dil";
const char LIGHTING_LUT[] = "lighting_lut";

// The twelve tuning values, in registration order: name, default text, initial value.
#define MUCK_CVARS(X)                                  \
    X(muck_maxParticles, "2048", 2048.0f)              \
    X(muck_particleSpawnTime, "1.0f", 1.0f)            \
    X(muck_particleSpawnCount, "20", 20.0f)            \
    X(muck_particleSpawnCountEnd, "50", 50.0f)         \
    X(muck_blurSpeedScale, "0.5f", 0.5f)               \
    X(muck_lifeSpeedScale, "1.0f", 1.0f)               \
    X(muck_stopSpawningTime, "3.5f", 3.5f)             \
    X(muck_minLife, "1.0f", 1.0f)                      \
    X(muck_maxLife, "5.0f", 5.0f)                      \
    X(muck_radiusSpeedScale, "0.01f", 0.01f)           \
    X(muck_minRadius, "0.01f", 0.01f)                  \
    X(muck_maxRadius, "1.0f", 1.0f)

#define MUCK_DEFINE_CVAR(name, text, value) Cvar name = {#name, nullptr, value, CVAR_TEXT(text)};
MUCK_CVARS(MUCK_DEFINE_CVAR)
#undef MUCK_DEFINE_CVAR

#define MUCK_CVAR_POINTER(name, text, value) &name,
Cvar* const CVARS[] = {MUCK_CVARS(MUCK_CVAR_POINTER)};
#undef MUCK_CVAR_POINTER

// What the script may draw around the cloud, registered after the twelve. Each is 0 by default,
// and at 0 the effect is exactly the one above: the background of entry 0, the cloud's light
// alone, the title rising out of black.
Cvar muck_backdrop = {"muck_backdrop", nullptr, 0.0f, CVAR_TEXT("0")};      // 1: the file's "backdrop" lights, panned
Cvar muck_panX = {"muck_panX", nullptr, 0.0f, CVAR_TEXT("0")};              // its window's left edge, pixels
Cvar muck_panY = {"muck_panY", nullptr, 0.0f, CVAR_TEXT("0")};              // and top edge
Cvar muck_light = {"muck_light", nullptr, 0.0f, CVAR_TEXT("0")};            // light added everywhere each frame
Cvar muck_kickLight = {"muck_kickLight", nullptr, 0.0f, CVAR_TEXT("0")};    // more on a kick, falling over half a row
Cvar muck_snareLight = {"muck_snareLight", nullptr, 0.0f, CVAR_TEXT("0")};  // more on a snare (the clap)
Cvar muck_titleFlash = {"muck_titleFlash", nullptr, 0.0f, CVAR_TEXT("0")};  // 0 … 1: the title's first frame that
                                                                            // far toward white, fading down to it
Cvar* const AROUND[] = {&muck_backdrop, &muck_panX, &muck_panY, &muck_light, &muck_kickLight, &muck_snareLight,
                        &muck_titleFlash};

struct MuckState {
    float spawnTimer;          // a batch is due below 0
    Image* image;
    ParticleSystem* system;
    const ImageEntry* lightingLut;
    float rotation[3];         // degrees about x, y, z
    float translation[3];
    float lifeCeiling;         // upper end of a new particle's life
    float blurFactor;
    float spawnRadius;         // sphere of the next batch
    float radiusPhase;         // 0 … 1 along the half sine of the spawn radius
    float elapsed;             // effect time
    uint8_t syncCount;
    const float* sinCosTable;  // the sine table, while Muck_Draw stamps
    bool ran;                  // started once: another start (after a seek) begins afresh
    const ImageEntry* backdrop;  // the file's "backdrop", or null
    bool backdropShown;        // the base image is a window of it
    uint8_t flash[768];        // the title's palette on its first frame, with muck_titleFlash
};
MuckState s_muck;

SyncEvent s_syncEvents[] = {
    {2, 0, 0, Muck_OnSync},  // the still picture rises out of black
    {2, 2, 0, Muck_OnSync},  // and sinks back
};

Effect s_effect = {
    "Muck", Muck_Init, Muck_Shutdown, Muck_Update, nullptr, Muck_Draw, Muck_Start,
    EFFECT_REPLAY_DRAWS, 2, s_syncEvents,  // the light trails from frame to frame
};

// The table step for an angle of x · π: trunc(x × π × 8192 / 2π), wrapped by the caller with
// AND 8191. A fraction that is not a number (a life and an initial life both 0) or too large for
// an integer gives 0x80000000, which selects entry 0.
int32_t HalfTurnsToSteps(float x) { return Math_Truncate(x * 3.1415927f * 1303.7972f); }

// Float to int by truncation; an amount is taken as its low 8 bits. Only s × 8 and s × 16 of a
// table sine come here, which are always in range.
uint8_t LowByte(float value) { return static_cast<uint8_t>(static_cast<int32_t>(value)); }

float Lerp(float u, float from, float to) { return (1.0f - u) * from + u * to; }

void SpawnParticle(Particle* p, float radius) {
    const float u1 = Random_Unit();
    const float life = Lerp(u1, muck_minLife.value, s_muck.lifeCeiling);
    p->life = life;
    p->initialLife = life;
    const float u2 = Random_Unit(), u3 = Random_Unit(), u4 = Random_Unit();
    float position[3] = {Lerp(u2, -1.0f, 1.0f), Lerp(u3, -1.0f, 1.0f), Lerp(u4, -1.0f, 1.0f)};
    Vec3_Normalize(position);
    p->position[0] = position[0] * radius;
    p->position[1] = position[1] * radius;
    p->position[2] = position[2] * radius;
    const float u5 = Random_Unit(), u6 = Random_Unit(), u7 = Random_Unit();
    p->velocity[0] = Lerp(u5, -1.0f, 1.0f) * 0.1f;
    p->velocity[1] = Lerp(u6, -1.0f, 1.0f) * 0.1f;
    p->velocity[2] = Lerp(u7, -1.0f, 1.0f) * 0.1f;
}

void SpawnBatch() {
    const float radius = s_muck.spawnRadius;  // the previous frame's, for the whole batch
    // Within a batch every slot below the one just filled is live, so each search resumes
    // there instead of at 0; it finds the slot a search from 0 would.
    // A batch never tries more often than the pool has slots: with ordinary lives the pool is
    // full by then anyway, and particles born dead (a life of not-a-number) would otherwise
    // keep one slot free forever.
    const int64_t attempts = s_muck.system->capacity;
    int32_t from = 0;
    for (int64_t n = 0; n < attempts && static_cast<float>(n) < muck_particleSpawnCount.value; ++n) {
        Particle* p = Particles_FindFreeFrom(s_muck.system, from);
        if (!p) break;  // full: the rest of the batch is dropped
        SpawnParticle(p, radius);
        from = static_cast<int32_t>(p - s_muck.system->particles);
        if (!Particle_IsFree(p)) ++from;  // a negative life (from odd cvars) leaves the slot free
    }
}

bool EntryFits(const ImageEntry* entry, uint32_t size, const char* what) {
    if (!entry) {
        Log_Printf("effect: '%s' has no entry %s\n", MUCK_FILE, what);
        return false;
    }
    if (entry->size < size) {
        Log_Printf("effect: '%s' entry %s has %u bytes, %u needed\n", MUCK_FILE, what, entry->size, size);
        return false;
    }
    return true;
}

// The table is the entry's first 16384 bytes, read as 64 rows of 256 colours whatever width and
// height the entry gives; only a shorter entry cannot be one.
bool TableFits(const ImageEntry* entry) { return EntryFits(entry, VIDEO_LUT_BYTES, "'lighting_lut'"); }

// The effect cannot run without its two pictures and its lighting table.
bool ImageFits(const Image* image) {
    return EntryFits(image->entryCount > 0 ? &image->entries[0] : nullptr, VIDEO_FRAME_BYTES, "0") &&
           EntryFits(image->entryCount > 1 ? &image->entries[1] : nullptr, VIDEO_FRAME_BYTES, "1") &&
           TableFits(Image_FindEntry(image, LIGHTING_LUT));
}

// More particles than any machine stamps within a frame (about 10 ns each); the cap keeps an
// absurd setting from taking all memory, or the process with it.
const int32_t MAX_CAPACITY = 1 << 22;

// muck_maxParticles by truncation; below 0 (or not a number) it is 0.
int32_t Capacity() {
    const float value = muck_maxParticles.value;
    if (!(value >= 0.0f)) return 0;
    if (value > static_cast<float>(MAX_CAPACITY)) {
        Log_Printf("effect: muck_maxParticles %s is above %d; using %d\n", muck_maxParticles.text, MAX_CAPACITY,
                   MAX_CAPACITY);
        return MAX_CAPACITY;
    }
    return static_cast<int32_t>(value);
}

int32_t Load() {
    const int32_t capacity = Capacity();
    s_muck.image = Image_Load(MUCK_FILE);
    if (!s_muck.image) return 0;  // the loader has said why
    if (!ImageFits(s_muck.image)) {
        Image_Free(s_muck.image);
        s_muck.image = nullptr;
        return 0;
    }
    s_muck.system = Particles_Create(capacity);
    if (!s_muck.system) {
        Log_Printf("effect: no memory for %d particles (muck_maxParticles)\n", capacity);
        Image_Free(s_muck.image);
        s_muck.image = nullptr;
        return 0;
    }
    s_muck.system->drawCallback = Muck_DrawParticle;
    s_muck.spawnTimer = 0.0f;
    s_muck.lightingLut = Image_FindEntry(s_muck.image, LIGHTING_LUT);
    // The backdrop is optional: without it (or in another size) muck_backdrop changes nothing.
    const ImageEntry* backdrop = Image_FindEntry(s_muck.image, "backdrop");
    s_muck.backdrop = backdrop && backdrop->width >= VIDEO_WIDTH && backdrop->height >= VIDEO_HEIGHT &&
                              backdrop->size >= uint32_t(backdrop->width) * backdrop->height
                          ? backdrop
                          : nullptr;
    s_muck.rotation[0] = s_muck.rotation[1] = s_muck.rotation[2] = 0.0f;
    s_muck.translation[0] = 0.0f;
    s_muck.translation[1] = 0.0f;
    s_muck.translation[2] = 3.0f;
    s_muck.lifeCeiling = 1.1f;
    s_muck.blurFactor = 2.0f;
    s_muck.spawnRadius = 0.01f;
    return 1;
}

}  // namespace

Effect* Muck_GetEffect() { return &s_effect; }

namespace {
// Beside the twelve: what is drawn around the cloud, and the drum hits it answers.
bool RegisterAround() { return Cvar_RegisterAll(AROUND, int32_t(std::size(AROUND))) && Beat_Register(); }
}  // namespace

const EffectSetup kSetup = {CVARS, int32_t(std::size(CVARS)), RegisterAround, Load};

int32_t Muck_Init(int32_t phase) {
    s_muck = MuckState{};
    return EffectSetup_Init(phase, &kSetup);
}

// The run state as the load left it: no particles, no light, the ramps at their beginning and the
// cvars the life ramp overwrote read again from their texts.
namespace {
void Restart() {
    for (int32_t i = 0; i < s_muck.system->capacity; ++i) s_muck.system->particles[i].life = -1.0f;
    s_muck.spawnTimer = 0.0f;
    s_muck.rotation[0] = s_muck.rotation[1] = s_muck.rotation[2] = 0.0f;
    s_muck.lifeCeiling = 1.1f;
    s_muck.spawnRadius = 0.01f;
    s_muck.radiusPhase = 0.0f;
    s_muck.elapsed = 0.0f;
    s_muck.syncCount = 0;
    Cvar* const rampWrites[] = {&muck_minRadius, &muck_minLife, &muck_particleSpawnCount};
    for (Cvar* cvar : rampWrites)
        if (Cvar_Find(cvar->name) == cvar) Cvar_SetText(cvar, cvar->text);
}
}  // namespace

void Muck_Start() {
    if (s_muck.ran) Restart();
    s_muck.ran = true;
    // The cloud is the same at every start, as on the first: its random numbers begin again,
    // and no light of what was shown before (another effect's) is left in the light buffers.
    Random_Seed(0);
    Video_FillWords(Video_GetFrameBuffer(2), 0, VIDEO_FRAME_BYTES / 4);
    Video_FillWords(Video_GetFrameBuffer(3), 0, VIDEO_FRAME_BYTES / 4);
    Video_SetPalette(s_muck.image->palette);
    Video_SetBaseImage(s_muck.image->entries[0].data);
    s_muck.backdropShown = false;
    Video_SetLightingTable(s_muck.lightingLut->data);
    RadialBlur_BuildTable(s_muck.blurFactor);
}

void Muck_Update(float dt) {
    MuckState& s = s_muck;
    s.elapsed += dt;
    s.spawnTimer -= dt;
    if (s.spawnTimer < 0.0f && s.elapsed < muck_stopSpawningTime.value) {
        s.spawnTimer += muck_particleSpawnTime.value;  // once, however large the deficit
        SpawnBatch();
    }

    s.rotation[0] += 8.0f * dt;
    s.rotation[1] += 8.0f * dt;
    s.rotation[2] += 4.0f * dt;
    Transform_Set(&s.system->view, s.rotation, s.translation);
    Particles_Update(s.system, dt, 160, 100);

    // The life ramp; once past the limit these writes repeat every frame.
    s.lifeCeiling += dt * muck_lifeSpeedScale.value;
    if (s.lifeCeiling > muck_maxLife.value) {
        muck_minRadius.value = 0.001f;
        muck_minLife.value = 5.0f;
        s.lifeCeiling = muck_maxLife.value;
        muck_particleSpawnCount.value = muck_particleSpawnCountEnd.value;
    }

    s.radiusPhase += dt * muck_radiusSpeedScale.value;
    if (s.radiusPhase > 1.0f) s.radiusPhase = 1.0f;
    s.spawnRadius = Math_TableSin(HalfTurnsToSteps(s.radiusPhase)) * muck_maxRadius.value + muck_minRadius.value;
}

void Muck_DrawParticle(Particle* particle, void* lightBuffer) {
    const int32_t x = particle->screenX, y = particle->screenY;
    // The stamp is 4 × 4, yet the limits are 312 and 192.
    if (static_cast<uint32_t>(x) >= 312u || static_cast<uint32_t>(y) >= 192u) return;
    // Muck_Draw hands the table over for its stamps; a stamp from elsewhere asks for it.
    const float* table = s_muck.sinCosTable ? s_muck.sinCosTable : Math_SinCosTable();
    const float s = table[(HalfTurnsToSteps(particle->life / particle->initialLife) & 8191) * 2];
    const uint8_t a = LowByte(s * 8.0f);
    const uint8_t b = LowByte(s * 16.0f);
    uint8_t* corner = static_cast<uint8_t*>(lightBuffer) + y * VIDEO_WIDTH + x;

#if VORN_MUCK_SSE2
    // The four rows of the square as one vector, amounts a and b placed by two masks; the
    // corners get 0 and are stored back as they were read.
    auto load = [corner](int row) {
        int32_t word;
        std::memcpy(&word, corner + row * VIDEO_WIDTH, 4);
        return _mm_cvtsi32_si128(word);
    };
    const __m128i light = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load(0), load(1)), _mm_unpacklo_epi32(load(2), load(3)));
    const __m128i outer = _mm_setr_epi8(0, -1, -1, 0, -1, 0, 0, -1, -1, 0, 0, -1, 0, -1, -1, 0);
    const __m128i inner = _mm_setr_epi8(0, 0, 0, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, 0, 0, 0);
    const __m128i amounts = _mm_or_si128(_mm_and_si128(_mm_set1_epi8(static_cast<char>(a)), outer),
                                         _mm_and_si128(_mm_set1_epi8(static_cast<char>(b)), inner));
    const __m128i below55 = _mm_cmpeq_epi8(_mm_max_epu8(light, _mm_set1_epi8(54)), _mm_set1_epi8(54));
    const __m128i lit = _mm_add_epi8(light, _mm_and_si128(amounts, below55));
    for (int row = 0; row < 4; ++row) {
        const int32_t word = _mm_cvtsi128_si32(row == 0 ? lit : row == 1 ? _mm_srli_si128(lit, 4)
                                                   : row == 2 ? _mm_srli_si128(lit, 8) : _mm_srli_si128(lit, 12));
        std::memcpy(corner + row * VIDEO_WIDTH, &word, 4);
    }
#else
    static const uint8_t STAMP[4][4] = {{0, 1, 1, 0}, {1, 2, 2, 1}, {1, 2, 2, 1}, {0, 1, 1, 0}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (STAMP[r][c] == 0) continue;
            uint8_t& level = corner[r * VIDEO_WIDTH + c];
            if (level < 55) level = static_cast<uint8_t>(level + (STAMP[r][c] == 1 ? a : b));
        }
    }
#endif
}

namespace {
// The picture the light falls on: entry 0, or with muck_backdrop a window of the backdrop at
// (muck_panX, muck_panY), kept inside it.
void ShowBackground() {
    const ImageEntry* backdrop = s_muck.backdrop;
    if (!(muck_backdrop.value >= 1.0f) || !backdrop) {
        if (s_muck.backdropShown) Video_SetBaseImage(s_muck.image->entries[0].data);
        s_muck.backdropShown = false;
        return;
    }
    auto within = [](float value, int32_t most) {
        if (!(value > 0.0f)) return 0;
        const int32_t v = Math_Truncate(value);
        return v > most ? most : v;
    };
    const int32_t left = within(muck_panX.value, backdrop->width - VIDEO_WIDTH);
    const int32_t top = within(muck_panY.value, backdrop->height - VIDEO_HEIGHT);
    uint8_t* base = Video_GetFrameBuffer(1);
    for (int32_t y = 0; y < VIDEO_HEIGHT; ++y)
        std::memcpy(base + y * VIDEO_WIDTH, backdrop->data + (top + y) * backdrop->width + left, VIDEO_WIDTH);
    Video_SetBaseImage(base);
    s_muck.backdropShown = true;
}

// muck_light, and the drums' light as the position has them (a seek shows the same).
int32_t AddedLight() {
    float fraction = 0.0f;
    const uint32_t at = Clock_Read(&fraction);
    float amount = muck_light.value;
    if (muck_kickLight.value != 0.0f) amount += muck_kickLight.value * Beat_LevelAt(BEAT_KICK, at, fraction, 0.5f);
    if (muck_snareLight.value != 0.0f) amount += muck_snareLight.value * Beat_LevelAt(BEAT_SNARE, at, fraction, 0.5f);
    if (!(amount > 0.0f)) return 0;
    return amount >= 63.0f ? 63 : Math_Truncate(amount);
}
}  // namespace

void Muck_Draw() {
    if (s_muck.syncCount != 0) {
        Video_CopyFrame(s_muck.image->entries[1].data, Video_GetFrameBuffer(0));
        return;
    }
    ShowBackground();
    uint8_t* light = Video_GetLightBuffer();
    s_muck.sinCosTable = Math_SinCosTable();
    Particles_Draw(s_muck.system, light);
    s_muck.sinCosTable = nullptr;
    RadialBlur_Apply(light);
    Scene_Raise(light, AddedLight());
    // A frame run again after a jump is never shown: its light alone counts.
    if (Effects_IsReplaying())
        Video_BlurLightUnshown();
    else
        Video_BlurLight();
}

void Muck_OnSync(uint32_t) {
    s_muck.syncCount = static_cast<uint8_t>(s_muck.syncCount + 1);
    if (s_muck.syncCount == 1) {
        const float flash = muck_titleFlash.value;
        if (flash > 0.0f) {
            // Lit on its first frame: every colour that far toward white, then down to itself.
            const float share = flash < 1.0f ? flash : 1.0f;
            for (int32_t i = 0; i < 768; ++i) {
                const float c = static_cast<float>(s_muck.image->palette[i]);
                s_muck.flash[i] = static_cast<uint8_t>(Math_Truncate(c + (63.0f - c) * share));
            }
            Fade_Between(1.0f, s_muck.flash, s_muck.image->palette);
        } else {
            Fade_FromBlack(1.0f, s_muck.image->palette);
        }
    } else if (s_muck.syncCount == 2) {
        Fade_ToBlack(1.0f, s_muck.image->palette, 0);
    }
}

void Muck_Shutdown() {
    Image_Free(s_muck.image);
    Particles_Destroy(s_muck.system);
    s_muck = MuckState{};
}

ParticleSystem* Muck_GetParticles() { return s_muck.system; }
