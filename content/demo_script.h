// The start-up script "demo.cfg", written from the module's cue table so that the picture
// changes on the music's section starts. Each section's look of the particle cloud (batch
// period and size, spawn radius, particle lives) is a set of track keys at the section's first
// row: first an accent (a large batch of short lives, at its brightest a quarter of a second
// later), a beat (two rows) later the section's own look, and halfway through it the batch
// size steps once more. Keys are on the music's rows, so the script has no waits after the
// start: it is read whole at start-up, and any position of the music has one look.
//
// The tracks and cues stand last, in the form the console's "track_write" writes them back
// (sequencer/tracks.h), so a saved script keeps everything above them as it is.
//
//   std::string text = DemoScript_Build();         the committed data/demo.cfg, byte for byte
//   uint32_t at = DemoScript_LookPosition(i);      where section i's own look begins (packed)
#pragma once
#include <cstdint>
#include <string>

struct DemoScriptLook {
    float beatsPerBatch;    // muck_particleSpawnTime in beats: one, two, or half of one
    float spawnCount;       // muck_particleSpawnCount
    float radius;           // muck_minRadius: with the radius phase held at 0 it is the spawn radius
    float minLife;          // muck_minLife
    float lifeCeiling;      // where the life ceiling stands at the section's start
    float growth;           // the batch size is multiplied by this halfway through the section
    float accentCount;      // the first batch on the downbeat, with short lives; 0 for none
};

const DemoScriptLook* DemoScript_Looks();      // one per section of the particle part (DRONES_CUE_TITLE)
float DemoScript_AccentMinLife();              // muck_minLife of an accent batch
uint32_t DemoScript_SectionPosition(int32_t section);  // the section's first row, order << 16 | row
uint32_t DemoScript_LookPosition(int32_t section);     // where its own look begins (after the accent)
uint32_t DemoScript_HalfwayPosition(int32_t section);  // where its batches grow
std::string DemoScript_Build();                // the whole script text
