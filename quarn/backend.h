// The seam between the window layer and what shows its frames: one table of functions per back-end.
//
// Quarn::Window (quarn.h) keeps the key state, the key snapshot, the running time, the frame
// sink and the geometry's rules; a back-end only makes the window, reads its clock, delivers
// its events and puts the pixels on the screen. Two exist: the platform's window (SDL2 here,
// quarn/sdl_backend.cpp) and the virtual clock (quarn/virtual_backend.cpp), which opens nothing.
// The window chooses one before Open and then calls only through the table, so a native window
// on another platform is one more file that defines PlatformBackend, and nothing above changes.
//
//   const Quarn::Backend* b = Quarn::PlatformBackend();
//   void* native = b->open(caption, request, &geometry);    // null: failed, message printed
//   b->pump(native, closed, OnKey, OnText, user);           // once per update
//   b->show(native, pixels, &geometry);
//   b->close(native);
#pragma once
#include <cstdint>

#include "quarn/quarn.h"

namespace Quarn {

struct OpenRequest {
    int32_t width, height;  // the pixel buffer
    int32_t scale;          // 1 … 4096, already clamped
    bool fullscreen, keepAspect;
    uint32_t layout;        // LAYOUT_* flags for ComputeGeometry
};

typedef void (*KeyHandler)(void* user, int32_t virtualKey, bool down);
typedef void (*TextHandler)(void* user, const char* utf8);  // characters typed, as the system composed them

struct Backend {
    const char* name;
    // Creates and shows the window and fills the geometry for the size it really got.
    // Returns the back-end's own record of the window, null on failure (after one message).
    void* (*open)(const char* caption, const OpenRequest& request, Geometry* geometry);
    void (*close)(void* native);                // destroys the window and the record; null is allowed
    int64_t (*counterFrequency)(void* native);  // counts of the clock per second
    int64_t (*counter)(void* native);           // the clock now; called once per update and at Open
    // Hands every pending key event to onKey and every typed text to onText, in order. False when
    // the window was closed (a quit, the close button); once `closed`, further closes are ignored
    // and the pump runs to the end.
    bool (*pump)(void* native, bool closed, KeyHandler onKey, TextHandler onText, void* user);
    // Shows the pixels (geometry->... as Open gave it). A back-end that finds the window's size
    // changed (a window manager making it full screen) updates the geometry first.
    void (*show)(void* native, const uint32_t* pixels, Geometry* geometry);
    void (*hide)(void* native);                 // the user closed it: out of sight until Close
    // The last shown frame as the window holds it: windowWidth × windowHeight of 0x00RRGGBB.
    bool (*readShown)(void* native, const Geometry& geometry, uint32_t* out);
    const char* (*presentation)(void* native);  // how frames reach the screen, for logs and tests
    void (*setCursorVisible)(void* native, bool visible);
    void (*sleep)(void* native, uint32_t milliseconds);  // native may be null (before Open)
    int64_t (*steadyTime)(void* native);        // nanoseconds on a clock that never runs backwards; native may be null
    void (*sleepUntil)(void* native, int64_t steadyNs);  // until that steadyTime, at once if past; native may be null
    // The window's icon: side × side opaque 0x00RRGGBB pixels, copied. Null in a table that
    // shows no icon.
    void (*setIcon)(void* native, const uint32_t* pixels, int32_t side);
    // A message box titled "vorn" with text, shown until the user closes it; null in a table
    // that has none. Needs no open window.
    void (*showMessage)(const char* text);
};

const Backend* PlatformBackend();  // the real window of this platform
const Backend* VirtualBackend();   // no window; its clock (quarn/virtual_clock.h) moves only in the sleeps

}  // namespace Quarn
