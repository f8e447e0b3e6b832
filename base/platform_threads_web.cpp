// Threads in the web build: one thread (a tab without shared memory starts none); and the page
// that waits for the viewer's click.
#include <emscripten.h>

#include "base/platform.h"

bool Platform_HasThreads() { return false; }

// The page sets Module.vornWaitForViewer until the viewer's click lets it play sound; node and
// a page that does not ask never wait.
bool Platform_ViewerReady() {
    return EM_ASM_INT({ return (typeof Module === 'undefined' || !Module['vornWaitForViewer']) ? 1 : 0; }) != 0;
}
