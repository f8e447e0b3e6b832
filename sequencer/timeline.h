// Timeline control for tuning: pause, jump and loop the demo while it runs.
//
//   Timeline_Init();                 // after Effects_Init: "demo_pause", "demo_seek", "demo_loop", "demo_step"
//   each frame: if (!Timeline_IsPaused()) { Timeline_Update(); ...the effect's frame...; }
//
// A jump moves the music (Music_Seek) and the effect table (Effects_Seek) together and stops a
// running fade; a loop jumps back to its start whenever the music is heard at or past its end.
// All of it needs the demo to have started ("demo_start"). Main thread only.
#pragma once
#include <cstdint>

void Timeline_Init();                          // registers the four commands; playing, no loop
void Timeline_Shutdown();                      // playing, no loop
bool Timeline_IsPaused();                      // the music and the frame clock stand still
void Timeline_SetPaused(bool paused);          // a message when the demo has not started
void Timeline_TogglePause();                   // F1
bool Timeline_Seek(uint16_t order, uint16_t row);  // false plus a message when not started or the music lacks it
void Timeline_Follow(uint16_t order, uint16_t row);
bool Timeline_Step(int32_t rows);              // "demo_step": a paused demo jumps that many rows through the song's
                                               // play order (negative: back), kept within the song  // the music came there another way: the rest of a jump
void Timeline_SetLoop(uint16_t startOrder, uint16_t startRow, uint16_t endOrder, uint16_t endRow);  // end after start
void Timeline_ClearLoop();
void Timeline_SetCapturing(bool capturing);    // after Timeline_Init, for a capture with no frame limit: "demo_pause"
                                               // and "demo_loop" refuse to pause or loop
void Timeline_Update();                        // the loop's check, once per frame that runs the effect, before it
                                               // draws: the frame after the loop's end is the start's
