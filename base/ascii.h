// Names that ignore case: cvar, effect and archive file names, and the command registry's order.
// Only the ASCII letters A–Z are folded to a–z; every other byte compares as it is.
#pragma once
#include <cstddef>

int Ascii_CompareFolded(const char* a, const char* b);  // <0, 0, >0 by folded bytes as unsigned values
bool Ascii_EqualFolded(const char* a, const char* b);   // the whole texts match, folded
bool Ascii_StartsFolded(const char* text, const char* prefix, size_t length);  // the first length bytes of
                                                                              // prefix begin text, folded
bool Ascii_EndsFolded(const char* text, const char* suffix);  // text ends in suffix, folded
// TEXT made safe to print on a terminal, into out (cut to fit outSize, never inside an escape):
// control characters, DEL, and every byte of 0x80 and above that is not part of a well-formed
// UTF-8 character of U+00A0 or above become "\xHH" (C1 controls such as 0x9B would steer the
// terminal); '\n', '\t' and '\\' become "\n", "\t", "\\". Returns the length written.
size_t Ascii_EscapeForTerminal(const char* text, char* out, size_t outSize);
