// The console on standard input ("-console"): lines read from stdin run as console lines, for
// tuning a headless run or one over ssh. A reader thread waits on stdin and queues whole lines;
// the frame loop drains the queue once a frame into the command buffer, so it never blocks.
//
// Nothing read is lost: when the queue or the command buffer is full, the lines wait (and the
// reader with them) until later frames take them, in order. A line ends at LF or CR (a run of
// them is one break). A line longer than STDIN_LINE_MAX bytes is refused whole, with one
// message naming its number; no piece of it runs. Control characters in a line become "\xHH",
// so a line printed back (an unknown command, "echo") cannot steer the terminal.
//
//   Stdin_SetInStep(true); // a capture: a file's lines are taken as if all were read at once
//   Stdin_Start(stdin);   // once, before the frame loop
//   Stdin_Poll();         // every frame: queued lines to CmdBuf_AppendLine
//   Stdin_Stop();         // at the end
#pragma once
#include <cstdint>
#include <cstdio>

enum { STDIN_LINE_MAX = 1023 };                // the longest line taken, in bytes, its break not counted

bool Stdin_Start(FILE* input);                 // starts the reader on input (stdin; a pipe in tests)
int32_t Stdin_Poll();                          // moves the lines read so far to the command buffer, as many as
                                               // fit; their count (the rest wait); reports refused lines
void Stdin_Stop();                             // stops taking lines; joins the reader unless it waits in a read,
                                               // which is left to the exit
// On (a capture's virtual clock): when the input is a plain file, each poll first waits until the
// reader has ended or filled the queue, so the lines a frame takes never depend on how the
// reader's thread was scheduled. A terminal or a pipe is never waited for. Before Stdin_Start;
// Stdin_Stop turns it off.
void Stdin_SetInStep(bool inStep);

// For tests: no other module of the program calls these.
bool Stdin_Ended();                            // the input has ended (end of file) and every line was polled
