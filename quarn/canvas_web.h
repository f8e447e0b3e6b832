// The page's canvas (the web build): a shown frame is kept in the canvas's own byte order, and
// the browser's paint (requestAnimationFrame) puts it to the canvas, once, when it changed since
// the last put. So the page draws at most once per paint whatever the program presents (a fade
// presents twice a pass), draws nothing while the picture stands still (paused), and nothing at
// all while the tab is hidden (the browser then runs no paints).
//
//   CanvasWeb_Open(320, 200);       // after SDL has made the canvas 320 × 200
//   CanvasWeb_Show(pixels);         // every present
//   CanvasWeb_Close();
#pragma once
#include <cstdint>

bool CanvasWeb_Open(int32_t width, int32_t height);  // the buffer and the paint; false without memory
void CanvasWeb_Show(const uint32_t* pixels);         // width × height of 0x00RRGGBB; the next paint puts them if changed
bool CanvasWeb_ReadShown(uint32_t* out);             // the frame last shown, as 0x00RRGGBB; false before one
void CanvasWeb_Close();                              // the paint stops; the buffer is released
