// The palette fades and the per-frame video step that drives them (declared in video/video.h).
#include "video/fade.h"

#include "video/video.h"

namespace {
typedef void (*FadeKind)(float t, const uint8_t* palette);

struct FadeState {
    FadeKind kind;
    uint8_t active;
    float remaining;  // 0 … duration once a fade has started
    float duration;
    const uint8_t* palette;  // the caller's palette, not a copy
    const uint8_t* from;     // a cross-fade's first palette, likewise
    uint8_t firstIndex;      // a fade to black leaves the entries below it alone
};
FadeState s_fade;

// The longest fade: a longer duration (a cvar at 1e30 or inf) is this long, so that progress
// stays a number.
const float kLongestFade = 1.0e6f;

// t kept within 0 … 1 (nan as 0): the products below stay in a component's range.
float Unit(float t) { return t >= 0.0f ? (t <= 1.0f ? t : 1.0f) : 0.0f; }

// Products in single precision, truncated: at t = 1 the palette comes out exactly.
uint8_t Scale(uint8_t component, float factor) {
    return static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(component) * Unit(factor)));
}

void FadeFromBlackStep(float t, const uint8_t* palette) {
    for (int32_t i = 0; i < 256; ++i)
        Video_SetPaletteEntry(static_cast<uint8_t>(i), Scale(palette[3 * i], t), Scale(palette[3 * i + 1], t),
                              Scale(palette[3 * i + 2], t));
}

void FadeToBlackStep(float t, const uint8_t* palette) {
    const float factor = 1.0f - t;
    for (int32_t i = s_fade.firstIndex; i < 256; ++i)
        Video_SetPaletteEntry(static_cast<uint8_t>(i), Scale(palette[3 * i], factor),
                              Scale(palette[3 * i + 1], factor), Scale(palette[3 * i + 2], factor));
}

// Each component moves in a straight line; at t = 1 the target comes out exactly.
void FadeBetweenStep(float t, const uint8_t* palette) {
    const uint8_t* from = s_fade.from;
    for (int32_t i = 0; i < 256; ++i) {
        uint8_t c[3];
        for (int32_t k = 0; k < 3; ++k) {
            const float a = static_cast<float>(from[3 * i + k]), b = static_cast<float>(palette[3 * i + k]);
            c[k] = static_cast<uint8_t>(static_cast<int32_t>(a + (b - a) * Unit(t) + 0.5f));
        }
        Video_SetPaletteEntry(static_cast<uint8_t>(i), c[0], c[1], c[2]);
    }
}

// A duration not above 0 (or not a number) makes the fade's last step its first: the palette
// is there at once.
void Start(FadeKind kind, float duration, const uint8_t* palette, uint8_t firstIndex) {
    if (!(duration > 0.0f)) duration = 0.0f;
    if (duration > kLongestFade) duration = kLongestFade;
    s_fade.kind = kind;
    s_fade.palette = palette;
    s_fade.duration = duration;
    s_fade.remaining = duration;
    s_fade.firstIndex = firstIndex;
    s_fade.active = 1;
}
}  // namespace

void Video_EndFrame(float dt) {
    Video_Present();
    if (!Fade_Step(dt)) return;
    Video_Present();
}

bool Fade_Step(float dt) {
    if (!s_fade.active) return false;
    const float t = s_fade.duration > 0.0f ? 1.0f - s_fade.remaining / s_fade.duration : 1.0f;
    s_fade.active = s_fade.remaining != 0.0f;  // the step at t = 1 is the last
    s_fade.kind(t, s_fade.palette);
    float remaining = s_fade.remaining - dt;
    if (!(remaining > 0.0f)) remaining = 0.0f;
    if (remaining > s_fade.duration) remaining = s_fade.duration;
    s_fade.remaining = remaining;
    return true;
}

void Fade_FromBlack(float duration, const uint8_t* palette) { Start(FadeFromBlackStep, duration, palette, 0); }

void Fade_ToBlack(float duration, const uint8_t* palette, uint8_t firstIndex) {
    Start(FadeToBlackStep, duration, palette, firstIndex);
}

void Fade_Between(float duration, const uint8_t* from, const uint8_t* to) {
    Start(FadeBetweenStep, duration, to, 0);
    s_fade.from = from;
}

bool Fade_IsActive() { return s_fade.active != 0; }

void Fade_Reset() { s_fade = FadeState{}; }
