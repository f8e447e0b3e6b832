// SDL keys to the Windows virtual-key codes that the key map and m_keyDown are indexed by.
#include <SDL.h>

#include "quarn/sdl_keys.h"

namespace {
struct KeyPair {
    int32_t sdl;
    int32_t virtualKey;
};

// Modifiers come from their scancodes, which keep left and right apart (VK_LSHIFT, VK_RSHIFT, ...);
// the generic VK_SHIFT, VK_CONTROL and VK_MENU are never produced.
const KeyPair kScancodes[] = {
    {SDL_SCANCODE_LSHIFT, 0xA0}, {SDL_SCANCODE_RSHIFT, 0xA1}, {SDL_SCANCODE_LCTRL, 0xA2},
    {SDL_SCANCODE_RCTRL, 0xA3},  {SDL_SCANCODE_LALT, 0xA4},   {SDL_SCANCODE_RALT, 0xA5},
    {SDL_SCANCODE_LGUI, 0x5B},   {SDL_SCANCODE_RGUI, 0x5C},
};

const KeyPair kKeycodes[] = {
    {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},        {SDLK_RETURN, 0x0D},     {SDLK_KP_ENTER, 0x0D},
    {SDLK_PAUSE, 0x13},     {SDLK_CAPSLOCK, 0x14},   {SDLK_ESCAPE, 0x1B},     {SDLK_SPACE, 0x20},
    {SDLK_PAGEUP, 0x21},    {SDLK_PAGEDOWN, 0x22},   {SDLK_END, 0x23},        {SDLK_HOME, 0x24},
    {SDLK_LEFT, 0x25},      {SDLK_UP, 0x26},         {SDLK_RIGHT, 0x27},      {SDLK_DOWN, 0x28},
    {SDLK_PRINTSCREEN, 0x2C}, {SDLK_INSERT, 0x2D},   {SDLK_DELETE, 0x2E},     {SDLK_APPLICATION, 0x5D},
    {SDLK_KP_0, 0x60},      {SDLK_KP_1, 0x61},       {SDLK_KP_2, 0x62},       {SDLK_KP_3, 0x63},
    {SDLK_KP_4, 0x64},      {SDLK_KP_5, 0x65},       {SDLK_KP_6, 0x66},       {SDLK_KP_7, 0x67},
    {SDLK_KP_8, 0x68},      {SDLK_KP_9, 0x69},       {SDLK_KP_MULTIPLY, 0x6A}, {SDLK_KP_PLUS, 0x6B},
    {SDLK_KP_MINUS, 0x6D},  {SDLK_KP_PERIOD, 0x6E},  {SDLK_KP_DIVIDE, 0x6F},  {SDLK_NUMLOCKCLEAR, 0x90},
    {SDLK_SCROLLLOCK, 0x91}, {SDLK_SEMICOLON, 0xBA}, {SDLK_EQUALS, 0xBB},     {SDLK_PLUS, 0xBB},
    {SDLK_COMMA, 0xBC},     {SDLK_MINUS, 0xBD},      {SDLK_PERIOD, 0xBE},     {SDLK_SLASH, 0xBF},
    {SDLK_BACKQUOTE, 0xC0}, {SDLK_LEFTBRACKET, 0xDB}, {SDLK_BACKSLASH, 0xDC}, {SDLK_RIGHTBRACKET, 0xDD},
    {SDLK_QUOTE, 0xDE},
};

// Punctuation keys whose keycode the layout turned into something else (a letter with an accent,
// say) still answer by their position on a US keyboard, as the Windows OEM codes do.
const KeyPair kPunctuationScancodes[] = {
    {SDL_SCANCODE_GRAVE, 0xC0},     {SDL_SCANCODE_MINUS, 0xBD},        {SDL_SCANCODE_EQUALS, 0xBB},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_BACKSLASH, 0xDC},
    {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_APOSTROPHE, 0xDE},   {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_PERIOD, 0xBE},    {SDL_SCANCODE_SLASH, 0xBF},        {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
};

template <size_t N>
int32_t Find(const KeyPair (&table)[N], int32_t sdl) {
    for (const KeyPair& pair : table)
        if (pair.sdl == sdl) return pair.virtualKey;
    return -1;
}
}  // namespace

namespace Quarn {

int32_t TranslateSdlKey(int32_t sdlKeycode, int32_t sdlScancode) {
    int32_t code = Find(kScancodes, sdlScancode);
    if (code >= 0) return code;
    if (sdlKeycode >= SDLK_a && sdlKeycode <= SDLK_z) return 0x41 + (sdlKeycode - SDLK_a);
    if (sdlKeycode >= SDLK_0 && sdlKeycode <= SDLK_9) return 0x30 + (sdlKeycode - SDLK_0);
    if (sdlKeycode >= SDLK_F1 && sdlKeycode <= SDLK_F12) return 0x70 + (sdlKeycode - SDLK_F1);
    if (sdlKeycode >= SDLK_F13 && sdlKeycode <= SDLK_F24) return 0x7C + (sdlKeycode - SDLK_F13);
    code = Find(kKeycodes, sdlKeycode);
    if (code >= 0) return code;
    return Find(kPunctuationScancodes, sdlScancode);
}

}  // namespace Quarn
