// The window layer: one window showing a 32-bit pixel buffer, the keyboard state and the clock.
//
// Quarn::Window is the one class of vorn and g_window its one instance; the rest of the
// program reaches it only through the Display_* functions below. What makes the window, reads
// its clock and shows its frames is a back-end behind one table of functions (quarn/backend.h),
// chosen before Open: the platform's window (SDL2: a real window, or none under
// SDL_VIDEODRIVER=dummy), or the virtual clock, which opens no window at all. Its time
// (quarn/virtual_clock.h) advances only when the program sleeps (Display_Sleep,
// Display_SleepUntil), never while it works, so a run is what a 70 Hz screen shows: every
// 1/70 s tick a sleep crosses goes to the tick sink (capture), which takes the picture standing
// then. Every update hands the pixels to the frame sink (capture, tests).
//
// Keys are kept by Windows virtual-key codes (VK_ESCAPE 0x1B, VK_LSHIFT 0xA0, ...), the codes
// the key map names; the back-end translates its own keys to them, left and right modifiers
// apart. An update first copies the key state into the previous-state snapshot and then pumps
// the events, so a key pressed and released within one pump never shows as gone down;
// TakeKeyPress, which the frame loop asks for Escape, keeps every press until it is taken.
//
// Closing the window (the close button, SDL_QUIT, QueueQuit) makes the update that sees it
// return false and show nothing; from then on IsClosed() is true and updates show nothing.
//
//   Display_SetVirtualClock(capturing);            // before Display_Open
//   Display_SetTickSink(OnTick, user);             // capture: every 1/70 s the clock crosses
//   Display_Open(320, 200, fullscreen, scale);
//   ... fill Display_GetPixels(), Display_Update() ...
//   Display_Close();
#pragma once
#include <cstdint>

namespace Quarn {

// Virtual-key codes (Windows numbering): what the key map holds for each Key, what a typed key
// press carries, and what the back-ends translate their keys into. These are the ones vorn names.
enum VirtualKey : int32_t {
    VKEY_BACKSPACE = 0x08, VKEY_TAB = 0x09, VKEY_ENTER = 0x0D, VKEY_ESCAPE = 0x1B,
    VKEY_SPACE = 0x20, VKEY_PAGE_UP = 0x21, VKEY_PAGE_DOWN = 0x22, VKEY_END = 0x23,
    VKEY_HOME = 0x24, VKEY_LEFT = 0x25, VKEY_UP = 0x26, VKEY_RIGHT = 0x27,
    VKEY_DOWN = 0x28, VKEY_DELETE = 0x2E, VKEY_A = 0x41, VKEY_F1 = 0x70,
    VKEY_F2 = 0x71, VKEY_F3 = 0x72, VKEY_F12 = 0x7B, VKEY_LSHIFT = 0xA0,
    VKEY_RSHIFT = 0xA1, VKEY_PLUS = 0xBB, VKEY_MINUS = 0xBD, VKEY_TILDE = 0xC0,  // the key left of 1
};

enum Key : int8_t {
    KEY_ESCAPE, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END, KEY_BACKSPACE,
    KEY_DELETE, KEY_LSHIFT, KEY_RSHIFT, KEY_SPACE, KEY_F1, KEY_F2, KEY_F3, KEY_PLUS,
    KEY_MINUS, KEY_A, KEY_TILDE, KEY_ENTER,
    KEY_COUNT
};

// Where the frame lands in the window: the pure part of Open and of showing a frame.
struct Geometry {
    int32_t windowWidth, windowHeight;  // client size windowed; the screen size in full screen
    int32_t windowX, windowY;           // window position on the screen
    float scaleX, scaleY;               // pixel buffer to window
    bool stretch;                       // false: 1:1 copy at (0, 0)
    int32_t destWidth, destHeight;      // the stretched picture, truncated
    int32_t offsetY;                    // vertical offset; negative crops top and bottom
    bool bands;                         // black bands around the picture (an offset above 0)
    int32_t offsetX;                    // horizontal offset; 0 but for the layouts below
};
// Layouts beside the default one (0), which stays exactly as the window layer always drew it.
enum {
    LAYOUT_ASPECT = 1,   // pixels 1.2 times as tall as wide: 320 × 200 shown at 4:3
    LAYOUT_INTEGER = 2,  // full screen: the largest whole factor that fits, bands on all sides
};
// Scale below 1 is taken as 1, above 4096 as 4096 (no window is that large). The stretched size is
// the exact product of the size and the float scale, truncated: 320 × (1152 / 320.0f) gives 1151.
// With a layout, full screen fits the whole picture, centred (keepAspect does not matter then);
// windowed, LAYOUT_ASPECT makes the window 1.2 times as tall and LAYOUT_INTEGER changes nothing.
Geometry ComputeGeometry(int32_t width, int32_t height, bool fullscreen, bool keepAspect,
                         int32_t scale, int32_t screenWidth, int32_t screenHeight, uint32_t layout = 0);

// Nearest-neighbour stretch of the width × height source into a picture pictureWidth ×
// pictureHeight whose top-left corner lies at (0, offsetY) of a target targetWidth ×
// targetHeight (pitch in pixels): each picture pixel takes the source pixel under its centre;
// what falls outside the target is cropped; the target outside the picture is left alone.
void ScaleNearest(const uint32_t* source, int32_t width, int32_t height, uint32_t* target, int32_t pitch,
                  int32_t targetWidth, int32_t targetHeight, int32_t pictureWidth, int32_t pictureHeight,
                  int32_t offsetY);
// Fills the target outside that picture (the bands, and any column right of it) with colour.
void FillOutsidePicture(uint32_t* target, int32_t pitch, int32_t targetWidth, int32_t targetHeight,
                        int32_t pictureWidth, int32_t pictureHeight, int32_t offsetY, uint32_t colour);
// Turns width × height words (pitch in pixels) between 0x00RRGGBB and 0x00BBGGRR in place, for a
// surface that keeps red in the low byte (a browser canvas's); the top byte is kept.
void SwapRedBlue(uint32_t* target, int32_t pitch, int32_t width, int32_t height);
// Copies count words of 0x00RRGGBB into a browser canvas's bytes (red, green, blue, then an
// opaque alpha: 0xFFBBGGRR as a little-endian word); true when any word of target changed.
bool CopyToCanvas(const uint32_t* source, uint32_t* target, int32_t count);

struct Backend;

typedef void (*FrameSink)(const uint32_t* pixels, int32_t width, int32_t height, void* user);
typedef void (*Overlay)(uint32_t* pixels, int32_t width, int32_t height, void* user);

// One item of typed input: a key press (auto-repeats too) by virtual-key code, or a character.
struct Typed {
    int32_t key;           // virtual-key code (VirtualKey); -1 for a character
    char character;        // ASCII 32 … 126 when key is -1
    bool repeat;           // a key press while the key was already down (auto-repeat)
};
// Room for what a fast typist, a paste or xdotool sends while a frame, or the whole loading
// display, keeps the loop from taking it (a key is two items: the press and its character).
enum { TYPED_CAPACITY = 4096 };

class Window {
public:
    Window();
    ~Window();                                 // releases the pixels only: closing is Close's job
    bool Open(const char* caption, int32_t width, int32_t height, bool fullscreen, bool keepAspect,
              int32_t scale);                  // allocates the pixels, creates and shows the window
    void Close();                              // destroys the window; the pixels stay until destruction
    bool Update();                             // key snapshot, clock, pump, show; false when it saw the quit
    uint32_t* GetPixels() { return m_pixels; }
    float GetTime() const { return m_time; }
    bool HasKeyGoneDown(Key key) const;        // down now and up at the start of the latest update
    // The key went down in some update since the last ask (a latched press, kept across updates
    // until taken, so a pass of several updates cannot lose it); the ask clears it.
    bool TakeKeyPress(Key key);

    void SetVirtual(bool on);                                  // choose the back-end before Open
    void SetBackend(const Backend* backend);                   // any back-end (tests); before Open
    bool IsVirtual() const;
    bool IsClosed() const { return m_closed; }                 // an update has seen the window closed
    // Called with the pixels every time a frame is shown, on both back-ends; null to stop.
    void SetFrameSink(FrameSink sink, void* user) { m_sink = sink; m_sinkUser = user; }
    // Events for the next update's pump, in order, before the back-end's own (every back-end);
    // at most 256 wait at a time, later ones are dropped.
    void QueueKey(int32_t virtualKey, bool down);
    void QueueQuit();                              // a closed window, as the next pump will see it
    void QueueText(const char* text);              // typed characters for the next pump (ASCII 32 … 126 kept)
    // Typed input seen by the pumps since the last take, in order (the key snapshot is not
    // touched by it); at most TYPED_CAPACITY wait, later ones are dropped.
    int32_t TakeTyped(Typed* out, int32_t max);
    // Drawn into the pixels after the frame sink has had them and before they are shown, so a
    // capture never sees it; null to stop.
    void SetOverlay(Overlay overlay, void* user) { m_overlay = overlay; m_overlayUser = user; }
    void SetLayout(uint32_t layout) { m_layout = layout; }  // LAYOUT_* flags, before Open
    // The window as the last frame left it, bands included (a real window; tests):
    // GetGeometry().windowWidth × windowHeight pixels of 0x00RRGGBB. False on the virtual clock.
    bool ReadShown(uint32_t* out);
    const Geometry& GetGeometry() const { return m_geometry; }
    // How frames reach the screen: "surface" (our scaler into the window surface), "renderer
    // NAME" (a GPU renderer), "none" (virtual clock or not open).
    const char* GetPresentation() const;
    void Sleep(uint32_t milliseconds);         // the back-end's sleep
    int64_t SteadyTime();                      // the back-end's steady clock, nanoseconds
    void SleepUntil(int64_t steadyNs);         // the back-end's sleep until a time of that clock
    void SetCursorVisible(bool visible);
    void SetIcon(const uint32_t* pixels, int32_t side);  // the open window's icon (0x00RRGGBB, copied)

private:
    static void OnKey(void* window, int32_t virtualKey, bool down);
    static void OnText(void* window, const char* text);
    void HandleKey(int32_t virtualKey, bool down);
    void AddTyped(int32_t key, char character, bool repeat);
    bool PumpQueue();
    void CloseNative();

    int32_t m_keyMap[KEY_COUNT];
    uint8_t m_keyDownPrev[256];
    uint8_t m_keyDown[256];
    uint8_t m_keyPressed[256];  // went down since the last TakeKeyPress
    float m_deltaTime;
    uint32_t* m_pixels;
    int32_t m_width, m_height;
    int32_t m_scale;
    void* m_hwnd;          // the created window: the back-end's own record of it
    float m_time;
    int64_t m_lastCounter;
    int64_t m_counterFrequency;

    const Backend* m_backend;
    bool m_closed;
    FrameSink m_sink;
    void* m_sinkUser;
    Geometry m_geometry;   // the window's outer size and scale factors, the one copy: the back-end keeps it current
    struct QueuedEvent { int32_t key; uint8_t down; uint8_t quit; char character; };
    QueuedEvent m_queue[256];
    int32_t m_queued;
    Overlay m_overlay;
    void* m_overlayUser;
    uint32_t m_layout;
    Typed m_typed[TYPED_CAPACITY];
    int32_t m_typedCount;
};

}  // namespace Quarn

bool Display_Open(int32_t width, int32_t height, bool fullscreen, int32_t scale);  // full screen forces scale 1; hides the cursor
void Display_Close();                          // closes the window, shows the cursor
bool Display_Update();                         // g_window.Update()
uint32_t* Display_GetPixels();                 // the 0x00RRGGBB pixel buffer, width × height
float Display_GetTime();                       // seconds of window clock since Open
bool Display_HasKeyGoneDown(Quarn::Key key);   // g_window.HasKeyGoneDown(key)
bool Display_TakeKeyPress(Quarn::Key key);     // g_window.TakeKeyPress(key)
bool Display_IsClosed();                       // the user closed the window (the frame loop ends as on Escape)
int32_t Display_TakeTyped(Quarn::Typed* out, int32_t max);  // g_window.TakeTyped
void Display_SetOverlay(Quarn::Overlay overlay, void* user); // g_window.SetOverlay
void Display_SetIcon(const uint32_t* pixels, int32_t side);
void Display_ShowMessage(const char* text);  // the platform's message box titled "vorn", until closed; no window needed  // after Display_Open: side × side 0x00RRGGBB, copied
void Display_SetLayout(uint32_t layout);       // before Display_Open: Quarn::LAYOUT_* flags (0: the default)

void Display_SetVirtualClock(bool on);         // before Display_Open: no window; time moves only in the sleeps
int64_t Display_GetSteadyTime();               // nanoseconds on the steady clock (the virtual clock's time since Open)
void Display_SleepUntil(int64_t steadyNs);     // sleeps until that time of Display_GetSteadyTime; at once if it has passed
int64_t Display_TickTime(int64_t tick);        // the steady time of 1/70 s tick k: floor(k × 10^9 / 70) ns, exact for any k ≥ 0
void Display_SetTickSink(void (*sink)(void* user), void* user);  // virtual clock: called once per tick a sleep crosses; null to stop

// For tests: no other module of the program calls these.
Quarn::Window& Display_GetWindow();            // g_window
void Display_Sleep(uint32_t milliseconds);     // the platform sleep; the virtual clock moves on by it at once
void Display_SpendVirtualTime(int64_t nanoseconds);   // virtual clock: time that work took; crosses ticks as a sleep does
typedef void (*SleepObserver)(uint32_t milliseconds);
void Display_SetSleepObserver(SleepObserver observer);  // sees every Display_Sleep; null to stop
