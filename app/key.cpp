// The key check: the application key table and its lookup in the window's key snapshot.
#include "app/key.h"

#include "quarn/quarn.h"

namespace {
// Application key codes (scan-code numbering) and the window keys they stand for.
const struct {
    uint8_t code;
    Quarn::Key key;
} kKeyTable[16] = {
    {1, Quarn::KEY_ESCAPE}, {57, Quarn::KEY_SPACE}, {59, Quarn::KEY_F1},     {60, Quarn::KEY_F2},
    {61, Quarn::KEY_F3},    {72, Quarn::KEY_UP},    {80, Quarn::KEY_DOWN},   {75, Quarn::KEY_LEFT},
    {77, Quarn::KEY_RIGHT}, {78, Quarn::KEY_PLUS},  {74, Quarn::KEY_MINUS},  {42, Quarn::KEY_LSHIFT},
    {30, Quarn::KEY_A},     {41, Quarn::KEY_TILDE}, {28, Quarn::KEY_ENTER},  {14, Quarn::KEY_BACKSPACE},
};
}  // namespace

bool Key_HasGoneDown(uint8_t code) {
    for (const auto& entry : kKeyTable)
        if (entry.code == code) return Display_HasKeyGoneDown(entry.key);
    return false;
}

bool Key_TakePress(uint8_t code) {
    for (const auto& entry : kKeyTable)
        if (entry.code == code) return Display_TakeKeyPress(entry.key);
    return false;
}
