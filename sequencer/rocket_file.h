// GNU Rocket's editor document (FILE.rocket): vorn's tracks written for the editor to open, and
// such a document read back into tracks. Not per frame (console commands).
//
// The document is XML: a root element (the editor writes "sync") holding a "tracks" element, both
// with a "rows" attribute (the song's rows in play order), and in it one "track name=" element
// per track (effect:cvar, sequencer/rocket.h) with "key row= value= interpolation=" children
// (0 step, 1 linear, 2 smooth, 3 ramp). Rows are the editor's: whole rows through the song.
//
//   RocketFile_Init();              after Tracks_Init: "track_export FILE.rocket", "track_import FILE.rocket"
#pragma once
#include <cstdint>
#include <string>
#include <vector>

void RocketFile_Init();                        // registers the two commands

// Every track as a document. A key's row is rounded to the nearest whole row (moved counts those);
// where two meet on one row the nearer stays (dropped counts the other).
struct RocketExport {
    std::string text;
    int32_t tracks, keys, moved, dropped;
};
RocketExport RocketFile_Export();

// A document read: every "track" element (at any depth, as the editor reads them) with its "key"
// children. A key whose row, value or interpolation does not read is kept with ok false.
struct RocketFileKey {
    uint32_t row;
    float value;
    int32_t interpolation;
    bool ok;
};
struct RocketFileTrack {
    std::string name;
    std::vector<RocketFileKey> keys;
};
// False plus a reason that says where (line N) when the text is not a well-formed document.
bool RocketFile_Parse(const char* text, std::vector<RocketFileTrack>* tracks, char* error, uint32_t errorSize);
