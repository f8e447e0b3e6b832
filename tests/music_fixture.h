// A small module of known timing for the audio and writer tests, made with our XM writer.
//
// Two orders of four rows; a looping 441 Hz sine on channel 0 from the first row. Order 0
// runs at speed 6, 125 BPM (882 frames a tick, 5292 a row); order 1 row 1 sets speed 3
// (2646 frames a row) and row 2 sets 75 BPM (1470 frames a tick, 4410 a row). Every tick
// is a whole number of frames, so each row's first frame is exact.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "content/xm_writer.h"

struct FixtureRow {
    uint64_t firstFrame;
    uint16_t order;
    uint16_t row;
};

// In playing order; the song's last frame is kFixtureSongFrames - 1.
const FixtureRow kFixtureRows[] = {
    {0, 0, 0},     {5292, 0, 1},  {10584, 0, 2}, {15876, 0, 3},
    {21168, 1, 0}, {26460, 1, 1}, {29106, 1, 2}, {33516, 1, 3},
};
const uint64_t kFixtureSongFrames = 37926;

inline XmModule FixtureModule() {
    XmModule m = Xm_NewModule("fixture", 2, 6, 125);
    Xm_AddPattern(&m, 4);
    Xm_AddPattern(&m, 4);
    m.orders = {0, 1};
    XmSample* sine = Xm_AddSample(Xm_GetInstrument(&m, Xm_AddInstrument(&m, "sine")), "sine");
    for (int i = 0; i < 4410; ++i)  // 44 whole cycles: a seamless loop
        sine->data.push_back(int16_t(std::lround(16000.0 * std::sin(2.0 * 3.14159265358979 * 441.0 * i / 44100.0))));
    sine->loop = XM_LOOP_FORWARD;
    sine->loopLength = uint32_t(sine->data.size());
    Xm_TuneSample(sine, 44100.0, 441.0);
    *Xm_GetCell(&m, 0, 0, 0) = XmCell{XM_NOTE_C4, 1, XM_VOLUME_SET + 64, 0, 0};
    *Xm_GetCell(&m, 1, 1, 1) = XmCell{0, 0, 0, 0x0F, 3};
    *Xm_GetCell(&m, 1, 2, 1) = XmCell{0, 0, 0, 0x0F, 75};
    return m;
}

inline std::vector<uint8_t> FixtureBytes() {
    std::vector<uint8_t> bytes;
    char error[256];
    Xm_Write(FixtureModule(), &bytes, error, sizeof error);
    return bytes;
}

// The row that frame belongs to (the last row once the song is over).
inline FixtureRow FixtureRowAt(uint64_t frame) {
    FixtureRow found = kFixtureRows[0];
    for (const FixtureRow& r : kFixtureRows)
        if (r.firstFrame <= frame) found = r;
    return found;
}
