/*
 * Compares zero-terminated texts with A–Z folded, and rewrites text for printing on a terminal.
 * The equality and suffix tests both rest on Ascii_CompareFolded; the prefix test runs its own
 * loop because a count bounds it. The escaper walks its input one character at a time and asks
 * PrintableUtf8 whether bytes of 0x80 and above may pass unchanged.
 */
#include "base/ascii.h"

#include <cstdint>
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
        // The bytes are equal here, so one zero means both texts ended; a shorter text already
        // compared as less above.
        if (ca == 0) return 0;
    }
}

bool Ascii_EqualFolded(const char* a, const char* b) { return Ascii_CompareFolded(a, b) == 0; }

bool Ascii_StartsFolded(const char* text, const char* prefix, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char ct = Fold(text[i]), cp = Fold(prefix[i]);
        // Equal zeros also stop the loop, so a length beyond both texts gives false, not a read
        // past their ends.
        if (ct != cp || ct == 0) return false;
    }
    return true;
}

bool Ascii_EndsFolded(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && Ascii_EqualFolded(text + n - m, suffix);
}

namespace {
// The length of the well-formed UTF-8 character of U+00A0 or above at p, or 0.
size_t PrintableUtf8(const unsigned char* p) {
    size_t length = 0;
    uint32_t code = 0, least = 0;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2, code = p[0] & 0x1F, least = 0xA0;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3, code = p[0] & 0x0F, least = 0x800;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4, code = p[0] & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;  // also the terminating zero
        code = code << 6 | (p[i] & 0x3F);
    }
    // The least value refuses overlong forms and C1 controls: C2 9B decodes to 0x9B, below 0xA0.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}
}  // namespace

size_t Ascii_EscapeForTerminal(const char* text, char* out, size_t outSize) {
    if (outSize == 0) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    size_t used = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        char piece[5];
        size_t length = 0, taken = 1;
        if (*p == '\n' || *p == '\t' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = *p == '\n' ? 'n' : *p == '\t' ? 't' : '\\';
            length = 2;
        } else if (*p >= 0x20 && *p < 0x7F) {
            piece[0] = char(*p);
            length = 1;
        } else if (*p >= 0x80 && (taken = PrintableUtf8(p)) != 0) {
            std::memcpy(piece, p, taken);
            length = taken;
        } else {
            // A refused sequence left 0 in taken; one byte is escaped and the scan resumes at the
            // next.
            taken = 1;
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = kHex[*p >> 4];
            piece[3] = kHex[*p & 15];
            length = 4;
        }
        // Keeps a byte for the zero: with outSize 8 and 4 used, a 4-byte escape is dropped whole.
        if (used + length >= outSize) break;
        std::memcpy(out + used, piece, length);
        used += length;
        p += taken;
    }
    out[used] = 0;
    return used;
}
