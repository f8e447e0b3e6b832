// Stand-in until the audio layer lands; removed with it.
#include "music/music.h"
#include "music/audio.h"
void Music_SetSoundEnabled(bool) {}
bool Music_Init() { return true; }
bool Music_Load(const char*, int32_t) { return true; }
void Music_Play() {}
void Music_GetPosition(uint16_t* o, uint16_t* r) { *o = 0; *r = 0; }
void Music_Shutdown() {}
uint32_t Audio_Render(int16_t*, uint32_t) { return 0; }
void Audio_SetOutput(AudioOutput) {}
bool Audio_SongEnded() { return false; }
