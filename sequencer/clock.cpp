// The timeline's clock: the music's position, or a test's source.
#include "sequencer/clock.h"

#include <cstdlib>

#include "music/music.h"

namespace {
struct ClockState {
    const ClockSource* source;  // null: the music
};
ClockState s_clock;

const int32_t kUsualRows = 64;

int32_t KnownOrderRows(uint16_t order) {
    if (!s_clock.source) return Music_OrderRows(order);
    return s_clock.source->orderRows ? s_clock.source->orderRows(order) : 0;
}
}  // namespace

uint32_t Clock_Read(float* fraction) {
    float f = 0.0f;
    uint32_t position;
    if (s_clock.source) {
        position = s_clock.source->read(&f);
    } else {
        uint16_t order, row;
        Music_GetPositionInRow(&order, &row, &f);
        position = Clock_Pack(order, row);
    }
    // The audio layer's failure value is 0xFFFF for both parts; a row of 0xFFFF alone is no
    // row either.
    if (Clock_Row(position) == 0xFFFF) position = CLOCK_UNKNOWN;
    if (position == CLOCK_UNKNOWN || !(f >= 0.0f && f < 1.0f)) f = 0.0f;
    if (fraction) *fraction = f;
    return position;
}

int32_t Clock_OrderRows(uint16_t order) {
    const int32_t rows = KnownOrderRows(order);
    return rows > 0 ? rows : kUsualRows;
}

uint32_t Clock_SongRows() {
    uint32_t rows = 0;
    for (uint32_t order = 0; order <= 0xFFFF; ++order) {
        const int32_t n = KnownOrderRows(uint16_t(order));
        if (n <= 0) break;
        rows += uint32_t(n);
    }
    return rows;
}

bool Clock_HasPosition(uint32_t position) {
    // With no module loaded yet there are no lengths to check against.
    if (!s_clock.source) return Music_OrderRows(0) <= 0 || Music_HasPosition(Clock_Order(position), Clock_Row(position));
    if (!s_clock.source->orderRows) return true;
    return int32_t(Clock_Row(position)) < s_clock.source->orderRows(Clock_Order(position));
}

void Clock_SetSource(const ClockSource* source) { s_clock.source = source; }

bool Clock_ParsePart(const char* text, uint16_t* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < 0 || value > 0xFFFF) return false;
    *out = uint16_t(value);
    return true;
}
