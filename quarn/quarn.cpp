// The window class over SDL2, its virtual-clock back-end and the Display_* functions.
#include "quarn/quarn.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/log.h"
#include "app/mem.h"

// An invariant of the key map; it stays in release builds, where a bad index would read past
// the key arrays.
#define QUARN_ASSERT(expression)                                                                   \
    do {                                                                                           \
        if (!(expression)) {                                                                       \
            std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__,        \
                         __PRETTY_FUNCTION__, #expression);                                        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace {
Quarn::Window g_window;

struct DisplayState {
    SleepObserver sleepObserver;
};
DisplayState s_display;

SDL_Window* AsWindow(void* p) { return static_cast<SDL_Window*>(p); }
SDL_Renderer* AsRenderer(void* p) { return static_cast<SDL_Renderer*>(p); }
SDL_Texture* AsTexture(void* p) { return static_cast<SDL_Texture*>(p); }
}  // namespace

namespace Quarn {

Window::Window()
    : m_deltaTime(0.0f),
      m_pixels(nullptr),
      m_width(0),
      m_height(0),
      m_windowWidth(0),
      m_windowHeight(0),
      m_scale(1),
      m_fullscreen(false),
      m_keepAspect(false),
      m_scaleX(1.0f),
      m_scaleY(1.0f),
      m_hwnd(nullptr),
      m_renderer(nullptr),
      m_texture(nullptr),
      m_time(0.0f),
      m_lastCounter(0),
      m_counterFrequency(1),
      m_virtual(false),
      m_closed(false),
      m_sink(nullptr),
      m_sinkUser(nullptr),
      m_geometry(),
      m_queue(),
      m_queued(0) {
    std::memset(m_keyDownPrev, 0, sizeof m_keyDownPrev);
    std::memset(m_keyDown, 0, sizeof m_keyDown);
    std::memset(m_keyPressed, 0, sizeof m_keyPressed);
    for (int32_t& code : m_keyMap) code = -1;
    m_keyMap[KEY_ESCAPE] = 0x1B;
    m_keyMap[KEY_UP] = 0x26;
    m_keyMap[KEY_DOWN] = 0x28;
    m_keyMap[KEY_LEFT] = 0x25;
    m_keyMap[KEY_RIGHT] = 0x27;
    m_keyMap[KEY_HOME] = 0x24;
    m_keyMap[KEY_END] = 0x23;
    m_keyMap[KEY_BACKSPACE] = 0x08;
    m_keyMap[KEY_DELETE] = 0x2E;
    m_keyMap[KEY_LSHIFT] = 0xA0;
    m_keyMap[KEY_RSHIFT] = 0xA1;
    m_keyMap[KEY_SPACE] = 0x20;
    m_keyMap[KEY_F1] = 0x70;
    m_keyMap[KEY_F2] = 0x71;
    m_keyMap[KEY_F3] = 0x72;
    m_keyMap[KEY_PLUS] = 0xBB;
    m_keyMap[KEY_MINUS] = 0xBD;
    m_keyMap[KEY_A] = 0x41;
    m_keyMap[KEY_TILDE] = 0xC0;
    m_keyMap[KEY_ENTER] = 0x0D;
}

Window::~Window() {
    // At exit SDL may have been shut down already, and the window with it.
    if (m_hwnd && SDL_WasInit(SDL_INIT_VIDEO)) CloseSdl();
    Mem_Free(m_pixels);
}

bool Window::Open(const char* caption, int32_t width, int32_t height, bool fullscreen,
                  bool keepAspect, int32_t scale) {
    // A second Open (tests) must not leak the first window and buffer.
    if (m_hwnd) CloseSdl();
    Mem_Free(m_pixels);
    m_pixels = static_cast<uint32_t*>(Mem_Alloc(static_cast<size_t>(width) * height * 4));
    if (!m_pixels) {
        Log_Printf("quarn: no memory for a %d x %d pixel buffer\n", width, height);
        return false;
    }
    m_width = width;
    m_height = height;
    m_scale = scale < 1 ? 1 : scale > 4096 ? 4096 : scale;  // as the geometry takes it
    m_time = 0.0f;
    m_fullscreen = fullscreen;
    m_keepAspect = keepAspect;
    m_closed = false;
    std::memset(m_keyPressed, 0, sizeof m_keyPressed);  // a press for an earlier window is not for this one

    if (m_virtual) {
        // No screen: the windowed client area stands in for it.
        const Geometry client = ComputeGeometry(width, height, false, keepAspect, m_scale, 0, 0);
        m_geometry = ComputeGeometry(width, height, fullscreen, keepAspect, m_scale, client.windowWidth,
                                     client.windowHeight);
        m_geometry.windowX = 0;
        m_geometry.windowY = 0;
        m_lastCounter = 0;  // the virtual counter counts updates, 70 a second
        m_counterFrequency = 70;
    } else if (!OpenSdl(caption)) {
        Mem_Free(m_pixels);
        m_pixels = nullptr;
        return false;
    }
    m_scaleX = m_geometry.scaleX;
    m_scaleY = m_geometry.scaleY;
    m_windowWidth = m_geometry.windowWidth;
    m_windowHeight = m_geometry.windowHeight;
    return true;
}

bool Window::OpenSdl(const char* caption) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Log_Printf("quarn: can't start SDL video: %s\n", SDL_GetError());
        return false;
    }
    SDL_Rect screen = {0, 0, m_width * m_scale, m_height * m_scale};
    if (SDL_GetDisplayBounds(0, &screen) != 0) {
        // No display information: centre on nothing, the window manager places it.
        screen = SDL_Rect{0, 0, m_width * m_scale, m_height * m_scale};
    }
    m_geometry = ComputeGeometry(m_width, m_height, m_fullscreen, m_keepAspect, m_scale, screen.w, screen.h);

    // Full screen covers the desktop without changing the display mode.
    const Uint32 flags = SDL_WINDOW_SHOWN | (m_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_Window* window = SDL_CreateWindow(caption, screen.x + m_geometry.windowX, screen.y + m_geometry.windowY,
                                          m_geometry.windowWidth, m_geometry.windowHeight, flags);
    if (!window) {
        Log_Printf("quarn: can't create the window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    m_hwnd = window;

    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour: square pixels
    // No vsync: the frame limiter paces the frames. The dummy driver only has the software renderer.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        Log_Printf("quarn: can't create a renderer: %s\n", SDL_GetError());
        CloseSdl();
        return false;
    }
    m_renderer = renderer;

    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             m_width, m_height);
    if (!texture) {
        Log_Printf("quarn: can't create the frame texture: %s\n", SDL_GetError());
        CloseSdl();
        return false;
    }
    m_texture = texture;
    // The pixels' top byte is 0, not an alpha: copy, never blend.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);

    if (m_fullscreen) {
        // The window may not get the whole display (a window manager's panels, a second screen):
        // what counts is the size that is drawn into.
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w > 0 && h > 0 &&
            (w != m_geometry.windowWidth || h != m_geometry.windowHeight)) {
            m_geometry = ComputeGeometry(m_width, m_height, true, m_keepAspect, m_scale, w, h);
        }
    }

    m_counterFrequency = static_cast<int64_t>(SDL_GetPerformanceFrequency());
    m_lastCounter = static_cast<int64_t>(SDL_GetPerformanceCounter());
    return true;
}

void Window::CloseSdl() {
    if (m_texture) SDL_DestroyTexture(AsTexture(m_texture));
    if (m_renderer) SDL_DestroyRenderer(AsRenderer(m_renderer));
    const bool hadWindow = m_hwnd != nullptr;
    if (m_hwnd) SDL_DestroyWindow(AsWindow(m_hwnd));
    m_texture = nullptr;
    m_renderer = nullptr;
    m_hwnd = nullptr;
    if (hadWindow) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Window::Close() {
    if (!m_virtual) CloseSdl();
    m_queued = 0;
}

void Window::HandleKey(int32_t virtualKey, bool down) {
    if (virtualKey < 0 || virtualKey >= 256) return;
    if (down && !m_keyDown[virtualKey]) m_keyPressed[virtualKey] = 1;  // auto-repeat is no new press
    m_keyDown[virtualKey] = down;
}

void Window::QueueKey(int32_t virtualKey, bool down) {
    if (m_queued >= static_cast<int32_t>(sizeof m_queue / sizeof m_queue[0])) return;
    m_queue[m_queued++] = QueuedEvent{virtualKey, static_cast<uint8_t>(down), 0};
}

void Window::QueueQuit() {
    if (m_queued >= static_cast<int32_t>(sizeof m_queue / sizeof m_queue[0])) return;
    m_queue[m_queued++] = QueuedEvent{-1, 0, 1};
}

// Handles the queued events in order; at a quit it stops and leaves the rest for the next pump.
bool Window::PumpQueue() {
    int32_t i = 0;
    bool quit = false;
    while (i < m_queued && !quit) {
        const QueuedEvent& e = m_queue[i++];
        if (e.quit)
            quit = true;
        else
            HandleKey(e.key, e.down != 0);
    }
    std::memmove(m_queue, m_queue + i, static_cast<size_t>(m_queued - i) * sizeof m_queue[0]);
    m_queued -= i;
    return !quit;
}

bool Window::PumpSdl() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Auto-repeat arrives as more key-downs; they change nothing while the key is held.
            HandleKey(TranslateSdlKey(event.key.keysym.sym, event.key.keysym.scancode),
                      event.type == SDL_KEYDOWN);
            break;
        // Closing the last window sends both a close event and SDL_QUIT; the window is
        // reported closed once, by the first of them.
        case SDL_QUIT:
            if (!m_closed) return false;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE && !m_closed) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool Window::Update() {
    std::memcpy(m_keyDownPrev, m_keyDown, sizeof m_keyDown);

    if (m_virtual) {
        ++m_lastCounter;
        m_deltaTime = 1.0f / 70.0f;
    } else {
        const int64_t counter = static_cast<int64_t>(SDL_GetPerformanceCounter());
        m_deltaTime = static_cast<float>(static_cast<double>(counter - m_lastCounter) /
                                         static_cast<double>(m_counterFrequency));
        m_lastCounter = counter;
    }

    bool result = PumpQueue();
    if (result && !m_virtual && m_hwnd) result = PumpSdl();
    if (!result) {
        // The window is gone for the user; hide it, as the system would have destroyed it.
        if (!m_closed && m_hwnd) SDL_HideWindow(AsWindow(m_hwnd));
        m_closed = true;
    } else if (!m_closed) {
        Show();
    }

    m_time += m_deltaTime;
    return result;
}

void Window::Render() {
    SDL_Renderer* renderer = AsRenderer(m_renderer);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);  // also the black bands above and below
    SDL_Rect dest = {0, 0, m_width, m_height};
    if (m_geometry.stretch) dest = SDL_Rect{0, m_geometry.offsetY, m_geometry.destWidth, m_geometry.destHeight};
    SDL_RenderCopy(renderer, AsTexture(m_texture), nullptr, &dest);  // a negative offset crops
}

void Window::Show() {
    if (m_sink) m_sink(m_pixels, m_width, m_height, m_sinkUser);
    if (m_virtual || !m_texture) return;
    SDL_UpdateTexture(AsTexture(m_texture), nullptr, m_pixels, m_width * 4);
    Render();
    SDL_RenderPresent(AsRenderer(m_renderer));
}

bool Window::ReadShown(uint32_t* out) {
    if (m_virtual || !m_texture) return false;
    // The back buffer is undefined after a present on most renderers: draw the same frame again
    // from the texture (which holds the pixels last shown) and read that.
    Render();
    return SDL_RenderReadPixels(AsRenderer(m_renderer), nullptr, SDL_PIXELFORMAT_ARGB8888, out,
                                m_geometry.windowWidth * 4) == 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
bool Window::HasKeyGoneDown(Key key) const {
    const int32_t index = m_keyMap[key];
    if (index == -1) return false;
    QUARN_ASSERT(index >= 0 && index < sizeof(m_keyDown));
    return m_keyDown[index] && !m_keyDownPrev[index];
}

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
    const bool result = g_window.Open("vorn", width, height, fullscreen, fullscreen, scale);
    if (!g_window.IsVirtual() && SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_DISABLE);
    return result;
}

void Display_Close() {
    // The cursor belongs to SDL's video subsystem, which closing the window stops: show it first.
    if (!g_window.IsVirtual() && SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_ENABLE);
    g_window.Close();
}

bool Display_Update() { return g_window.Update(); }
uint32_t* Display_GetPixels() { return g_window.GetPixels(); }
float Display_GetTime() { return g_window.GetTime(); }
bool Display_HasKeyGoneDown(Quarn::Key key) { return g_window.HasKeyGoneDown(key); }
bool Display_TakeKeyPress(Quarn::Key key) { return g_window.TakeKeyPress(key); }
bool Display_IsClosed() { return g_window.IsClosed(); }
Quarn::Window& Display_GetWindow() { return g_window; }

void Display_SetVirtualClock(bool on) { g_window.SetVirtual(on); }

void Display_Sleep(uint32_t milliseconds) {
    if (s_display.sleepObserver) s_display.sleepObserver(milliseconds);
    if (g_window.IsVirtual()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Display_SetSleepObserver(SleepObserver observer) { s_display.sleepObserver = observer; }
