// The window class and the Display_* functions, over whichever back-end was chosen.
#include "quarn/quarn.h"

#include <cstring>

#include "app/log.h"
#include "base/mem.h"
#include "quarn/backend.h"
#include "quarn/virtual_clock.h"

// An invariant of the key map; it stays in release builds, where a bad index would read past
// the key arrays.
#define QUARN_ASSERT(expression)                                                                   \
    do {                                                                                           \
        if (!(expression)) {                                                                       \
            Log_AssertFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, #expression);                \
        }                                                                                          \
    } while (0)

namespace {
// Runs the program's window: one Window object holds the pixels, keys, typed text and running
// time, and the Display_* functions forward to it or to the virtual clock. Input comes from two
// places, the queue filled by QueueKey, QueueText and QueueQuit and the back-end's pump, and both
// end in HandleKey and AddTyped. Update drives a pass in a fixed order: key snapshot, clock,
// events, sink, overlay, show. Callers then read the results with HasKeyGoneDown, TakeKeyPress and
// TakeTyped. The back-end has to be chosen before Open, because the window record belongs to the
// table that made it.
Quarn::Window g_window;

struct DisplayState {
    // Told of each Display_Sleep before it happens; null when nobody listens.
    SleepObserver sleepObserver;
};
DisplayState s_display;
}  // namespace

namespace Quarn {

Window::Window()
    : m_deltaTime(0.0f),
      m_pixels(nullptr),
      m_width(0),
      m_height(0),
      m_scale(1),
      m_hwnd(nullptr),
      m_time(0.0f),
      m_lastCounter(0),
      m_counterFrequency(1),
      m_backend(PlatformBackend()),
      m_closed(false),
      m_sink(nullptr),
      m_sinkUser(nullptr),
      m_geometry(),
      m_queue(),
      m_queued(0),
      m_overlay(nullptr),
      m_overlayUser(nullptr),
      m_layout(0),
      m_typed(),
      m_typedCount(0) {
    std::memset(m_keyDownPrev, 0, sizeof m_keyDownPrev);
    std::memset(m_keyDown, 0, sizeof m_keyDown);
    std::memset(m_keyPressed, 0, sizeof m_keyPressed);
    // -1 marks a key with no code; HasKeyGoneDown and TakeKeyPress answer false for it instead of
    // indexing with it.
    for (int32_t& code : m_keyMap) code = -1;
    m_keyMap[KEY_ESCAPE] = VKEY_ESCAPE;
    m_keyMap[KEY_UP] = VKEY_UP;
    m_keyMap[KEY_DOWN] = VKEY_DOWN;
    m_keyMap[KEY_LEFT] = VKEY_LEFT;
    m_keyMap[KEY_RIGHT] = VKEY_RIGHT;
    m_keyMap[KEY_HOME] = VKEY_HOME;
    m_keyMap[KEY_END] = VKEY_END;
    m_keyMap[KEY_BACKSPACE] = VKEY_BACKSPACE;
    m_keyMap[KEY_DELETE] = VKEY_DELETE;
    m_keyMap[KEY_LSHIFT] = VKEY_LSHIFT;
    m_keyMap[KEY_RSHIFT] = VKEY_RSHIFT;
    m_keyMap[KEY_SPACE] = VKEY_SPACE;
    m_keyMap[KEY_F1] = VKEY_F1;
    m_keyMap[KEY_F2] = VKEY_F2;
    m_keyMap[KEY_F3] = VKEY_F3;
    m_keyMap[KEY_PLUS] = VKEY_PLUS;
    m_keyMap[KEY_MINUS] = VKEY_MINUS;
    m_keyMap[KEY_A] = VKEY_A;
    m_keyMap[KEY_TILDE] = VKEY_TILDE;
    m_keyMap[KEY_ENTER] = VKEY_ENTER;
}

// No back-end call here: at exit the display may be gone already (the X server ended with the
// session), and a window left open dies with the process.
Window::~Window() { Mem_Free(m_pixels); }

// The one place that chooses a back-end.
void Window::SetVirtual(bool on) { m_backend = on ? VirtualBackend() : PlatformBackend(); }
// Swaps the table only. With a window open, m_hwnd would still be the old back-end's record and be
// handed to the new one's functions.
void Window::SetBackend(const Backend* backend) { m_backend = backend; }
bool Window::IsVirtual() const { return m_backend == VirtualBackend(); }

// Clearing m_hwnd makes a second call harmless and is what the other methods test to learn that
// there is no window.
void Window::CloseNative() {
    if (m_hwnd) m_backend->close(m_hwnd);
    m_hwnd = nullptr;
}

bool Window::Open(const char* caption, int32_t width, int32_t height, bool fullscreen,
                  bool keepAspect, int32_t scale) {
    // A second Open (tests) must not leak the first window and buffer.
    CloseNative();
    Mem_Free(m_pixels);
    // The cast comes first so that the product is formed in size_t; 320 x 200 takes 256000 bytes.
    m_pixels = static_cast<uint32_t*>(Mem_Alloc(static_cast<size_t>(width) * height * 4));
    if (!m_pixels) {
        Log_Printf("quarn: no memory for a %d x %d pixel buffer\n", width, height);
        return false;
    }
    m_width = width;
    m_height = height;
    m_scale = scale < 1 ? 1 : scale > 4096 ? 4096 : scale;  // as the geometry takes it
    m_time = 0.0f;
    m_closed = false;
    std::memset(m_keyPressed, 0, sizeof m_keyPressed);  // a press for an earlier window is not for this one

    // The layout flags are handed over here, so they have to be set before Open.
    const OpenRequest request = {width, height, m_scale, fullscreen, keepAspect, m_layout};
    m_hwnd = m_backend->open(caption, request, &m_geometry);
    if (!m_hwnd) {
        // A failed Open leaves neither window nor buffer, so m_pixels is null afterwards.
        Mem_Free(m_pixels);
        m_pixels = nullptr;
        return false;
    }
    m_counterFrequency = m_backend->counterFrequency(m_hwnd);
    // Read after the window is up, so the first Update's delta does not include the time spent
    // opening it.
    m_lastCounter = m_backend->counter(m_hwnd);
    return true;
}

// Pending input goes with the window, but the pixel buffer stays allocated until the next Open or
// the destructor.
void Window::Close() {
    CloseNative();
    m_queued = 0;
    m_typedCount = 0;
}

// The pump gets plain function pointers; Update passes this as their user pointer, and it is
// turned back into the window here.
void Window::OnKey(void* window, int32_t virtualKey, bool down) {
    static_cast<Window*>(window)->HandleKey(virtualKey, down);
}

// An accented letter arrives as bytes of 0x80 and up. These are negative or above 126 depending on
// whether char is signed, and the range test drops them either way.
void Window::OnText(void* window, const char* text) {
    // UTF-8; the console's font has ASCII only, so other characters are dropped.
    for (; *text; ++text)
        if (*text >= 32 && *text <= 126) static_cast<Window*>(window)->AddTyped(-1, *text, false);
}

void Window::HandleKey(int32_t virtualKey, bool down) {
    // QueueKey stores codes unchecked, so this is where they are kept inside the key arrays.
    if (virtualKey < 0 || virtualKey >= 256) return;
    // This line and the next need the old m_keyDown, so the new state is stored last. For down,
    // down, up: the first down records a press, the second is only typed as a repeat, and the up
    // leaves the recorded press for TakeKeyPress.
    if (down && !m_keyDown[virtualKey]) m_keyPressed[virtualKey] = 1;  // auto-repeat is no new press
    if (down) AddTyped(virtualKey, 0, m_keyDown[virtualKey] != 0);
    m_keyDown[virtualKey] = down;
}

// Key entries carry character 0 and text entries key -1. When the buffer is full the newest entry
// is dropped.
void Window::AddTyped(int32_t key, char character, bool repeat) {
    if (m_typedCount >= TYPED_CAPACITY) return;
    m_typed[m_typedCount++] = Typed{key, character, repeat};
}

// Oldest first. With 5 entries held and a max of 3, three are copied out and the other two move to
// the front for the next call. max must not be negative, as the count becomes a size_t.
int32_t Window::TakeTyped(Typed* out, int32_t max) {
    const int32_t n = m_typedCount < max ? m_typedCount : max;
    std::memcpy(out, m_typed, static_cast<size_t>(n) * sizeof m_typed[0]);
    std::memmove(m_typed, m_typed + n, static_cast<size_t>(m_typedCount - n) * sizeof m_typed[0]);
    m_typedCount -= n;
    return n;
}

void Window::QueueText(const char* text) {
    for (; *text; ++text) {
        // A full queue loses the rest of the text, while what was queued before stays.
        if (m_queued >= static_cast<int32_t>(sizeof m_queue / sizeof m_queue[0])) return;
        if (*text >= 32 && *text <= 126) m_queue[m_queued++] = QueuedEvent{-1, 0, 0, *text};
    }
}

void Window::QueueKey(int32_t virtualKey, bool down) {
    if (m_queued >= static_cast<int32_t>(sizeof m_queue / sizeof m_queue[0])) return;
    m_queue[m_queued++] = QueuedEvent{virtualKey, static_cast<uint8_t>(down), 0, 0};
}

void Window::QueueQuit() {
    if (m_queued >= static_cast<int32_t>(sizeof m_queue / sizeof m_queue[0])) return;
    m_queue[m_queued++] = QueuedEvent{-1, 0, 1, 0};
}

// Handles the queued events in order; at a quit it stops and leaves the rest for the next pump.
bool Window::PumpQueue() {
    int32_t i = 0;
    bool quit = false;
    while (i < m_queued && !quit) {
        const QueuedEvent& e = m_queue[i++];
        // Quit and text events both have key -1, so they are told apart by their own fields before
        // the key is looked at.
        if (e.quit)
            quit = true;
        else if (e.character)
            AddTyped(-1, e.character, false);
        else
            HandleKey(e.key, e.down != 0);
    }
    // For a key, a quit and another key, i stops at 2 and the last key moves to the front. The
    // ranges may overlap, hence memmove.
    std::memmove(m_queue, m_queue + i, static_cast<size_t>(m_queued - i) * sizeof m_queue[0]);
    m_queued -= i;
    return !quit;
}

bool Window::Update() {
    // Taken before any event is handled, so that HasKeyGoneDown compares the keys before and after
    // this pass.
    std::memcpy(m_keyDownPrev, m_keyDown, sizeof m_keyDown);

    // Without a window the counter stands still and the delta is 0.
    const int64_t counter = m_hwnd ? m_backend->counter(m_hwnd) : m_lastCounter;
    // The counts are subtracted as integers before the division, so a large counter costs no
    // precision: 16000000 counts at 1000000000 a second give 0.016.
    m_deltaTime = static_cast<float>(static_cast<double>(counter - m_lastCounter) /
                                     static_cast<double>(m_counterFrequency));
    m_lastCounter = counter;

    // Queued events go ahead of the back-end's, and a queued quit skips the pump for this pass.
    bool result = PumpQueue();
    if (result && m_hwnd) result = m_backend->pump(m_hwnd, m_closed, OnKey, OnText, this);
    if (!result) {
        // The window is gone for the user; hide it, as the system would have destroyed it.
        if (!m_closed && m_hwnd) m_backend->hide(m_hwnd);
        // Stays set until the next Open, although later updates may return true again; the flag
        // also keeps hide to one call and stops the drawing below.
        m_closed = true;
    } else if (!m_closed) {
        // The sink goes first and so gets the frame before this pass's overlay is called. Both run
        // even without a window.
        if (m_sink) m_sink(m_pixels, m_width, m_height, m_sinkUser);
        if (m_overlay) m_overlay(m_pixels, m_width, m_height, m_overlayUser);
        if (m_hwnd) {
            m_backend->show(m_hwnd, m_pixels, &m_geometry);  // a window manager may have resized it
        }
    }

    m_time += m_deltaTime;
    return result;
}

bool Window::ReadShown(uint32_t* out) { return m_hwnd && m_backend->readShown(m_hwnd, m_geometry, out); }

const char* Window::GetPresentation() const { return m_hwnd ? m_backend->presentation(m_hwnd) : "none"; }

// Sleep, SteadyTime and SleepUntil pass m_hwnd even when it is null, which the table allows, so
// they work before Open.
void Window::Sleep(uint32_t milliseconds) { m_backend->sleep(m_hwnd, milliseconds); }
int64_t Window::SteadyTime() { return m_backend->steadyTime(m_hwnd); }
void Window::SleepUntil(int64_t steadyNs) { m_backend->sleepUntil(m_hwnd, steadyNs); }

void Window::SetCursorVisible(bool visible) {
    if (m_hwnd) m_backend->setCursorVisible(m_hwnd, visible);
}

// Does nothing before Open, so the icon has to be set after it, and again for a newly opened
// window.
void Window::SetIcon(const uint32_t* pixels, int32_t side) {
    if (m_hwnd && m_backend->setIcon && pixels && side > 0) m_backend->setIcon(m_hwnd, pixels, side);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
// True for each caller until the next Update. A key pressed and released within one pass is missed
// here; TakeKeyPress still reports it.
bool Window::HasKeyGoneDown(Key key) const {
    const int32_t index = m_keyMap[key];
    if (index == -1) return false;
    QUARN_ASSERT(index >= 0 && index < sizeof(m_keyDown));
    return m_keyDown[index] && !m_keyDownPrev[index];
}

// Reading clears the press, so only the first caller gets it, and several presses since the last
// call count as one.
bool Window::TakeKeyPress(Key key) {
    const int32_t index = m_keyMap[key];
    if (index == -1) return false;
    QUARN_ASSERT(index >= 0 && index < sizeof(m_keyPressed));
    const bool pressed = m_keyPressed[index] != 0;
    m_keyPressed[index] = 0;
    return pressed;
}
#pragma GCC diagnostic pop

}  // namespace Quarn

bool Display_Open(int32_t width, int32_t height, bool fullscreen, int32_t scale) {
    if (fullscreen) scale = 1;
    // The second fullscreen is keepAspect. Without layout flags, ComputeGeometry puts 320 x 200 on
    // a 1280 x 1024 screen at scale 4: 1280 x 800 with 112 rows above and below.
    const bool result = g_window.Open("vorn", width, height, fullscreen, fullscreen, scale);
    g_window.SetCursorVisible(false);
    return result;
}

void Display_Close() {
    // The cursor belongs to the window system, which closing the window may stop: show it first.
    g_window.SetCursorVisible(true);
    g_window.Close();
}

bool Display_Update() { return g_window.Update(); }
uint32_t* Display_GetPixels() { return g_window.GetPixels(); }
float Display_GetTime() { return g_window.GetTime(); }
bool Display_HasKeyGoneDown(Quarn::Key key) { return g_window.HasKeyGoneDown(key); }
bool Display_TakeKeyPress(Quarn::Key key) { return g_window.TakeKeyPress(key); }
bool Display_IsClosed() { return g_window.IsClosed(); }
Quarn::Window& Display_GetWindow() { return g_window; }
int32_t Display_TakeTyped(Quarn::Typed* out, int32_t max) { return g_window.TakeTyped(out, max); }
void Display_SetOverlay(Quarn::Overlay overlay, void* user) { g_window.SetOverlay(overlay, user); }
void Display_SetLayout(uint32_t layout) { g_window.SetLayout(layout); }
void Display_SetIcon(const uint32_t* pixels, int32_t side) { g_window.SetIcon(pixels, side); }
void Display_ShowMessage(const char* text) {
    // Asks the platform's table whichever back-end the window uses, so a message can appear under
    // the virtual clock too.
    const Quarn::Backend* platform = Quarn::PlatformBackend();
    if (platform->showMessage) platform->showMessage(text);
}

void Display_SetVirtualClock(bool on) { g_window.SetVirtual(on); }

// Only sleeps made through this function reach the observer; Display_SleepUntil does not report to
// it.
void Display_Sleep(uint32_t milliseconds) {
    if (s_display.sleepObserver) s_display.sleepObserver(milliseconds);
    g_window.Sleep(milliseconds);
}

void Display_SetSleepObserver(SleepObserver observer) { s_display.sleepObserver = observer; }

int64_t Display_GetSteadyTime() { return g_window.SteadyTime(); }
void Display_SleepUntil(int64_t steadyNs) { g_window.SleepUntil(steadyNs); }
// Goes straight to the virtual clock, as the tick sink does, whichever back-end is chosen.
int64_t Display_TickTime(int64_t tick) { return VirtualClock_TickTime(tick); }
void Display_SetTickSink(void (*sink)(void* user), void* user) { VirtualClock_SetTickSink(sink, user); }
// Only the virtual clock reads this time; on a real clock work takes its own time.
void Display_SpendVirtualTime(int64_t nanoseconds) { VirtualClock_AdvanceTo(VirtualClock_Now() + nanoseconds); }
