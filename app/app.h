// The program's spine: start-up, the frame loop paced by the limiter (app/limiter.h), shutdown.
//
// main is App_Main; App_Init runs every start-up step in order and stops at the first that
// fails; App_Shutdown runs every shutdown step in order.
#pragma once
#include <cstdint>

#include "capture/capture.h"

namespace Quarn {
struct Typed;
}

struct AppOptions {        // what App_Init read from the argument vector
    bool fullscreen;
    int32_t scale;         // 2 when not given
    int64_t maxFrames;     // "-frames N": stop after N frames shown (a capture: film frames written); -1 when not given
    const char* capture;   // "-capture PATH"; null when not given, "" when PATH is missing
    bool aspect;           // "-aspect": the picture at 4:3, pixels 1.2 times as tall as wide
    bool integer;          // "-integer": full screen by the largest whole factor that fits
    bool console;          // "-console": console lines from standard input too
    bool hud;                // "-hud": the line that says where the demo is (F2 toggles it)
    const char* data;      // "-data DIR": a folder in front of the archive; null when not given
    const char* rocket;    // "-rocket [HOST[:PORT]]": the sync editor's address ("" for the default); null when not given
    // A capture's own options: "-rate N", "-size WxH", "-upload", "-archive", "-from ORDER ROW",
    // "-to ORDER ROW", "-noloading", with "-scale", "-aspect" and "-frames" (film frames written).
    CaptureSettings film;
    char filmError[192];   // an option of the capture that could not be read (with its text), or ""
    char error[192];       // an option of every run ("-frames") that could not be read, or ""
};

int App_Main(int argc, char** argv);          // the whole run; the exit status: 1 when start-up (or a capture)
                                              // failed, 128 + the signal for SIGINT/SIGTERM/SIGHUP, 0 for Escape,
                                              // the end marker, the song's end, a closed window and "-frames N"
bool App_Init(int argc, char** argv);         // true when every start-up step succeeded
void App_Shutdown();                          // every shutdown step, the log closed last

// For tests: no other module of the program calls these.
AppOptions App_ParseOptions(int argc, char** argv);  // the option scan alone (no side effects)
void App_RouteTyped(const Quarn::Typed* typed, int32_t count);  // each typed item where it belongs: the tilde key
                                              // toggles the console, F12 a screenshot, F1 the pause; Escape is left
                                              // to the frame loop's key check; other keys and characters (but the
                                              // tilde key's ` and ~) go to the console
