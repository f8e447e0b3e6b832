// The music position as the timeline reads it: the one clock of the effect table, the timeline
// commands, tracks and cues. Every one of them reads it here, so a test that sets a source
// drives all of them at once.
//
// A position is packed as order << 16 | row, so that later in the music is a larger number;
// CLOCK_UNKNOWN (every bit set) is the one "unknown" value: no music yet, or a jump not heard
// yet. Within a row, how far it has been heard is a fraction 0 … <1 beside the packed form.
//
// Music time is seconds of music from the song's start to a position, through the rows' own
// lengths (tempo changes and pattern delays included). The timeline runs in ticks of 1/70 s of
// music: the music's position is read rounded to the nearest tick, so every frame at a tick sees
// the same position and fraction however the music got there (played, jumped to, looped).
// While a jump is being replayed (sequencer/effects.h) the clock holds the replayed tick's position.
//
//   float fraction;
//   const uint32_t at = Clock_Read(&fraction);
//   if (at != CLOCK_UNKNOWN && at >= Clock_Pack(2, 0)) ...
#pragma once
#include <cstdint>

enum : uint32_t { CLOCK_UNKNOWN = 0xFFFFFFFFu };
enum { CLOCK_TICKS_PER_SECOND = 70 };
const float CLOCK_TICK = 1.0f / 70.0f;         // one tick's step, as every effect is given it

struct ClockSource {
    uint32_t (*read)(float* fraction);         // packed position heard (CLOCK_UNKNOWN); fraction never null
    int32_t (*orderRows)(uint16_t order);      // rows of an order; 0 when unknown (may be null: all unknown)
    // Optional, both or neither: where a row begins in seconds (< 0: never played), and the position
    // at a time. Without them every row lasts CLOCK_FALLBACK_ROW seconds and reads are not rounded.
    double (*rowSeconds)(uint16_t order, uint16_t row);
    uint32_t (*positionAt)(double seconds, float* fraction);
};
const double CLOCK_FALLBACK_ROW = 0.125;       // seconds a row lasts for a source that does not say

inline uint32_t Clock_Pack(uint16_t order, uint16_t row) { return uint32_t(order) << 16 | row; }
inline uint16_t Clock_Order(uint32_t position) { return uint16_t(position >> 16); }
inline uint16_t Clock_Row(uint32_t position) { return uint16_t(position & 0xFFFF); }

bool Clock_ParsePart(const char* text, uint16_t* out);  // an order or row argument: a whole number 0 … 65535,
                                               // nothing after it; false (nothing printed) otherwise
uint32_t Clock_Read(float* fraction);          // the position heard now; fraction (may be null) 0 when unknown
int32_t Clock_OrderRows(uint16_t order);       // rows of the order; 64 (a pattern's usual length) when unknown
uint32_t Clock_SongRows();                     // rows of the song in play order: its orders up to the first of
                                               // unknown length (0 when none is known)
bool Clock_HasPosition(uint32_t position);     // the music has that order and row (with no module loaded,
                                               // or a source without order lengths: every position)
double Clock_Seconds(uint32_t position, float fraction);  // music time of a position; -1 when unknown
int64_t Clock_Tick(uint32_t position, float fraction);    // its nearest tick (seconds × 70); -1 when unknown
uint32_t Clock_PositionAtTick(int64_t tick, float* fraction);  // the position heard at a tick (CLOCK_UNKNOWN)
void Clock_Hold(uint32_t position, float fraction);  // Clock_Read gives this until Clock_Release (a replay)
void Clock_Release();

// For tests: no other module of the program calls these.
void Clock_SetSource(const ClockSource* source);  // null: the music (Music_GetPositionInRow, Music_OrderRows);
                                               // the record must outlive its use
