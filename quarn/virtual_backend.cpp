// The virtual-clock back-end: no window and no sleeping; the clock counts updates. Capture
// and the tests run on it, so a whole run is deterministic and needs no display.
#include "quarn/backend.h"

namespace {
struct VirtualState {
    int64_t ticks;  // 1/70 s each
};
VirtualState s_virtual;

void* Open(const char*, const Quarn::OpenRequest& r, Quarn::Geometry* geometry) {
    s_virtual = VirtualState{};
    // No screen: the windowed client area stands in for it.
    const Quarn::Geometry client = Quarn::ComputeGeometry(r.width, r.height, false, r.keepAspect, r.scale, 0, 0);
    *geometry = Quarn::ComputeGeometry(r.width, r.height, r.fullscreen, r.keepAspect, r.scale, client.windowWidth,
                                       client.windowHeight);
    geometry->windowX = 0;
    geometry->windowY = 0;
    return &s_virtual;
}

void Close(void*) {}
int64_t CounterFrequency(void*) { return 70; }
// The virtual clock, read once at Open and once per update: each read is one 1/70 s tick on.
int64_t Counter(void*) { return ++s_virtual.ticks; }
bool Pump(void*, bool, Quarn::KeyHandler, void*) { return true; }
void Show(void*, const uint32_t*, Quarn::Geometry*) {}
void Hide(void*) {}
bool ReadShown(void*, const Quarn::Geometry&, uint32_t*) { return false; }
const char* Presentation(void*) { return "none"; }
void SetCursorVisible(void*, bool) {}
void Sleep(void*, uint32_t) {}

const Quarn::Backend kVirtual = {
    "virtual", Open, Close, CounterFrequency, Counter, Pump, Show, Hide, ReadShown, Presentation,
    SetCursorVisible, Sleep,
};
}  // namespace

const Quarn::Backend* Quarn::VirtualBackend() { return &kVirtual; }
