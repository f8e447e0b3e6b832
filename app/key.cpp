// The key check: the application key table and its lookup in the window's key snapshot.
#include "app/key.h"

#include "quarn/quarn.h"

namespace {
// Application codes and the window keys they stand for, searched in this order.
const struct {
    uint8_t code;
    Quarn::Key key;
} kKeyTable[16] = {
    {APPKEY_ESCAPE, Quarn::KEY_ESCAPE}, {APPKEY_SPACE, Quarn::KEY_SPACE},   {APPKEY_F1, Quarn::KEY_F1},
    {APPKEY_F2, Quarn::KEY_F2},         {APPKEY_F3, Quarn::KEY_F3},         {APPKEY_UP, Quarn::KEY_UP},
    {APPKEY_DOWN, Quarn::KEY_DOWN},     {APPKEY_LEFT, Quarn::KEY_LEFT},     {APPKEY_RIGHT, Quarn::KEY_RIGHT},
    {APPKEY_PLUS, Quarn::KEY_PLUS},     {APPKEY_MINUS, Quarn::KEY_MINUS},   {APPKEY_LSHIFT, Quarn::KEY_LSHIFT},
    {APPKEY_A, Quarn::KEY_A},           {APPKEY_TILDE, Quarn::KEY_TILDE},   {APPKEY_ENTER, Quarn::KEY_ENTER},
    {APPKEY_BACKSPACE, Quarn::KEY_BACKSPACE},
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
