// GNU Rocket's editor drives vorn live: vorn is the editor's client over TCP ("-rocket").
//
// The editor shows a grid of named tracks and rows. On connecting vorn greets it, asks for one
// track per cvar it was given (the app gives those the effects register), named effect:cvar
// (muck:minRadius; a track's index is the order of the asks) and from then on the editor's keys are those cvars' tracks
// (sequencer/tracks.h): a track's keys held here give way at the editor's first key of it, so an
// editor without them takes nothing away. The editor's row r is the r-th row of the song in play order. Its cursor
// seeks the music, its pause pauses the demo, its save runs "track_write"; vorn tells it the row
// heard as the music plays.
//
// Each message is one command byte and big-endian fields: from the editor SET_KEY (track, row,
// the value's IEEE-754 bits, an interpolation byte), DELETE_KEY (track, row), SET_ROW (row),
// PAUSE (a byte), SAVE_TRACKS; to it GET_TRACK (name length, name) and SET_ROW (row).
//
// Nothing here blocks the frame: the connection is begun and polled once a frame, and a frame
// gives the editor's messages at most about 2 ms (a flood of keys lands over frames). With no editor
// there, or one that goes away, one line says so, the demo plays on with the keys it has, and a
// connection is tried again every second. A peer that breaks the protocol is told apart in one
// line and dropped. Buffers are fixed: nothing is allocated per frame. Main thread only.
//
//   Rocket_Start("127.0.0.1", ROCKET_DEFAULT_PORT, cvars, count, nullptr);   the effects' cvars
//   each frame: Rocket_Update(Display_GetTime());
//   Rocket_Stop();                                              at shutdown
#pragma once
#include <cstddef>
#include <cstdint>

enum { ROCKET_DEFAULT_PORT = 1338, ROCKET_TRACKS = 256, ROCKET_NAME = 96 };
enum RocketCommand {
    ROCKET_SET_KEY = 0,
    ROCKET_DELETE_KEY = 1,
    ROCKET_GET_TRACK = 2,
    ROCKET_SET_ROW = 3,
    ROCKET_PAUSE = 4,
    ROCKET_SAVE_TRACKS = 5,
};

// One message from the editor; the fields its command has.
struct RocketMessage {
    uint8_t command;
    uint32_t track;
    uint32_t row;
    float value;
    uint8_t interpolation;                     // TRACK_STEP … TRACK_RAMP
    uint8_t flag;                              // PAUSE: nonzero pauses
};

// The editor's message at the start of data: its length, 0 when it has not all come yet, or -1
// with a reason when no editor sends it (an unknown command, an interpolation or value out of
// range). Track indices are the caller's to check.
int32_t Rocket_ParseMessage(const uint8_t* data, uint32_t size, RocketMessage* out, char* error, uint32_t errorSize);
uint32_t Rocket_WriteGetTrack(uint8_t* out, uint32_t capacity, const char* name);  // bytes, 0 if it does not fit
uint32_t Rocket_WriteSetRow(uint8_t out[5], uint32_t row);  // 5

// Rows: the editor's row of a music position, counted through the orders' lengths; and back
// (false for a row past the song's end).
uint32_t Rocket_RowOf(uint32_t position);
bool Rocket_PositionOf(uint32_t row, uint32_t* position);
// Names: "muck_minRadius" is the track "muck:minRadius" (the part before the first '_' is the tab
// the editor shows it in; a name without both parts stays as it is); false when it does not fit.
bool Rocket_TrackName(const char* cvarName, char* out, size_t size);
bool Rocket_CvarName(const char* trackName, char* out, size_t size);  // the first ':' becomes '_'

// "HOST", "HOST:PORT", ":PORT", "[IPv6]:PORT"; an empty text is the default. False when the port
// is not 1 … 65535 or the host is empty or too long.
bool Rocket_ParseAddress(const char* text, char* host, size_t hostSize, uint16_t* port);

// What the editor's cursor, pause and save do: the timeline's seek and pause and "track_write",
// unless a test gives its own.
struct RocketHooks {
    bool (*seek)(uint16_t order, uint16_t row);
    void (*pause)(bool paused);
    void (*save)();
};
// The client for the editor at HOST:PORT, asking it for the tracks of these cvars (in this order; at
// most ROCKET_TRACKS, names under ROCKET_NAME bytes). Resolves the host (may wait: not per frame);
// false plus a message. The first try is at the next update.
struct Cvar;
bool Rocket_Start(const char* host, uint16_t port, Cvar* const* cvars, int32_t count, const RocketHooks* hooks);
struct SocketBackend;
void Rocket_SetBackend(const SocketBackend* net);  // before Rocket_Start: the sockets to use (a test's); null:
                                               // the system's (base/socket.h)
void Rocket_Update(double now);                // seconds on any steady clock: connects, reads, tells the row
void Rocket_Stop();                            // the connection closed; no client
void Rocket_SetFrameBudget(uint64_t ns);       // the time an update gives the editor's messages, checked every
                                               // 8 of them (2 ms from Rocket_Start; 0: 7 an update); the rest
                                               // wait for the next
bool Rocket_IsConnected();                     // greeted, the tracks asked for
int32_t Rocket_TrackCount();                   // tracks asked for on this connection
