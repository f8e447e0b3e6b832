// The steady clock, one for the whole program: the window's frame timing and the sound outputs'
// play times are read from it, so that the two can be compared.
#pragma once
#include <cstdint>

uint64_t SteadyClock_Ns();                 // nanoseconds from a fixed point in the past; never goes back
void SteadyClock_SleepUntil(uint64_t ns);  // sleeps until SteadyClock_Ns() reaches ns; returns at once if it has
