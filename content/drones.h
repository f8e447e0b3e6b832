// "drones.xm", vorn's own module: slow pads in D Dorian, a sine sub bass, wind, and a few
// bells with echoes, every sample synthesised here. Deterministic: the same bytes every time.
//
// Timeline (the demo's script relies on it): orders 0 and 1 play 40 s at 0.3125 s a row;
// order 2 slows to 1.5625 s a row, so its row 2 comes 3.1 s after its row 0; order 3 row 0
// follows 3.1 s after that, and the song fades out and stops 6.25 s later (no loop back).
#pragma once
#include <cstdint>
#include <vector>

#include "content/xm_writer.h"

XmModule Drones_Build();                       // the module, ready for Xm_Write (takes about a second)
bool Drones_Write(std::vector<uint8_t>* out, char* error, uint32_t errorSize);  // the file's bytes; false plus a reason
