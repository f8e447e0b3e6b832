#include "base/ascii.h"

#include <cstring>

namespace {
unsigned char Fold(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}
}  // namespace

int Ascii_CompareFolded(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char ca = Fold(*a), cb = Fold(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

bool Ascii_EqualFolded(const char* a, const char* b) { return Ascii_CompareFolded(a, b) == 0; }

bool Ascii_StartsFolded(const char* text, const char* prefix, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char ct = Fold(text[i]), cp = Fold(prefix[i]);
        if (ct != cp || ct == 0) return false;
    }
    return true;
}

bool Ascii_EndsFolded(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && Ascii_EqualFolded(text + n - m, suffix);
}
