// The line that says where the demo is, and "where".
#include "app/hud.h"

#include <cstdio>

#include "app/log.h"
#include "base/platform.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "console/font.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/tracks.h"

namespace {
// Builds one status line from the clock, the effects and the tracks, and serves it two ways: drawn
// into the window's pixels while shown, or printed by the "where" command even when hidden. Both
// paths go through Hud_Format, which reads the state afresh at each call, so only the shown flag
// is kept between calls.
struct HudState {
    bool shown;
};
HudState s_hud;

const uint32_t kTextColour = 0xF0E8C0;
const uint32_t kShadeColour = 0x000000;

void WhereCommand() {
    char line[160];
    Hud_Format(line, sizeof line);
    Log_Printf("%s\n", line);
    // In a web page, the link that starts the demo at this row.
    char address[1024];
    const uint32_t at = Clock_Read(nullptr);
    // The doubled percent signs print as one, so order 1, row 250 ends the link with
    // "?-demo_seek%201%20250".
    if (at != CLOCK_UNKNOWN && Platform_PageAddress(address, sizeof address))
        Log_Printf("where: this moment's link: %s?-demo_seek%%20%u%%20%u\n", address, unsigned(Clock_Order(at)),
                   unsigned(Clock_Row(at)));
    if (Effects_ReplayedSteps() > 0)
        Log_Printf("where: the latest jump ran %d frames of the effect again in %.1f ms\n", int(Effects_ReplayedSteps()),
                   Effects_ReplaySeconds() * 1000.0);
}

// Text at (x, y) of the window's pixels, each glyph on a dark cell so it reads over any picture.
void DrawText(uint32_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y, const char* text) {
    for (; *text; ++text, x += FONT_WIDTH) {
        // A glyph that would cross the right edge ends the text. The left edge is not checked, so
        // x must be 0 or more.
        if (x + FONT_WIDTH > width) return;
        const uint8_t* rows = Font_Glyph(*text);
        // One row more above and below the glyph gives the text a dark border.
        for (int32_t r = -1; r <= FONT_HEIGHT; ++r) {
            const int32_t py = y + r;
            if (py < 0 || py >= height) continue;
            uint32_t* line = pixels + py * width + x;
            for (int32_t c = 0; c < FONT_WIDTH; ++c) {
                // The range test on r comes first, as the border rows have no glyph data. Bit 4 is
                // the leftmost pixel: 0x11 lights columns 0 and 4.
                const bool lit = r >= 0 && r < FONT_HEIGHT && c < 5 && (rows[r] & (0x10 >> c));
                line[c] = lit ? kTextColour : kShadeColour;
            }
        }
    }
}
}  // namespace

void Hud_Init(bool shown) {
    s_hud = HudState{};
    s_hud.shown = shown;
    Cmd_Register("where", nullptr, "print where the demo is: order:row, seconds, the effect and its time, the last tracked value",
                 WhereCommand);
}

void Hud_Shutdown() { s_hud = HudState{}; }

void Hud_Toggle() { s_hud.shown = !s_hud.shown; }

bool Hud_IsShown() { return s_hud.shown; }

void Hud_Format(char* out, size_t size) {
    float fraction = 0.0f;
    const uint32_t at = Clock_Read(&fraction);
    int written;
    if (at == CLOCK_UNKNOWN)
        written = std::snprintf(out, size, "-:-  (the music's position is not known yet)");
    else
        written = std::snprintf(out, size, "%u:%u  %.2f s", unsigned(Clock_Order(at)), unsigned(Clock_Row(at)),
                                Clock_Seconds(at, fraction));
    // snprintf returns the length it wanted, so 160 for a 160-byte buffer means the text was cut.
    // Going on would make size - written zero or wrap round.
    if (written < 0 || size_t(written) >= size) return;
    const Effect* effect = Effects_GetCurrent();
    int more = 0;
    if (!Effects_HasStarted())
        more = std::snprintf(out + written, size - written, "  not started (demo_start)");
    else if (effect && (effect->flags & EFFECT_END_MARKER))
        more = std::snprintf(out + written, size - written, "  the end");
    else if (effect)
        more = std::snprintf(out + written, size - written, "  %s %.2f s", effect->name, double(Effects_Time()));
    else
        more = std::snprintf(out + written, size - written, "  no effect yet");
    if (more < 0 || size_t(written + more) >= size) return;
    written += more;
    // The last part may be cut, but it still ends in a zero.
    if (const Cvar* changed = Tracks_LastChanged())
        std::snprintf(out + written, size - written, "  %s %s", changed->name, changed->text);
}

void Hud_Draw(uint32_t* pixels, int32_t width, int32_t height) {
    if (!s_hud.shown) return;
    char line[160];
    Hud_Format(line, sizeof line);
    // The lower border lands on row height - 2, leaving one picture row beneath.
    DrawText(pixels, width, height, 2, height - FONT_HEIGHT - 2, line);
}
