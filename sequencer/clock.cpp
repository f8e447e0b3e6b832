// The timeline's clock: the music's position, or a test's source.
#include "sequencer/clock.h"

#include <cmath>
#include <cstdlib>

#include "music/music.h"

namespace {
struct ClockState {
    const ClockSource* source;  // null: the music
    bool held;                  // a replay's position stands in for the music's
    uint32_t heldPosition;
    float heldFraction;
};
ClockState s_clock;

const int32_t kUsualRows = 64;

int32_t KnownOrderRows(uint16_t order) {
    if (!s_clock.source) return Music_OrderRows(order);
    return s_clock.source->orderRows ? s_clock.source->orderRows(order) : 0;
}
bool Timed() { return !s_clock.source || (s_clock.source->rowSeconds && s_clock.source->positionAt); }

double RowSeconds(uint16_t order, uint16_t row) {
    if (!s_clock.source) return Music_RowSeconds(order, row);
    if (Timed()) return s_clock.source->rowSeconds(order, row);
    // Every row alike: the rows before it in play order.
    double rows = row;
    for (uint32_t o = 0; o < order; ++o) rows += Clock_OrderRows(uint16_t(o));
    return rows * CLOCK_FALLBACK_ROW;
}

uint32_t PositionAt(double seconds, float* fraction) {
    *fraction = 0.0f;
    if (!(seconds >= 0.0)) return CLOCK_UNKNOWN;
    if (!s_clock.source) return Music_PositionAt(seconds, fraction);
    if (Timed()) return s_clock.source->positionAt(seconds, fraction);
    double rows = seconds / CLOCK_FALLBACK_ROW;
    for (uint32_t o = 0; o <= 0xFFFF; ++o) {
        const int32_t n = Clock_OrderRows(uint16_t(o));
        if (rows < double(n)) {
            const double row = std::floor(rows);
            *fraction = float(rows - row);
            if (!(*fraction < 1.0f)) *fraction = 0.0f;
            return Clock_Pack(uint16_t(o), uint16_t(row));
        }
        rows -= n;
    }
    return CLOCK_UNKNOWN;
}

uint32_t ReadSource(float* f) {
    if (s_clock.source) return s_clock.source->read(f);
    uint16_t order, row;
    Music_GetPositionInRow(&order, &row, f);
    return Clock_Pack(order, row);
}
}  // namespace

uint32_t Clock_Read(float* fraction) {
    if (s_clock.held) {
        if (fraction) *fraction = s_clock.heldFraction;
        return s_clock.heldPosition;
    }
    float f = 0.0f;
    uint32_t position = ReadSource(&f);
    // The audio layer's failure value is 0xFFFF for both parts; a row of 0xFFFF alone is no
    // row either.
    if (Clock_Row(position) == 0xFFFF) position = CLOCK_UNKNOWN;
    if (position == CLOCK_UNKNOWN || !(f >= 0.0f && f < 1.0f)) f = 0.0f;
    // On the tick grid: the same tick gives the same position and fraction whatever came before.
    if (position != CLOCK_UNKNOWN && Timed()) {
        float tf = 0.0f;
        const uint32_t ticked = Clock_PositionAtTick(Clock_Tick(position, f), &tf);
        if (ticked != CLOCK_UNKNOWN) {
            position = ticked;
            f = tf;
        }
    }
    if (fraction) *fraction = f;
    return position;
}

double Clock_Seconds(uint32_t position, float fraction) {
    if (position == CLOCK_UNKNOWN) return -1.0;
    const uint16_t order = Clock_Order(position), row = Clock_Row(position);
    const double start = RowSeconds(order, row);
    if (!(start >= 0.0)) return -1.0;
    if (fraction <= 0.0f) return start;
    // The row's length: to the next row in play order (the next of its order, or the next order's first).
    double end = -1.0;
    if (row + 1 < Clock_OrderRows(order)) end = RowSeconds(order, uint16_t(row + 1));
    if (!(end > start) && order < 0xFFFF) end = RowSeconds(uint16_t(order + 1), 0);
    if (!(end > start)) end = start + CLOCK_FALLBACK_ROW;
    return start + double(fraction) * (end - start);
}

int64_t Clock_Tick(uint32_t position, float fraction) {
    const double seconds = Clock_Seconds(position, fraction);
    return seconds >= 0.0 ? int64_t(std::llround(seconds * CLOCK_TICKS_PER_SECOND)) : -1;
}

uint32_t Clock_PositionAtTick(int64_t tick, float* fraction) {
    float f = 0.0f;
    const uint32_t position = tick >= 0 ? PositionAt(double(tick) / CLOCK_TICKS_PER_SECOND, &f) : CLOCK_UNKNOWN;
    if (fraction) *fraction = f;
    return position;
}

void Clock_Hold(uint32_t position, float fraction) {
    s_clock.held = true;
    s_clock.heldPosition = position;
    s_clock.heldFraction = fraction;
}

void Clock_Release() { s_clock.held = false; }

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
