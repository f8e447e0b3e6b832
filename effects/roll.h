// Roll: the closing scroller. A page taller than the screen (the credits in bevelled letters of
// the page's own font over a dark wall) rolls upward under a band of light across the screen's
// middle, where the letters are read, while embers drift up through it; the light is blurred,
// decayed and composed by the video layer. It rises from black over "roll_fadeIn" seconds, rolls
// "roll_speed" pixels a second (70: a row each 70 Hz frame), always by whole rows, and, when "roll_fadeOut" is above 0, sinks to black over one second from that many
// seconds after its start. All data comes from "data/roll.dil".
#pragma once
#include <cstdint>

struct Effect;

enum { ROLL_PAGE_HEIGHT = 1400 };

Effect* Roll_GetEffect();                      // the static record ("Roll", no sync events)
int32_t Roll_Init(int32_t phase);              // 0: the cvars, returns 1; else loads: 1, or 0 with a message
void Roll_Start();                             // the palette from black, the page at its top
void Roll_Update(float dt);                    // the roll, the embers, the fade to black when due
void Roll_Draw();                              // the page into the base image, the light, blur and compose
void Roll_Shutdown();                          // frees the data; safe without a load
