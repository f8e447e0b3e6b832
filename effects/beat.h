// The drums as the picture hears them. The start-up script tells, section by section, on which
// rows of a bar (eight rows, row & 7) the kick, the snare and the hats play: three cvars of bit
// masks, "beat_kicks", "beat_snares", "beat_hats" (bit n for the bar's row n; 0 for none). On the
// frame a new row is heard, each drum whose bit is set hits: its level jumps to 1 and then
// falls in a straight line to 0 over "beat_fall" seconds. Effects answer the levels on that very frame.
//
//   if (!Beat_Register()) return 0;        phase-0 init of each effect that listens (once is enough)
//   Beat_Reset();                          the effect's start
//   Beat_Update(dt);                       each frame, before drawing
//   if (Beat_Hits() & BEAT_KICK) ...;  float glow = Beat_Level(BEAT_KICK);
#pragma once
#include <cstdint>

enum { BEAT_KICK = 1, BEAT_SNARE = 2, BEAT_HAT = 4 };

bool Beat_Register();                          // the four cvars; a second call in one start-up does nothing;
                                               // false when there is no memory for them
void Beat_Reset();                             // no row heard yet, every level 0, no hits
void Beat_Update(float dt);                    // reads the position (Clock_Read); new row: hits by the masks
uint32_t Beat_Hits();                          // the drums that hit on this frame's update (BEAT_* bits)
float Beat_Level(uint32_t drum);               // 0 … 1: 1 on a hit, falling to 0 over beat_fall seconds
// The level as a function of the position alone (a seek shows the same): 1 where a row the drum
// plays on begins, falling in a straight line to 0 over fallRows rows; the mask in force now
// tells which of the rows just heard in this order it played on.
float Beat_LevelAt(uint32_t drum, uint32_t position, float fraction, float fallRows);
