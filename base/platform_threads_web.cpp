// Threads in the web build: one thread (a tab without shared memory starts none); the page
// that waits for the viewer's click, and hands files to the viewer.
#include <emscripten.h>

#include "base/platform.h"

bool Platform_HasThreads() { return false; }

// The page sets Module.vornWaitForViewer until the viewer's click lets it play sound; node and
// a page that does not ask never wait.
bool Platform_ViewerReady() {
    return EM_ASM_INT({ return (typeof Module === 'undefined' || !Module['vornWaitForViewer']) ? 1 : 0; }) != 0;
}

// A page's files live in its memory: a link to the file's bytes, clicked, downloads it under
// its base name. Node (vorn-node.js) writes the machine's own files and has no page.
bool Platform_OfferDownload(const char* path) {
    return EM_ASM_INT({
        if (typeof document === 'undefined' || typeof FS === 'undefined') return 0;
        try {
            var path = UTF8ToString($0);
            var blob = new Blob([FS.readFile(path)], { type: 'image/png' });
            var link = document.createElement('a');
            link.href = URL.createObjectURL(blob);
            link.download = path.split('/').pop();
            document.body.appendChild(link);
            link.click();
            link.remove();
            setTimeout(function() { URL.revokeObjectURL(link.href); }, 60000);
            return 1;
        } catch (e) {
            return 0;
        }
    }, path) != 0;
}

bool Platform_PageAddress(char* out, unsigned size) {
    if (size == 0) return false;
    return EM_ASM_INT({
        if (typeof location === 'undefined' || typeof document === 'undefined') return 0;
        var address = location.href.split('#')[0].split('?')[0];
        if (lengthBytesUTF8(address) + 1 > $1) return 0;
        stringToUTF8(address, $0, $1);
        return 1;
    }, out, size) != 0;
}
