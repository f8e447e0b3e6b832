// "demo.cfg" from the cue table of content/drones.h and a look per section.
#include "content/demo_script.h"

#include <cmath>
#include <cstdio>

#include "content/drones.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"

namespace {

// What the cloud does in each section. The life ceiling ramps linearly from one section's
// value to the next one's (muck_lifeSpeedScale), so the lives stretch and shrink with the music.
// A section opens with an accent: one large batch of short lives, which is brightest about a
// quarter of a second after its birth, so the change is seen on the downbeat; the section's
// own look follows a beat later.
const DemoScriptLook kLooks[DRONES_CUE_TITLE] = {
    // beats  count   radius  minLife  ceiling  growth  accent
    {2.0f, 294.0f, 0.55f, 1.60f, 1.1f, 1.5f, 0.0f},      // opening: a few slow lights drifting wide
    {1.0f, 252.0f, 0.30f, 0.25f, 1.0f, 1.3f, 1260.0f},   // pulse: a tight burst on every kick
    {1.0f, 560.0f, 0.50f, 0.30f, 1.2f, 1.0f, 1820.0f},   // groove: wider, denser bursts
    {1.0f, 420.0f, 0.70f, 1.50f, 1.6f, 0.9f, 2100.0f},   // break: a wide slow haze without a beat
    {1.0f, 630.0f, 0.45f, 0.30f, 1.2f, 1.2f, 2100.0f},   // build: strong pulses again
    {0.5f, 300.0f, 0.42f, 0.30f, 1.0f, 1.5f, 1800.0f},   // rise: bursts on every eighth, the densest
};
const float kAccentMinLife = 0.4f;
const float kCeilingAtTitle = 1.1f;
const int32_t kRowsPerBeat = 2;

// Rows of the particle part counted from the song's start, and back.
int32_t SongRow(const DronesCue& cue) { return cue.order * DRONES_PATTERN_ROWS + cue.row; }
uint32_t Position(int32_t songRow) {
    return Clock_Pack(uint16_t(songRow / DRONES_PATTERN_ROWS), uint16_t(songRow % DRONES_PATTERN_ROWS));
}

float LifeSpeed(int32_t section) {
    const DronesCue* cues = Drones_Cues();
    const double seconds = cues[section + 1].seconds - cues[section].seconds;
    const float next = section + 1 < DRONES_CUE_TITLE ? kLooks[section + 1].lifeCeiling : kCeilingAtTitle;
    // Five decimals are plenty for a slope over tens of seconds, and keep the script readable.
    // Rounded in double arithmetic, not through the C library's texts, whose rounding follows
    // the floating-point mode of the process.
    return float(std::round(double(next - kLooks[section].lifeCeiling) / seconds * 1e5) / 1e5);
}

float BeatSeconds(float beats) { return float(std::round(beats * Drones_BeatSeconds() * 1e6) / 1e6); }

// A look's number times a growth, as a typed number would give it (327.6, not 327.59998).
float Grown(float count, float growth) { return float(std::round(double(count) * double(growth) * 1e4) / 1e4); }

void Key(std::string* out, const char* cvar, uint32_t at, float value) {
    char line[160];
    Tracks_FormatKey(line, sizeof line, cvar, at, 0.0f, value, TRACK_STEP);
    *out += line;
}

// The scenes. Seam carries the opening, the pulse and the groove's first half, one framing and
// palette each; Bore flies from the groove's second half through the break and the build, in
// four; Muck has the rise and the title; Roll closes. Every change of scene falls on a
// section's first row or its halfway bar, where the music changes: a cut on the kick, but a
// cross-fade into the break, where the drums fall away.
struct SceneKey {
    const char* cvar;
    int32_t section;
    bool halfway;
    float value;
};
const SceneKey kSceneKeys[] = {
    {"seam_scene", DRONES_CUE_OPENING, false, 0.0f}, {"seam_scene", DRONES_CUE_PULSE, false, 1.0f},
    {"seam_scene", DRONES_CUE_GROOVE, false, 2.0f},  {"bore_scene", DRONES_CUE_GROOVE, true, 0.0f},
    {"bore_scene", DRONES_CUE_BREAK, false, 1.0f},   {"bore_scene", DRONES_CUE_BUILD, false, 2.0f},
    {"bore_scene", DRONES_CUE_BUILD, true, 3.0f},    {"bore_crossFade", DRONES_CUE_GROOVE, true, 0.0f},
    {"bore_crossFade", DRONES_CUE_BREAK, false, 2.0f}, {"bore_crossFade", DRONES_CUE_BUILD, false, 0.0f},
};
const float kSeamFadeIn = 6.0f;     // the opening rises out of black over its first bars

uint32_t SceneKeyPosition(const SceneKey& key) {
    return key.halfway ? DemoScript_HalfwayPosition(key.section) : DemoScript_SectionPosition(key.section);
}

void StartAt(std::string* out, const char* effect, uint32_t at) {
    char line[96];
    std::snprintf(line, sizeof line, "effect_setTime %s %u %u\n", effect, Clock_Order(at), Clock_Row(at));
    *out += line;
}

// The drums the picture answers, from the kit's own table: a key on each section's first row and
// on its halfway bar.
void DrumKeys(std::string* out) {
    const char* const names[3] = {"beat_kicks", "beat_snares", "beat_hats"};
    for (int32_t drum = 0; drum < 3; ++drum) {
        for (int32_t s = 0; s < DRONES_CUE_TITLE; ++s)
            for (int32_t half = 0; half < 2; ++half) {
                const DronesDrums* d = Drones_Drums(s, half);
                const uint8_t mask = drum == 0 ? d->kicks : drum == 1 ? d->snares : d->hats;
                const DronesDrums* before = half ? Drones_Drums(s, 0) : s > 0 ? Drones_Drums(s - 1, 1) : nullptr;
                const uint8_t was = !before ? 0xFF : drum == 0 ? before->kicks : drum == 1 ? before->snares : before->hats;
                if (mask == was && s + half > 0) continue;  // no change: no key
                Key(out, names[drum], half ? DemoScript_HalfwayPosition(s) : DemoScript_SectionPosition(s), mask);
            }
        // None after the rise: the title and the roll have no drums to answer.
        Key(out, names[drum], DemoScript_SectionPosition(DRONES_CUE_TITLE), 0.0f);
    }
}
}  // namespace

const DemoScriptLook* DemoScript_Looks() { return kLooks; }

float DemoScript_AccentMinLife() { return kAccentMinLife; }

uint32_t DemoScript_SectionPosition(int32_t section) { return Position(SongRow(Drones_Cues()[section])); }

uint32_t DemoScript_LookPosition(int32_t section) {
    return Position(SongRow(Drones_Cues()[section]) + (kLooks[section].accentCount > 0 ? kRowsPerBeat : 0));
}

uint32_t DemoScript_HalfwayPosition(int32_t section) {
    const DronesCue* cues = Drones_Cues();
    return Position((SongRow(cues[section]) + SongRow(cues[section + 1])) / 2);
}

std::string DemoScript_Build() {
    const DronesCue* cues = Drones_Cues();
    std::string out =
        "# vorn start-up script, written by \"vorn-gen-music --script\" from the module's cue table:\n"
        "# regenerate it rather than editing it (a test compares the two).\n"
        "#\n"
        "# Runs through the command buffer during start-up, after the effect's cvars are registered and\n"
        "# before the effect loads. Every value that follows the music is a track keyed on the music's\n"
        "# position (order, then row), so the script has no waits after the start and any position of\n"
        "# the music has one look, however it was reached (a seek, a loop, a capture).\n"
        "#\n"
        "# The sections:\n";
    char line[160];
    for (int32_t i = 0; i < DRONES_CUES; ++i) {
        std::snprintf(line, sizeof line, "#   %-8s order %u row %-3u %7.2f s\n", cues[i].name, cues[i].order,
                      cues[i].row, cues[i].seconds);
        out += line;
    }
    out +=
        "\n"
        "# The scenes: Seam from the start, Bore from the groove's halfway bar, Muck (the particles, then\n"
        "# the title card) from the rise, Roll (the closing scroller) once the title is dark.\n";
    StartAt(&out, "Seam", DemoScript_SectionPosition(DRONES_CUE_OPENING));
    StartAt(&out, "Bore", DemoScript_HalfwayPosition(DRONES_CUE_GROOVE));
    StartAt(&out, "Muck", DemoScript_SectionPosition(DRONES_CUE_RISE));
    StartAt(&out, "Roll", DemoScript_SectionPosition(DRONES_CUE_CLOSING));
    std::snprintf(line, sizeof line, "demo_setEndTime %u %u\n", cues[DRONES_CUE_END].order, cues[DRONES_CUE_END].row);
    out += line;
    // The roll sinks to black over its last second, which ends on the end marker.
    std::snprintf(line, sizeof line, "set seam_fadeIn %g\nset roll_fadeOut %.1f\n\n", double(kSeamFadeIn),
                  cues[DRONES_CUE_END].seconds - cues[DRONES_CUE_CLOSING].seconds - 1.0);
    out += line;
    out +=
        "# The cloud is steered by the tracks below, never by the effect's own ramps: the life ramp never\n"
        "# ends (so the tracks' lives and radii are not overwritten), the radius phase stays at 0 (so\n"
        "# muck_minRadius is the spawn radius), and batches come for the whole particle part, on the beat.\n"
        "set muck_maxParticles 8192\n"
        "set muck_maxLife 1000\n"
        "set muck_radiusSpeedScale 0\n"
        "set muck_stopSpawningTime 1000\n"
        "\n"
        "# Each section: an accent on its first row (a large batch of short lives), its own look a beat\n"
        "# later, and halfway through its batches grow. \"track_write\" saves tuned tracks over these lines.\n"
        "# tracks and cues\n";
    for (int32_t s = 0; s < DRONES_CUE_TITLE; ++s) Key(&out, "muck_minRadius", DemoScript_SectionPosition(s), kLooks[s].radius);
    for (int32_t s = 0; s < DRONES_CUE_TITLE; ++s)
        Key(&out, "muck_lifeSpeedScale", DemoScript_SectionPosition(s), LifeSpeed(s));
    for (int32_t s = 0; s < DRONES_CUE_TITLE; ++s) {
        if (kLooks[s].accentCount > 0) Key(&out, "muck_particleSpawnTime", DemoScript_SectionPosition(s), BeatSeconds(1));
        Key(&out, "muck_particleSpawnTime", DemoScript_LookPosition(s), BeatSeconds(kLooks[s].beatsPerBatch));
    }
    for (int32_t s = 0; s < DRONES_CUE_TITLE; ++s) {
        if (kLooks[s].accentCount > 0) Key(&out, "muck_particleSpawnCount", DemoScript_SectionPosition(s), kLooks[s].accentCount);
        Key(&out, "muck_particleSpawnCount", DemoScript_LookPosition(s), kLooks[s].spawnCount);
        Key(&out, "muck_particleSpawnCount", DemoScript_HalfwayPosition(s), Grown(kLooks[s].spawnCount, kLooks[s].growth));
    }
    for (int32_t s = 0; s < DRONES_CUE_TITLE; ++s) {
        if (kLooks[s].accentCount > 0) Key(&out, "muck_minLife", DemoScript_SectionPosition(s), kAccentMinLife);
        Key(&out, "muck_minLife", DemoScript_LookPosition(s), kLooks[s].minLife);
    }
    for (const SceneKey& key : kSceneKeys) Key(&out, key.cvar, SceneKeyPosition(key), key.value);
    DrumKeys(&out);
    out +=
        "\n"
        "# start the music with the first drawn frame\n"
        "waitframe\n"
        "demo_start\n";
    return out;
}
