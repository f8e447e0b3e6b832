// Reload on save: with a data folder ("-data DIR"), a file saved there is taken into the running
// demo. A few times a second of the window clock the frame loop asks; the main thread then stats
// the folder's files of the archive's names (no watcher thread), one stat each (the folder's
// listing is made again only when the folder changes). A changed or new file, or one removed (the
// archive's stands in again), is read again once it stands still (the same size, time and file
// at two looks in a row), so a file half written is never taken; a save in place at the same
// size is a change like any other:
//   - the start-up script: its tracks and cues are replaced by the file's, its other lines run
//     again but for "wait", "waitframe" and "demo_start", and the cues are rebuilt at the
//     current position (a moved effect start chooses the effect again there);
//   - the module: Music_Reload, on from the same order and row;
//   - a picture (".dil"): checked first, then a running fade stops (it steps a palette the
//     effects free) and every effect loads its data again.
// A file that does not load leaves the running data as it was and says why.
#pragma once
#include <cstdint>

enum { RELOAD_CHECKS_PER_SECOND = 4 };

void Reload_Init();                            // notes the folder's files as they are now; nothing without a folder
void Reload_Shutdown();
void Reload_Update(float now);                 // each frame, now = the window clock in seconds; a check when due

// For tests: no other module of the program calls these.
int32_t Reload_Count();                        // files taken in since Reload_Init
