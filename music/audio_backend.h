// The seam between the audio layer and its output device: the layer calls open and close, the
// device pulls sound through Audio_DeviceMix from a thread of its own. Only the two halves of
// the audio layer include this.
#pragma once
#include <cstdint>

struct AudioBackend {
    bool (*open)(uint32_t frequency, uint32_t* bufferFrames);  // starts pulling at once; false when there is no device
    void (*close)();                                          // no pull runs after it returns
};

const AudioBackend* AudioSdl_GetBackend();
void Audio_DeviceMix(int16_t* stereo, uint32_t frames);    // fills a device buffer; the device's thread only
