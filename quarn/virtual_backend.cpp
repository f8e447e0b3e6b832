// The virtual-clock back-end: no window, and a clock that moves only when the program sleeps
// (quarn/virtual_clock.h). Capture and the tests run on it, so a whole run is deterministic,
// needs no display, and is what a 70 Hz screen shows whatever the work cost.
#include "quarn/backend.h"
#include "quarn/virtual_clock.h"

namespace {
struct VirtualState {
    int32_t unused;  // the window's record; the clock keeps its own state
};
VirtualState s_virtual;

void* Open(const char*, const Quarn::OpenRequest& r, Quarn::Geometry* geometry) {
    s_virtual = VirtualState{};
    VirtualClock_Reset();
    // No screen: the windowed client area stands in for it.
    const Quarn::Geometry client =
        Quarn::ComputeGeometry(r.width, r.height, false, r.keepAspect, r.scale, 0, 0, r.layout);
    *geometry = Quarn::ComputeGeometry(r.width, r.height, r.fullscreen, r.keepAspect, r.scale, client.windowWidth,
                                       client.windowHeight, r.layout);
    geometry->windowX = 0;
    geometry->windowY = 0;
    return &s_virtual;
}

void Close(void*) {}
int64_t CounterFrequency(void*) { return 1000000000; }
int64_t Counter(void*) { return VirtualClock_Now(); }  // work takes no time: only sleeps move it
bool Pump(void*, bool, Quarn::KeyHandler, Quarn::TextHandler, void*) { return true; }
void Show(void*, const uint32_t*, Quarn::Geometry*) {}
void Hide(void*) {}
bool ReadShown(void*, const Quarn::Geometry&, uint32_t*) { return false; }
const char* Presentation(void*) { return "none"; }
void SetCursorVisible(void*, bool) {}
void Sleep(void*, uint32_t milliseconds) { VirtualClock_AdvanceTo(VirtualClock_Now() + int64_t(milliseconds) * 1000000); }
int64_t SteadyTime(void*) { return VirtualClock_Now(); }
void SleepUntil(void*, int64_t steadyNs) { VirtualClock_AdvanceTo(steadyNs); }

const Quarn::Backend kVirtual = {
    "virtual", Open, Close, CounterFrequency, Counter, Pump, Show, Hide, ReadShown, Presentation,
    SetCursorVisible, Sleep, SteadyTime, SleepUntil, nullptr, nullptr,
};
}  // namespace

const Quarn::Backend* Quarn::VirtualBackend() { return &kVirtual; }
