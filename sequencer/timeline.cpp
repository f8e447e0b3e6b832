// Timeline control: "demo_pause", "demo_seek", "demo_loop", "demo_step".
#include "sequencer/timeline.h"

#include <cstdlib>

#include "app/log.h"
#include "console/cmd.h"
#include "music/music.h"
#include "sequencer/clock.h"
#include "sequencer/effects.h"
#include "sequencer/tracks.h"
#include "video/fade.h"

namespace {
struct TimelineState {
    bool paused;
    bool looping;
    bool capturing;               // an unbounded capture films the program's time: a pause or a loop would never end
    uint32_t loopStart, loopEnd;  // order << 16 | row
    uint32_t lastJump;            // where the latest jump went: the position while it is not heard yet
};
TimelineState s_timeline;

// A position argument: a whole number 0 … 65535, nothing after it.
bool ReadPart(const char* text, uint16_t* out) {
    if (Clock_ParsePart(text, out)) return true;
    Log_Printf("demo: '%s' is not an order or row (0 to 65535)\n", text);
    return false;
}

bool NeedsStart() {
    if (Effects_HasStarted()) return false;
    Log_Printf("demo: the demo has not started (demo_start)\n");
    return true;
}

// In a capture with no frame limit, a pause or a loop would film for good: they are refused, so a
// capture always ends.
bool RefusedInCapture(const char* command) {
    if (!s_timeline.capturing) return false;
    Log_Printf("%s: refused in a capture without -frames, which would never end\n", command);
    return true;
}

void PauseCommand() {
    const bool pausing = Cmd_ArgCount() == 1 ? !s_timeline.paused : Cmd_ArgCount() == 2 && Cmd_ArgNumber(1) != 0.0f;
    if (pausing && RefusedInCapture("demo_pause")) return;
    if (Cmd_ArgCount() == 1) Timeline_TogglePause();
    if (Cmd_ArgCount() == 2) Timeline_SetPaused(Cmd_ArgNumber(1) != 0.0f);
}

void SeekCommand() {
    if (Cmd_ArgCount() != 3) return;
    uint16_t order, row;
    if (ReadPart(Cmd_Arg(1), &order) && ReadPart(Cmd_Arg(2), &row)) Timeline_Seek(order, row);
}

void StepCommand() {
    if (Cmd_ArgCount() > 2) return;
    long rows = 1;
    if (Cmd_ArgCount() == 2) {
        char* end = nullptr;
        rows = std::strtol(Cmd_Arg(1), &end, 10);
        if (end == Cmd_Arg(1) || *end != 0 || rows < -0x7FFFFFFFL || rows > 0x7FFFFFFFL) {
            Log_Printf("demo: '%s' is not a whole number of rows\n", Cmd_Arg(1));
            return;
        }
    }
    Timeline_Step(int32_t(rows));
}

void LoopCommand() {
    if (Cmd_ArgCount() == 1) {
        Timeline_ClearLoop();
        return;
    }
    if (Cmd_ArgCount() != 5 || RefusedInCapture("demo_loop")) return;
    uint16_t p[4];
    for (int32_t i = 0; i < 4; ++i)
        if (!ReadPart(Cmd_Arg(i + 1), &p[i])) return;
    Timeline_SetLoop(p[0], p[1], p[2], p[3]);
}
}  // namespace

void Timeline_Init() {
    s_timeline = TimelineState{};
    Cmd_Register("demo_pause", "[0|1]", "stop or go on: the music and the picture", PauseCommand);
    Cmd_Register("demo_seek", "<order> <row>", "jump the music and the timeline", SeekCommand);
    Cmd_Register("demo_loop", "[<order> <row> <order> <row>]", "repeat a section; no arguments: stop", LoopCommand);
    Cmd_Register("demo_step", "[rows]", "move a paused demo by rows (1; negative: back)", StepCommand);
}

void Timeline_Shutdown() { s_timeline = TimelineState{}; }

void Timeline_SetCapturing(bool capturing) { s_timeline.capturing = capturing; }

bool Timeline_IsPaused() { return s_timeline.paused; }

void Timeline_SetPaused(bool paused) {
    if (paused == s_timeline.paused || NeedsStart()) return;
    s_timeline.paused = paused;
    Music_SetPaused(paused);
    const uint32_t at = Clock_Read(nullptr);
    if (paused && at == CLOCK_UNKNOWN)
        Log_Printf("demo: paused; the position is not known yet (a jump not heard yet)\n");
    else if (paused)
        Log_Printf("demo: paused at order %u row %u\n", unsigned(Clock_Order(at)), unsigned(Clock_Row(at)));
    else
        Log_Printf("demo: playing\n");
}

void Timeline_TogglePause() { Timeline_SetPaused(!s_timeline.paused); }

bool Timeline_Seek(uint16_t order, uint16_t row) {
    if (NeedsStart()) return false;
    if (!Music_Seek(order, row)) {
        Log_Printf("demo: the music has no order %u row %u\n", unsigned(order), unsigned(row));
        return false;
    }
    Timeline_Follow(order, row);
    return true;
}

bool Timeline_Step(int32_t rows) {
    if (NeedsStart()) return false;
    if (!s_timeline.paused) {
        Log_Printf("demo: demo_step moves a paused demo (demo_pause 1, or F1)\n");
        return false;
    }
    uint32_t at = Clock_Read(nullptr);
    if (at == CLOCK_UNKNOWN) at = s_timeline.lastJump;  // the last step not heard yet
    // The row's place in the song in play order, moved and kept within the song.
    int64_t index = Clock_Row(at);
    for (uint32_t o = 0; o < Clock_Order(at); ++o) index += Clock_OrderRows(uint16_t(o));
    const int64_t last = int64_t(Clock_SongRows()) - 1;
    index += rows;
    if (index > last) index = last;
    if (index < 0) index = 0;
    uint16_t order = 0;
    while (order < 0xFFFF && index >= Clock_OrderRows(order)) index -= Clock_OrderRows(order++);
    if (!Timeline_Seek(order, uint16_t(index))) return false;
    Log_Printf("demo: at order %u row %u\n", unsigned(order), unsigned(index));
    return true;
}

void Timeline_Follow(uint16_t order, uint16_t row) {
    s_timeline.lastJump = Clock_Pack(order, row);
    Fade_Reset();
    Effects_Seek(order, row);
    Tracks_Seek(Clock_Pack(order, row));
}

void Timeline_SetLoop(uint16_t startOrder, uint16_t startRow, uint16_t endOrder, uint16_t endRow) {
    if (Clock_Pack(endOrder, endRow) <= Clock_Pack(startOrder, startRow)) {
        Log_Printf("demo: a loop ends after it starts\n");
        return;
    }
    if (NeedsStart()) return;
    // Both ends are checked now: a loop that could not jump would fail, and say so, every frame.
    const uint16_t ends[2][2] = {{startOrder, startRow}, {endOrder, endRow}};
    for (const auto& end : ends) {
        if (!Music_HasPosition(end[0], end[1])) {
            Log_Printf("demo: the music has no order %u row %u; no loop\n", unsigned(end[0]), unsigned(end[1]));
            return;
        }
    }
    s_timeline.looping = true;
    s_timeline.loopStart = Clock_Pack(startOrder, startRow);
    s_timeline.loopEnd = Clock_Pack(endOrder, endRow);
    Log_Printf("demo: looping order %u row %u to order %u row %u\n", unsigned(startOrder), unsigned(startRow),
               unsigned(endOrder), unsigned(endRow));
}

void Timeline_ClearLoop() {
    if (s_timeline.looping) Log_Printf("demo: loop off\n");
    s_timeline.looping = false;
}

void Timeline_Update() {
    if (!s_timeline.looping || s_timeline.paused) return;
    const uint32_t at = Clock_Read(nullptr);
    if (at == CLOCK_UNKNOWN) return;  // a jump not heard yet
    // A jump that fails (the music changed under the loop) ends the loop: one message, not one a frame.
    if (at >= s_timeline.loopEnd &&
        !Timeline_Seek(uint16_t(s_timeline.loopStart >> 16), uint16_t(s_timeline.loopStart & 0xFFFF)))
        Timeline_ClearLoop();
}
