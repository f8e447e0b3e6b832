// Fuzzes tracks and cues: the input is a script of keys, cues and other lines. Its lines run,
// then the tracks are evaluated along a path of positions (forward, jumps back and forth, an
// unknown position), then written out and read back. Beyond not crashing, it checks that every
// tracked value is the track's at the position evaluated, that finite keys give finite values,
// that the written lines read back as the same tracks and cues, as script lines and as the
// tracks file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"
#include "sequencer/tracks.h"

namespace {
Cvar s_alpha = {"alpha", nullptr, 0.0f, CVAR_TEXT("0")};
Cvar s_beta = {"beta", nullptr, 1.0f, CVAR_TEXT("1")};
Cvar* const kCvars[] = {&s_alpha, &s_beta};

void Check(bool condition) {
    if (!condition) std::abort();
}

int32_t Rows(uint16_t order) { return order % 3 == 0 ? 64 : order % 3 == 1 ? 16 : 0; }
uint32_t Nowhere(float* fraction) {
    *fraction = 0.0f;
    return CLOCK_UNKNOWN;
}
const ClockSource kSource = {Nowhere, Rows, nullptr, nullptr};

void RunLines(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        Cmd_Execute(text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

void CheckValues(uint32_t at, float fraction) {
    for (Cvar* cvar : kCvars) {
        float value = 0.0f;
        if (!Tracks_ValueAt(cvar->name, at, fraction, &value)) continue;
        Check(cvar->value == value || (std::isnan(value) && std::isnan(cvar->value)));
        Check(std::isfinite(value));  // keys are finite, and so is every value between them
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();

    Clock_SetSource(&kSource);
    Cmd_Init();
    Cvar_Init();
    Cmd_Register("echo", nullptr, nullptr, [] {});
    for (Cvar* cvar : kCvars) Cvar_Register(cvar);
    Tracks_Init();
    RunLines(text);

    // A path over the positions: the input's bytes as steps, a few of them jumps.
    Tracks_Start(nullptr);
    uint32_t at = 0;
    float fraction = 0.0f;
    for (size_t i = 0; i < size && i < 512; ++i) {
        const uint8_t b = data[i];
        if (b % 11 == 0) {
            at = Clock_Pack(uint16_t(b % 5), uint16_t(b % 70));
            fraction = 0.0f;  // a jump lands on a row's start
            Tracks_Seek(at);
            Tracks_Update(CLOCK_UNKNOWN, 0.0f);
        } else {
            fraction += float(b % 16) / 16.0f;
            if (fraction >= 1.0f) {
                fraction -= 1.0f;
                at = Clock_Pack(Clock_Order(at), uint16_t(Clock_Row(at) + 1));
            }
            Tracks_Update(at, fraction);
        }
        CheckValues(at, fraction);
    }

    // What is written reads back as itself, as script lines and as the tracks file.
    const std::string written = Tracks_Text();
    Tracks_Clear();
    RunLines(written);
    Check(Tracks_Text() == written);
    std::string file = Tracks_FileText();
    Tracks_Clear();
    Tracks_ReadLines(&file[0], "fuzz");
    Check(Tracks_Text() == written);

    Tracks_Shutdown();
    Cvar_Shutdown();
    Cmd_Shutdown();
    Clock_SetSource(nullptr);
    return 0;
}
