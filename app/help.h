// What "vorn --help" prints: the options and the keys, as README.md's tables give them (the
// build makes help_text.h from it), so the two never differ.
#pragma once

bool Help_IsAsked(int argc, char** argv);     // "--help", "-help" or "-h" among argv[1 …]
bool Help_IsVersionAsked(int argc, char** argv);  // "--version" among argv[1 …]
void Help_Print();                            // usage, options and keys, wrapped to 80 columns, to standard output
