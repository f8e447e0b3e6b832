// The SDL2 back-end of the window layer: the window, its events, its clock and two ways of
// putting a frame on the screen, chosen at Open:
// - a renderer, when it runs on a real GPU: the pixels go to a streaming texture, the GPU
//   stretches them (nearest neighbour);
// - otherwise the window surface (XShm under X): our own scaler writes the stretched picture
//   straight into it, and only the picture's rectangle is sent each frame. A renderer on a
//   software rasteriser costs many times that (threads that copy, convert and clear the window).
// SDL_RENDER_DRIVER (or its hint) still forces a renderer. In a browser tab the window is a 2D
// canvas that takes a frame as one putImageData at the browser's paint (quarn/canvas_web.h):
// far cheaper than SDL's WebGL renderer, which Chromium without a GPU draws in software, and
// than SDL's window surface, which copies every frame in JavaScript and puts it at once.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <new>
#ifdef __linux__
#include <unistd.h>
#endif

#include "base/steady_clock.h"
#include "app/log.h"
#include "quarn/backend.h"
#include "quarn/sdl_keys.h"
#ifdef __EMSCRIPTEN__
#include "quarn/canvas_web.h"
#endif

namespace {

struct SdlWindow {
    SDL_Window* window;
    SDL_Renderer* renderer;   // the renderer path
    SDL_Texture* texture;
    bool renderCovers;        // the picture covers the whole window: no clear before a copy
    bool surfacePath;
    bool canvasPath;          // a browser tab's canvas, painted by the page (web build)
    bool surfaceSwapsRedBlue; // the surface keeps red in the low byte (a browser canvas)
    bool surfaceFresh;        // the surface is new or was exposed: bands and the whole window again
    int32_t width, height;
    Quarn::OpenRequest request;
    char presentation[48];
};

// Software rasterisers answer to these names in the GL renderer string.
bool IsSoftwareGl(const char* name) {
    const char* const soft[] = {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader"};
    for (const char* s : soft)
        if (name && std::strstr(name, s)) return true;
    return false;
}

// A renderer that a GPU really serves: accelerated, and for GL not one of Mesa's software
// rasterisers. Direct3D and Metal renderers run on the GPU by construction.
bool OnRealGpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    if (!(info.flags & SDL_RENDERER_ACCELERATED) || std::strcmp(info.name, "software") == 0) return false;
    if (std::strncmp(info.name, "opengl", 6) != 0) return true;
    typedef const unsigned char* (*GetString)(unsigned int);
    GetString getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString) return false;
    const unsigned int kGlRenderer = 0x1F01;
    return !IsSoftwareGl(reinterpret_cast<const char*>(getString(kGlRenderer)));
}

// Whether a GPU could serve at all. Asking a GL renderer for its name loads the GL stack, a
// software rasteriser with it (tens of megabytes); where the kernel has no GPU driver there is
// nothing to ask.
bool MayHaveGpu() {
    const char* software = SDL_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (software && *software && std::strcmp(software, "0") != 0) return false;
#ifdef __linux__
    for (int i = 128; i < 192; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/dri/renderD%d", i);
        if (access(path, F_OK) == 0) return true;
    }
    return false;
#else
    return true;
#endif
}

// Whether a list of SDL driver names ("x11,offscreen", any case) holds name.
bool NamesDriver(const char* list, const char* name) {
    const size_t length = std::strlen(name);
    for (const char* p = list; p && *p;) {
        const char* end = std::strchr(p, ',');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n == length && SDL_strncasecmp(p, name, n) == 0) return true;
        p = end ? end + 1 : nullptr;
    }
    return false;
}

void DestroyRenderer(SdlWindow* w) {
    if (w->texture) SDL_DestroyTexture(w->texture);
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    w->texture = nullptr;
    w->renderer = nullptr;
}

// Our scaler writes 0x00RRGGBB words, turned to 0x00BBGGRR where the surface keeps red lowest;
// any other surface format takes the renderer path.
bool SurfaceUsable(SDL_Surface* surface) {
    if (!surface || surface->format->BytesPerPixel != 4 || surface->format->Gmask != 0x0000FF00u) return false;
    return (surface->format->Rmask == 0x00FF0000u && surface->format->Bmask == 0x000000FFu) ||
           (surface->format->Rmask == 0x000000FFu && surface->format->Bmask == 0x00FF0000u);
}

bool SwapsRedBlue(SDL_Surface* surface) { return surface->format->Rmask == 0x000000FFu; }

bool OpenRenderer(SdlWindow* w, Quarn::Geometry* geometry, const Quarn::OpenRequest& r, bool forced) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour: square pixels
    // No vsync: the frame limiter paces the frames. A forced driver is taken as it is.
    if (!w->renderer) w->renderer = SDL_CreateRenderer(w->window, -1, forced ? 0 : SDL_RENDERER_ACCELERATED);
    if (!w->renderer) w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    if (!w->renderer) {
        Log_Printf("quarn: can't create a renderer: %s\n", SDL_GetError());
        return false;
    }
    w->texture = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, r.width,
                                   r.height);
    if (!w->texture) {
        Log_Printf("quarn: can't create the frame texture: %s\n", SDL_GetError());
        return false;
    }
    // The pixels' top byte is 0, not an alpha: copy, never blend.
    SDL_SetTextureBlendMode(w->texture, SDL_BLENDMODE_NONE);
    if (r.fullscreen) {
        // The window may not get the whole display (a window manager's panels, a second screen):
        // what counts is the size that is drawn into.
        int ow = 0, oh = 0;
        if (SDL_GetRendererOutputSize(w->renderer, &ow, &oh) == 0 && ow > 0 && oh > 0 &&
            (ow != geometry->windowWidth || oh != geometry->windowHeight))
            *geometry = Quarn::ComputeGeometry(r.width, r.height, true, r.keepAspect, r.scale, ow, oh, r.layout);
    }
    SDL_RendererInfo info;
    SDL_GetRendererInfo(w->renderer, &info);
    std::snprintf(w->presentation, sizeof w->presentation, "renderer %s", info.name);
    return true;
}

void Close(void* native) {
    SdlWindow* w = static_cast<SdlWindow*>(native);
    if (!w) return;
#ifdef __EMSCRIPTEN__
    if (w->canvasPath) CanvasWeb_Close();
#endif
    DestroyRenderer(w);
    if (w->window) SDL_DestroyWindow(w->window);
    delete w;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void* Open(const char* caption, const Quarn::OpenRequest& r, Quarn::Geometry* geometry) {
    // The window's class, as the system names its window class (X11's WM_CLASS, Wayland's
    // app id); SDL reads them from the environment when video starts, and a user's own wins.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", "QuarnWindowClass", 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", "QuarnWindowClass", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Log_Printf("quarn: can't start SDL video: %s\n", SDL_GetError());
        return nullptr;
    }
    // With no display SDL falls back to its offscreen driver, and the demo would play unseen:
    // only a user who names that driver gets it.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "offscreen") == 0 && !NamesDriver(SDL_GetHint(SDL_HINT_VIDEODRIVER), driver)) {
        Log_Printf("quarn: there is no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY names "
                   "one); -capture renders the demo without one\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SdlWindow* w = new (std::nothrow) SdlWindow();
    if (!w) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    w->width = r.width;
    w->height = r.height;
    w->request = r;

    SDL_Rect screen = {0, 0, r.width * r.scale, r.height * r.scale};
    if (SDL_GetDisplayBounds(0, &screen) != 0) {
        // No display information: centre on nothing, the window manager places it.
        screen = SDL_Rect{0, 0, r.width * r.scale, r.height * r.scale};
    }
    *geometry =
        Quarn::ComputeGeometry(r.width, r.height, r.fullscreen, r.keepAspect, r.scale, screen.w, screen.h, r.layout);

    // Full screen covers the desktop without changing the display mode.
    const Uint32 flags = SDL_WINDOW_SHOWN | (r.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    w->window = SDL_CreateWindow(caption, screen.x + geometry->windowX, screen.y + geometry->windowY,
                                 geometry->windowWidth, geometry->windowHeight, flags);
    if (!w->window) {
        Log_Printf("quarn: can't create the window: %s\n", SDL_GetError());
        Close(w);
        return nullptr;
    }

    const char* forcedDriver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool forced = forcedDriver && *forcedDriver;
    const char* videoDriver = SDL_GetCurrentVideoDriver();
    const bool noGpu = videoDriver && (std::strcmp(videoDriver, "dummy") == 0 || std::strcmp(videoDriver, "offscreen") == 0 ||
                                       std::strcmp(videoDriver, "emscripten") == 0);
    if (!forced && !noGpu && MayHaveGpu()) {
        w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_ACCELERATED);
        if (w->renderer && !OnRealGpu(w->renderer)) DestroyRenderer(w);
    }
#ifdef __EMSCRIPTEN__
    // The canvas is the picture's own size (the page stretches it); another size takes SDL's surface.
    if (!forced && !geometry->stretch && CanvasWeb_Open(r.width, r.height)) {
        w->canvasPath = true;
        std::snprintf(w->presentation, sizeof w->presentation, "canvas");
        return w;
    }
#endif
    if (!w->renderer && !forced) {
        // SDL would otherwise put its own GL renderer behind the window surface.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_Surface* surface = SDL_GetWindowSurface(w->window);
        if (SurfaceUsable(surface)) {
            w->surfacePath = true;
            w->surfaceSwapsRedBlue = SwapsRedBlue(surface);
            w->surfaceFresh = true;
            std::snprintf(w->presentation, sizeof w->presentation, "surface");
        }
    }
    if (!w->surfacePath && !OpenRenderer(w, geometry, r, forced)) {
        Close(w);
        return nullptr;
    }
    w->renderCovers = !geometry->stretch ||
                      (geometry->offsetY <= 0 && geometry->offsetY + geometry->destHeight >= geometry->windowHeight &&
                       geometry->destWidth >= geometry->windowWidth);
    return w;
}

int64_t CounterFrequency(void*) { return static_cast<int64_t>(SDL_GetPerformanceFrequency()); }
int64_t Counter(void*) { return static_cast<int64_t>(SDL_GetPerformanceCounter()); }

bool Pump(void* native, bool closed, Quarn::KeyHandler onKey, Quarn::TextHandler onText, void* user) {
    SdlWindow* w = static_cast<SdlWindow*>(native);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Auto-repeat arrives as more key-downs; they change nothing while the key is held.
            onKey(user, Quarn::TranslateSdlKey(event.key.keysym.sym, event.key.keysym.scancode),
                  event.type == SDL_KEYDOWN);
            break;
        case SDL_TEXTINPUT:
            onText(user, event.text.text);
            break;
        // Closing the last window sends both a close event and SDL_QUIT; the window is
        // reported closed once, by the first of them.
        case SDL_QUIT:
            if (!closed) return false;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE && !closed) return false;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                w->surfaceFresh = true;
            break;
        default:
            break;
        }
    }
    return true;
}

void Render(SdlWindow* w, const Quarn::Geometry& g) {
    if (!w->renderCovers) {
        SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
        SDL_RenderClear(w->renderer);  // the black bands above and below
    }
    SDL_Rect dest = {0, 0, w->width, w->height};
    if (g.stretch) dest = SDL_Rect{g.offsetX, g.offsetY, g.destWidth, g.destHeight};
    SDL_RenderCopy(w->renderer, w->texture, nullptr, &dest);  // a negative offset crops
}

void ShowOnSurface(SdlWindow* w, const uint32_t* pixels, Quarn::Geometry* g) {
    SDL_Surface* surface = SDL_GetWindowSurface(w->window);  // cheap while it stays valid
    if (!SurfaceUsable(surface)) return;
    if (surface->w != g->windowWidth || surface->h != g->windowHeight) {
        // A window manager gave the window another size (full screen on a display with panels,
        // say): the full-screen picture follows what is drawn into; a windowed one is cropped.
        if (w->request.fullscreen)
            *g = Quarn::ComputeGeometry(w->width, w->height, true, w->request.keepAspect, w->request.scale, surface->w,
                                        surface->h, w->request.layout);
        w->surfaceFresh = true;
    }
    // The -aspect and -integer layouts centre across as well: the picture goes into the part of
    // the surface right of its left band.
    const int32_t offsetX = g->stretch && g->offsetX > 0 && g->offsetX < surface->w ? g->offsetX : 0;
    uint32_t* target = static_cast<uint32_t*>(surface->pixels) + offsetX;
    const int32_t pitch = surface->pitch / 4;
    const int32_t targetWidth = surface->w - offsetX;
    const int32_t pictureWidth = g->stretch ? g->destWidth : w->width;
    const int32_t pictureHeight = g->stretch ? g->destHeight : w->height;
    const int32_t offsetY = g->stretch ? g->offsetY : 0;
    if (w->surfaceFresh) {
        for (int32_t y = 0; y < surface->h && offsetX > 0; ++y)
            std::memset(target - offsetX + static_cast<size_t>(y) * pitch, 0, static_cast<size_t>(offsetX) * 4);
        Quarn::FillOutsidePicture(target, pitch, targetWidth, surface->h, pictureWidth, pictureHeight, offsetY, 0);
    }
    Quarn::ScaleNearest(pixels, w->width, w->height, target, pitch, targetWidth, surface->h, pictureWidth,
                        pictureHeight, offsetY);
    const int32_t shownTop = offsetY < 0 ? 0 : offsetY;
    const int32_t shownBottom = offsetY + pictureHeight < surface->h ? offsetY + pictureHeight : surface->h;
    if (w->surfaceSwapsRedBlue && shownBottom > shownTop)
        Quarn::SwapRedBlue(target + static_cast<size_t>(shownTop) * pitch, pitch,
                           pictureWidth < targetWidth ? pictureWidth : targetWidth, shownBottom - shownTop);
    if (w->surfaceFresh) {
        SDL_UpdateWindowSurface(w->window);
        w->surfaceFresh = false;
        return;
    }
    // Only the picture changes from frame to frame; the bands stay as they were sent.
    SDL_Rect rect = {offsetX, shownTop, pictureWidth < targetWidth ? pictureWidth : targetWidth, shownBottom - shownTop};
    if (rect.w > 0 && rect.h > 0) SDL_UpdateWindowSurfaceRects(w->window, &rect, 1);
}

void Show(void* native, const uint32_t* pixels, Quarn::Geometry* g) {
    SdlWindow* w = static_cast<SdlWindow*>(native);
#ifdef __EMSCRIPTEN__
    if (w->canvasPath) {
        CanvasWeb_Show(pixels);
        return;
    }
#endif
    if (w->surfacePath) {
        ShowOnSurface(w, pixels, g);
        return;
    }
    SDL_UpdateTexture(w->texture, nullptr, pixels, w->width * 4);
    Render(w, *g);
    SDL_RenderPresent(w->renderer);
}

void Hide(void* native) { SDL_HideWindow(static_cast<SdlWindow*>(native)->window); }

bool ReadShown(void* native, const Quarn::Geometry& g, uint32_t* out) {
    SdlWindow* w = static_cast<SdlWindow*>(native);
#ifdef __EMSCRIPTEN__
    if (w->canvasPath) return CanvasWeb_ReadShown(out);
#endif
    if (w->surfacePath) {
        SDL_Surface* surface = SDL_GetWindowSurface(w->window);
        if (!SurfaceUsable(surface) || surface->w != g.windowWidth || surface->h != g.windowHeight) return false;
        for (int32_t y = 0; y < surface->h; ++y)
            std::memcpy(out + static_cast<size_t>(y) * surface->w,
                        static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch,
                        static_cast<size_t>(surface->w) * 4);
        if (w->surfaceSwapsRedBlue) Quarn::SwapRedBlue(out, surface->w, surface->w, surface->h);
        return true;
    }
    // The back buffer is undefined after a present on most renderers: draw the same frame again
    // from the texture (which holds the pixels last shown) and read that.
    const bool covers = w->renderCovers;
    w->renderCovers = false;  // the read-back sees the bands too
    Render(w, g);
    w->renderCovers = covers;
    return SDL_RenderReadPixels(w->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out, g.windowWidth * 4) == 0;
}

const char* Presentation(void* native) { return static_cast<SdlWindow*>(native)->presentation; }

void SetCursorVisible(void*, bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

void ShowMessage(const char* text) { SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "vorn", text, nullptr); }

// SDL keeps its own copy of the icon (the window manager's, or the task bar's).
void SetIcon(void* native, const uint32_t* pixels, int32_t side) {
    SdlWindow* w = static_cast<SdlWindow*>(native);
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), side, side, 32, side * 4,
                                                           SDL_PIXELFORMAT_RGB888);
    if (!icon) return;
    SDL_SetWindowIcon(w->window, icon);
    SDL_FreeSurface(icon);
}

// Whole milliseconds on the steady clock, as the frame sleeps are (in the web build they hand the
// tab back to the browser).
void Sleep(void*, uint32_t milliseconds) { SteadyClock_SleepUntil(SteadyClock_Ns() + uint64_t(milliseconds) * 1000000); }
int64_t SteadyTime(void*) { return int64_t(SteadyClock_Ns()); }
void SleepUntil(void*, int64_t steadyNs) {
    if (steadyNs > 0) SteadyClock_SleepUntil(uint64_t(steadyNs));
}

const Quarn::Backend kSdl = {
    "sdl", Open, Close, CounterFrequency, Counter, Pump, Show, Hide, ReadShown, Presentation,
    SetCursorVisible, Sleep, SteadyTime, SleepUntil, SetIcon, ShowMessage,
};
}  // namespace

const Quarn::Backend* Quarn::PlatformBackend() { return &kSdl; }
