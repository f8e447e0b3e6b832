// The console on standard input ("-console"): lines read from stdin run as console lines, for
// tuning a headless run or one over ssh. A reader thread waits on stdin and queues whole lines;
// the frame loop drains the queue once a frame into the command buffer, so it never blocks.
//
//   Stdin_Start(stdin);   // once, before the frame loop
//   Stdin_Poll();         // every frame: queued lines to CmdBuf_AppendLine
//   Stdin_Stop();         // at the end
#pragma once
#include <cstdint>
#include <cstdio>

bool Stdin_Start(FILE* input);                 // starts the reader on input (stdin; a pipe in tests)
int32_t Stdin_Poll();                          // moves the complete lines read so far to the command buffer; their count
bool Stdin_Ended();                            // the input has ended (end of file) and every line was polled
void Stdin_Stop();                             // stops taking lines; joins the reader if it has ended, else leaves it to the exit
