// "drones.xm", vorn's own module: a modal piece in D Dorian (pads, sub bass, wind, bells with
// echoes, a plucked arpeggio, and a kit of kick, clap, hats and crash), every sample
// synthesised here. Deterministic: the same bytes every time.
//
// The timeline is one table, Drones_Cues: orders 0 and 1 (256 rows each, 0.3 s a row, two
// rows a beat at 100 beats a minute) carry six sections of the particle part; order 2 row 0
// is the title hit, row 2 (5.4 s later, by pattern delays) lets everything go, row 6 begins
// the closing roll over order 3's quiet coda, and order 4 row 0, 18 s after the fade, is where
// the demo ends; the song runs on 2.1 s of silence and stops.
// The start-up script (data/demo.cfg) keys its looks on the same positions; a test checks it.
//
//   std::vector<uint8_t> bytes;
//   if (!Drones_Write(&bytes, error, sizeof error)) ...;
//   for (int i = 0; i < DRONES_CUES; ++i) Drones_Cues()[i].seconds ...
#pragma once
#include <cstdint>
#include <vector>

#include "content/xm_writer.h"

enum {
    DRONES_CUE_OPENING = 0,  // pads and wind, no rhythm
    DRONES_CUE_PULSE,        // the kick and off-beat hats come in
    DRONES_CUE_GROOVE,       // clap, bass and the bell melody
    DRONES_CUE_BREAK,        // the drums drop out; pads open up under the bells
    DRONES_CUE_BUILD,        // everything back, with the plucked arpeggio
    DRONES_CUE_RISE,         // snare roll, rising wind, sixteenth hats
    DRONES_CUE_TITLE,        // order 2 row 0: the hit the title lands on
    DRONES_CUE_FADE,         // order 2 row 2: every voice is let go
    DRONES_CUE_CLOSING,      // order 2 row 6: the title is dark; the closing roll begins over a quiet coda
    DRONES_CUE_END,          // order 4 row 0: silent; the demo's end marker
    DRONES_CUES,
};

enum { DRONES_PATTERN_ROWS = 256 };  // rows of each order of the particle part (orders 0 and 1)

struct DronesCue {
    const char* name;
    uint16_t order, row;
    double seconds;          // from the song's start, by the module's own tempo
};

// The rows of a bar (bit n for row n of eight) on which each drum plays.
struct DronesDrums {
    uint8_t kicks, snares, hats;
};

const DronesCue* Drones_Cues();                // DRONES_CUES entries, in time order
const DronesDrums* Drones_Drums(int32_t section, int32_t half);  // a section's (below DRONES_CUE_TITLE) first or second half
XmModule Drones_Build();                       // the module, ready for Xm_Write (takes about a second)
bool Drones_Write(std::vector<uint8_t>* out, char* error, uint32_t errorSize);  // the file's bytes; false plus a reason
