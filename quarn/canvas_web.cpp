// The page's canvas: see canvas_web.h. The frame is handed to the canvas straight from the
// program's memory (an ImageData over it): no copy in JavaScript.
#include "quarn/canvas_web.h"

#include <emscripten.h>

#include "base/mem.h"
#include "quarn/quarn.h"

namespace {
struct CanvasState {
    uint32_t* pixels;    // width × height in the canvas's byte order
    int32_t width, height;
    bool shownOnce;
    volatile uint8_t changed[2];  // [0] set by Show, cleared by the paint that puts the frame; [1] a paint is asked for
};
CanvasState s_canvas;

// The paint: one animation frame of the browser is asked for when a changed frame waits and
// none is asked for yet, so a standing picture (paused) costs no wake-ups at all.
EM_JS(void, StartPaint, (uint32_t pixels, int32_t width, int32_t height, uint32_t changed), {
    var canvas = Module['canvas'];
    var context = canvas.getContext('2d');
    var paint = { running: true };
    Module['vornPaint'] = paint;
    paint.step = function() {
        HEAPU8[changed + 1] = 0;
        if (!paint.running || !HEAPU8[changed]) return;
        HEAPU8[changed] = 0;
        // The memory's buffer changes when it grows: the view over it is made anew then.
        if (paint.buffer !== HEAPU8.buffer) {
            paint.buffer = HEAPU8.buffer;
            paint.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
        }
        context.putImageData(paint.image, 0, 0);
    };
});

EM_JS(void, RequestPaint, (), {
    requestAnimationFrame(Module['vornPaint'].step);
});

EM_JS(void, StopPaint, (), {
    if (Module['vornPaint']) Module['vornPaint'].running = false;
});
}  // namespace

bool CanvasWeb_Open(int32_t width, int32_t height) {
    CanvasWeb_Close();
    s_canvas.pixels = static_cast<uint32_t*>(Mem_Alloc(size_t(width) * size_t(height) * 4));
    if (!s_canvas.pixels) return false;
    for (int32_t i = 0; i < width * height; ++i) s_canvas.pixels[i] = 0;
    s_canvas.width = width;
    s_canvas.height = height;
    s_canvas.changed[0] = s_canvas.changed[1] = 0;
    s_canvas.shownOnce = false;
    StartPaint(uint32_t(reinterpret_cast<uintptr_t>(s_canvas.pixels)), width, height,
               uint32_t(reinterpret_cast<uintptr_t>(s_canvas.changed)));
    return true;
}

void CanvasWeb_Show(const uint32_t* pixels) {
    if (!s_canvas.pixels) return;
    // The first frame is put even when it is black: the canvas may hold the page's own.
    if (Quarn::CopyToCanvas(pixels, s_canvas.pixels, s_canvas.width * s_canvas.height) || !s_canvas.shownOnce) {
        s_canvas.changed[0] = 1;
        if (!s_canvas.changed[1]) {
            s_canvas.changed[1] = 1;
            RequestPaint();
        }
    }
    s_canvas.shownOnce = true;
}

bool CanvasWeb_ReadShown(uint32_t* out) {
    if (!s_canvas.pixels || !s_canvas.shownOnce) return false;
    for (int32_t i = 0; i < s_canvas.width * s_canvas.height; ++i) {
        const uint32_t c = s_canvas.pixels[i];
        out[i] = (c & 0x0000FF00u) | (c >> 16 & 0xFFu) | (c & 0xFFu) << 16;
    }
    return true;
}

void CanvasWeb_Close() {
    if (!s_canvas.pixels) return;
    StopPaint();
    Mem_Free(s_canvas.pixels);
    s_canvas = CanvasState();
}
