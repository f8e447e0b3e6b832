// No video encoder: the builds that cannot start ffmpeg. On Windows it would need CreateProcess
// with two inherited pipe handles (its sound arrives on descriptor 3); the web build starts no
// process at all. Such a capture writes a folder of frames and audio.wav, and a video path is
// refused up front.
#include "capture/encoder.h"

#include <cstdio>

bool Encoder_Check(char* error, uint32_t errorSize) {
    std::snprintf(error, errorSize, "is a video, which this build cannot write; capture to a folder instead");
    return false;
}

bool Encoder_Start(const EncoderSettings&, char* error, uint32_t errorSize) {
    std::snprintf(error, errorSize, "this build cannot run ffmpeg; capture to a folder instead");
    return false;
}

bool Encoder_SubmitFrame(const uint8_t*, const uint32_t*) { return false; }

bool Encoder_SubmitAudio(const int16_t*, uint32_t) { return false; }

bool Encoder_Finish(char* error, uint32_t errorSize) {
    std::snprintf(error, errorSize, "no video encoder in this build");
    return false;
}

void Encoder_Discard(char* error, uint32_t errorSize) {
    if (error && errorSize) error[0] = '\0';
}

int32_t Encoder_ArchiveSlices(int32_t, int32_t) { return 4; }
