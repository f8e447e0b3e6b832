// The frame timer: seconds between readings of the window clock (quarn/quarn.h), the dt of
// every frame.
//
//   Timer_Reset();                      // before the first frame
//   float dt = Timer_GetDelta();        // at the top of each frame
#pragma once

void Timer_Reset();                           // the last reading becomes the window clock now
float Timer_GetDelta();                       // window clock now minus the last reading; the reading moves on
