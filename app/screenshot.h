// Screenshots: a palettised frame with its palette, handed over by the caller (F12: the frame as
// last shown), as vorn-NNNN.png (an 8-bit indexed PNG, 320 × 200) in the working folder, under
// the next free number 0000 … 9999; where the working folder takes no file, in the pictures
// folder ($XDG_PICTURES_DIR, or the one user-dirs.dirs names), else in $HOME.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes frame (320 × 200 indices) with packedPalette (256 × 0x00RRGGBB) and prints where;
// false plus a message when no number is free or the file cannot be written. name receives
// the path written (nameSize bytes at most; may be null): the bare name in the working folder.
bool Screenshot_Write(const uint8_t* frame, const uint32_t* packedPalette, char* name = nullptr,
                      size_t nameSize = 0);
