// The key check: the frame loop asks for keys by their application code, and the answer comes
// from the window layer's key snapshot (quarn/quarn.h). Application codes are PC keyboard scan
// codes (set 1), named below: the 16 keys of the key table, each standing for one Quarn::Key. The
// window's typed input is another numbering (virtual-key codes, Quarn::VirtualKey).
//
//   if (Key_HasGoneDown(APPKEY_ESCAPE)) ...   // Escape went down since the window's latest update
//   if (Key_TakePress(APPKEY_ESCAPE)) break;  // Escape went down since the last ask (the frame loop's check)
#pragma once
#include <cstdint>

enum AppKey : uint8_t {
    APPKEY_ESCAPE = 1, APPKEY_BACKSPACE = 14, APPKEY_ENTER = 28, APPKEY_A = 30,
    APPKEY_TILDE = 41, APPKEY_LSHIFT = 42, APPKEY_SPACE = 57, APPKEY_F1 = 59,
    APPKEY_F2 = 60, APPKEY_F3 = 61, APPKEY_UP = 72, APPKEY_MINUS = 74,
    APPKEY_LEFT = 75, APPKEY_RIGHT = 77, APPKEY_PLUS = 78, APPKEY_DOWN = 80,
};

bool Key_TakePress(uint8_t code);             // the key went down since the last ask (a latched press); clears it

// For tests: no other module of the program calls these.
bool Key_HasGoneDown(uint8_t code);           // an application code (AppKey); false if not in the table
