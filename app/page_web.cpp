// What the web page asks the program (data/web/shell.html).
#include <emscripten.h>

#include "console/console.h"

extern "C" EMSCRIPTEN_KEEPALIVE int vorn_ConsoleIsOpen() { return Console_IsOpen() ? 1 : 0; }
