// SDL keys to the Windows virtual-key codes of the window layer (the SDL back-end's key table).
#pragma once
#include <cstdint>

namespace Quarn {
int32_t TranslateSdlKey(int32_t sdlKeycode, int32_t sdlScancode);  // SDL key to virtual-key code, -1 if none
}
