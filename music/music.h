// Music: the module from the archive, played through the audio layer (music/audio.h); its
// position (order, row) is vorn's timeline. "-nosound" plays it at volume 0 and opens no sound
// device (a silent output on the steady clock), with the same timing.
#pragma once
#include <cstdint>

enum : uint32_t { MUSIC_MODULE_LIMIT = 256u << 20 };  // bytes a module may hold (checked before reading)

void Music_SetSoundEnabled(bool enabled);      // takes effect at the next Music_Play
bool Music_Init();                             // version check and output set-up; prints why on failure
bool Music_Load(const char* name, int32_t chunks, void (*step)());  // reads the module in chunks, calling step (may
                                               // be null; start-up's loading display) after each; loads it
void Music_Play();                             // starts playback (no restart), sets the music volume
void Music_GetPositionInRow(uint16_t* order, uint16_t* row, float* fraction);  // the same, and how far into its
                                               // row (0 … 0.999; 0 when unknown); fraction may be null
int32_t Music_OrderRows(uint16_t order);
double Music_RowSeconds(uint16_t order, uint16_t row);  // seconds of music from the start to where the row begins;
                                               // -1 for a row the song never plays (or no module)
uint32_t Music_PositionAt(double seconds, float* fraction);  // order << 16 | row heard that far into the song, and
                                               // how far into the row; 0xFFFFFFFF before it or with no module       // rows of that order of the module; 0 when none is loaded or no such order
bool Music_Seek(uint16_t order, uint16_t row); // jumps there (the position heard follows exactly); false if the module lacks it
bool Music_HasPosition(uint16_t order, uint16_t row);  // the module has that order and row (false before a load)
void Music_SetPaused(bool paused);             // silence and a held position, or on again
bool Music_Reload(const char* name);           // the module read again (the data folder's, say) in place of the
                                               // playing one, on from the same order and row; false plus a
                                               // message, and the old one plays on, when it does not load, is
                                               // larger than MUSIC_MODULE_LIMIT, is cut short of what its
                                               // headers give, or lacks the position the music is at
void Music_Shutdown();                         // frees the audio layer, then the module data

// For tests: no other module of the program calls these.
uint32_t Music_ChunkLength(uint32_t size, int32_t chunks, int32_t index);  // bytes of chunk index: size / chunks, the last one also the rest
void Music_GetPosition(uint16_t* order, uint16_t* row);  // the position being heard; 0xFFFF, 0xFFFF on failure
