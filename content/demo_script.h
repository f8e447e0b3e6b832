// The start-up script "demo.cfg", written from the module's cue table so that the picture
// changes on the music's section starts: each section's `set` lines for the particle cloud
// (batch period and size, spawn radius, particle lives) run on the frame whose music time
// is the section's start: first an accent (a large batch of short lives, at its brightest a
// quarter of a second later), a beat later the section's own look, and halfway through it
// the batch size steps once more.
//
// Timing: "demo_start" runs on frame 0 and the music is heard from then on at 1/70 s a frame;
// a "wait w" that runs on frame f lets the next line run on frame f + ceil(70 w) + 1 (the
// buffer counts w down once a frame and runs on the frame after it reaches 0). The script
// asks for N frames with w = (N - 1.5) / 70, half a frame clear of either rounding.
//
//   std::string text = DemoScript_Build();         the committed data/demo.cfg, byte for byte
//   int32_t frame = DemoScript_SectionFrame(i);    where section i's lines run
#pragma once
#include <cstdint>
#include <string>

enum { DEMO_SCRIPT_FRAME_RATE = 70 };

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
int32_t DemoScript_SectionFrame(int32_t cue);  // the frame on which the lines of a cue run (0 = demo_start)
std::string DemoScript_Build();                // the whole script text
