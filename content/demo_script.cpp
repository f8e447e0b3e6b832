// "demo.cfg" from the cue table of content/drones.h and a look per section.
#include "content/demo_script.h"

#include <cmath>
#include <cstdio>

#include "content/drones.h"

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
    {0.5f, 350.0f, 0.35f, 0.30f, 1.0f, 1.5f, 2100.0f},   // rise: bursts on every eighth, the densest
};
const float kAccentMinLife = 0.4f;
const float kCeilingAtTitle = 1.1f;

int32_t FrameOf(double seconds) { return int32_t(std::ceil(seconds * DEMO_SCRIPT_FRAME_RATE - 1e-6)); }

void Append(std::string* out, const char* format, double value) {
    char line[128];
    std::snprintf(line, sizeof line, format, value);
    *out += line;
}

// The section's lines; with an accent, `frame` moves on by the beat it waits.
void AppendLook(std::string* out, int32_t section, int32_t* frame) {
    const DronesCue* cues = Drones_Cues();
    const DemoScriptLook& look = kLooks[section];
    const double seconds = cues[section + 1].seconds - cues[section].seconds;
    const float next = section + 1 < DRONES_CUE_TITLE ? kLooks[section + 1].lifeCeiling : kCeilingAtTitle;
    Append(out, "set muck_minRadius %g\n", look.radius);
    Append(out, "set muck_lifeSpeedScale %.5f\n", (next - look.lifeCeiling) / seconds);
    if (look.accentCount > 0) {
        Append(out, "set muck_particleSpawnTime %.6f\n", Drones_BeatSeconds());
        Append(out, "set muck_particleSpawnCount %g\n", look.accentCount);
        Append(out, "set muck_minLife %g\n", kAccentMinLife);
        const int32_t beat = FrameOf(Drones_BeatSeconds());
        Append(out, "wait %.4f\n", (beat - 1.5) / DEMO_SCRIPT_FRAME_RATE);
        *frame += beat;
    }
    Append(out, "set muck_particleSpawnTime %.6f\n", look.beatsPerBatch * Drones_BeatSeconds());
    Append(out, "set muck_particleSpawnCount %g\n", look.spawnCount);
    Append(out, "set muck_minLife %g\n", look.minLife);
}

// Halfway through a section (on a bar), the batches grow or thin by the look's growth.
double MidSeconds(int32_t section) {
    const DronesCue* cues = Drones_Cues();
    return (cues[section].seconds + cues[section + 1].seconds) / 2;
}
}  // namespace

const DemoScriptLook* DemoScript_Looks() { return kLooks; }

float DemoScript_AccentMinLife() { return kAccentMinLife; }

int32_t DemoScript_SectionFrame(int32_t cue) { return FrameOf(Drones_Cues()[cue].seconds); }

std::string DemoScript_Build() {
    const DronesCue* cues = Drones_Cues();
    std::string out =
        "# vorn start-up script, written by \"vorn-gen-music --script\" from the module's cue table:\n"
        "# regenerate it rather than editing it (a test compares the two).\n"
        "#\n"
        "# Runs through the command buffer during start-up, after the effect's cvars are registered and\n"
        "# before the effect loads. It stops at its first \"wait\" or \"waitframe\"; the rest runs from the\n"
        "# frame loop, one section of the music at a time. Positions are in the music: order, then row.\n"
        "\n"
        "effect_setTime Muck 0 0\n";
    char line[160];
    std::snprintf(line, sizeof line, "demo_setEndTime %u %u\n\n", cues[DRONES_CUE_END].order, cues[DRONES_CUE_END].row);
    out += line;
    out +=
        "# The cloud is steered by the lines below, never by the effect's own ramps: the life ramp never\n"
        "# ends (so the lines' lives and radii are not overwritten), the radius phase stays at 0 (so\n"
        "# muck_minRadius is the spawn radius), and batches come for the whole particle part, on the beat.\n"
        "set muck_maxParticles 8192\n"
        "set muck_maxLife 1000\n"
        "set muck_radiusSpeedScale 0\n"
        "set muck_stopSpawningTime 1000\n";
    int32_t frame = 0;
    for (int32_t section = 0; section < DRONES_CUE_TITLE; ++section) {
        const int32_t at = DemoScript_SectionFrame(section);
        std::snprintf(line, sizeof line, "\n# %s: order %u row %u, %.2f s (frame %d)\n", cues[section].name,
                      cues[section].order, cues[section].row, cues[section].seconds, int(at));
        if (section > 0) {
            out += line;
            Append(&out, "wait %.4f\n", (at - frame - 1.5) / DEMO_SCRIPT_FRAME_RATE);
        } else {
            out += line;
        }
        int32_t after = at;
        AppendLook(&out, section, &after);
        if (section == 0) out += "# start the music with the first drawn frame\nwaitframe\ndemo_start\n";
        const int32_t mid = FrameOf(MidSeconds(section));
        std::snprintf(line, sizeof line, "# halfway, %.2f s (frame %d)\n", MidSeconds(section), int(mid));
        out += line;
        Append(&out, "wait %.4f\n", (mid - after - 1.5) / DEMO_SCRIPT_FRAME_RATE);
        Append(&out, "set muck_particleSpawnCount %g\n", kLooks[section].spawnCount * kLooks[section].growth);
        frame = mid;
    }
    std::snprintf(line, sizeof line, "\n# %s: order %u row %u, %.2f s: the still picture takes over\n",
                  cues[DRONES_CUE_TITLE].name, cues[DRONES_CUE_TITLE].order, cues[DRONES_CUE_TITLE].row,
                  cues[DRONES_CUE_TITLE].seconds);
    out += line;
    return out;
}
