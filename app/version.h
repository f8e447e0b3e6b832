// The version of this build, set once in the build's project(VERSION), and the commit its
// sources were at when it was built ("unknown" for sources outside git; "+changes" after the
// commit when they differed from it).
#pragma once

void Version_Print(const char* program);     // "PROGRAM 0.1.0 (commit 3f2a9c1b0d4e)" on standard output
