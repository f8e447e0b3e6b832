// What the web page asks the program (data/web/shell.html).
#include <emscripten.h>

#include "base/stop.h"
#include "console/console.h"
#include "sequencer/timeline.h"

extern "C" EMSCRIPTEN_KEEPALIVE int vorn_ConsoleIsOpen() { return Console_IsOpen() ? 1 : 0; }

// The page's touch controls: pause (F1) and the end (Escape with the console closed).
extern "C" EMSCRIPTEN_KEEPALIVE void vorn_TogglePause() { Timeline_TogglePause(); }
extern "C" EMSCRIPTEN_KEEPALIVE void vorn_End() { Stop_Request(); }
extern "C" EMSCRIPTEN_KEEPALIVE int vorn_IsPaused() { return Timeline_IsPaused() ? 1 : 0; }
