// The sync editor's client: its messages, the rows and names it shares with vorn, the connection.
#include "sequencer/rocket.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "base/socket.h"
#include "base/steady_clock.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"
#include "sequencer/timeline.h"
#include "sequencer/tracks.h"

namespace {

// Both greetings go over the wire without their terminating zero, which is why each use takes
// sizeof minus 1: 19 bytes out, 12 bytes back.
const char kClientGreeting[] = "hello, synctracker!";
const char kEditorGreeting[] = "hello, demo!";
const uint32_t kEditorGreetingLength = sizeof kEditorGreeting - 1;
const double kRetrySeconds = 1.0;
const double kAnswerSeconds = 5.0;         // to connect, and then to be greeted
const int32_t kReadsPerFrame = 16;         // at most this many receives a frame, so a flood cannot hold it
const uint64_t kBudgetNs = 2000000;        // nor the keys it sends: the rest waits for the next frame

// The order matters: Receive and Rocket_Update compare with PHASE_GREETING to mean "a socket that
// can carry data". PHASE_OFF is 0, so a zeroed RocketState is off.
enum Phase { PHASE_OFF, PHASE_WAITING, PHASE_CONNECTING, PHASE_GREETING, PHASE_CONNECTED };

struct RocketState {
    const SocketBackend* net;
    RocketHooks hooks;
    SocketAddress addresses[4];            // the host's, tried in turn
    uint32_t addressCount;
    uint32_t nextAddress;
    char where[300];                       // HOST:PORT, for the messages
    int32_t phase;
    intptr_t socket;
    double now;
    double nextTry;                        // PHASE_WAITING: when to connect again
    double deadline;                       // PHASE_CONNECTING, PHASE_GREETING: when to give up
    // Bytes received but not yet taken. A message cut off by the end of a receive waits at the
    // front until the rest of it comes.
    uint8_t in[4096];
    uint32_t inUsed;
    // Room for a request for every track at once, each 5 bytes and a name, with 64 over for the
    // greeting and row messages still unsent.
    uint8_t out[ROCKET_TRACKS * (5 + ROCKET_NAME) + 64];
    uint32_t outUsed;
    char cvarNames[ROCKET_TRACKS][ROCKET_NAME];  // by the editor's track index
    bool keyed[ROCKET_TRACKS];             // the editor has keyed the track on this connection
    int32_t trackCount;                    // the cvars asked for, as given to Rocket_Start
    uint32_t rowSent;
    bool anyRowSent;
    uint32_t pastTheEnd;                   // keys of this frame's messages the song has no row for
    bool cursorPastTheEnd;                 // the editor's cursor is on no row of the song
    uint64_t budgetNs;                     // a frame's time for the editor's messages
    char lastReport[400];                  // a report is not repeated while nothing changes
};
RocketState s_rocket;
const SocketBackend* s_backend;            // null: the system's

// Numbers travel with the highest byte first, whatever the machine's own order: 00 00 01 02 is
// 258.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Returns -1 so that the parser can hand the failure straight on. The format must take exactly one
// unsigned value; a null or empty error buffer drops the text.
int32_t Malformed(char* error, uint32_t errorSize, const char* format, unsigned value) {
    if (error && errorSize) std::snprintf(error, errorSize, format, value);
    return -1;
}

}  // namespace

// Reads one message from the front of data. Returns its length in bytes, 0 when more bytes are
// needed, or -1 with a reason in error. Fields the command does not carry stay zero.
int32_t Rocket_ParseMessage(const uint8_t* data, uint32_t size, RocketMessage* out, char* error, uint32_t errorSize) {
    if (size == 0) return 0;
    *out = RocketMessage{};
    out->command = data[0];
    uint32_t length = 0;
    // The lengths count the command byte: a key is 1 + 4 (track) + 4 (row) + 4 (value) + 1
    // (interpolation) = 14. An unknown command has no known length, so the stream cannot be picked
    // up again after it and the parse fails.
    switch (data[0]) {
    case ROCKET_SET_KEY: length = 14; break;
    case ROCKET_DELETE_KEY: length = 9; break;
    case ROCKET_SET_ROW: length = 5; break;
    case ROCKET_PAUSE: length = 2; break;
    case ROCKET_SAVE_TRACKS: length = 1; break;
    default: return Malformed(error, errorSize, "a command (%u) the editor never sends", data[0]);
    }
    // Nothing is consumed here; the caller offers the same bytes again once more have arrived.
    if (size < length) return 0;
    if (data[0] == ROCKET_SET_KEY || data[0] == ROCKET_DELETE_KEY) {
        out->track = ReadU32(data + 1);
        out->row = ReadU32(data + 5);
    } else if (data[0] == ROCKET_SET_ROW) {
        out->row = ReadU32(data + 1);
    } else if (data[0] == ROCKET_PAUSE) {
        out->flag = data[1];
    }
    if (data[0] == ROCKET_SET_KEY) {
        const uint32_t bits = ReadU32(data + 9);
        // The value comes as the bits of a float, so they are copied, not converted: 3F800000 is
        // 1.0.
        std::memcpy(&out->value, &bits, sizeof bits);
        out->interpolation = data[13];
        if (out->interpolation >= TRACK_INTERPOLATIONS)
            return Malformed(error, errorSize, "a key with no such interpolation (%u)", out->interpolation);
        // An infinity or a NaN would otherwise be stored as a key and reach whatever the track
        // drives.
        if (!std::isfinite(out->value)) return Malformed(error, errorSize, "a key whose value is no number (bits %08x)", bits);
    }
    return int32_t(length);
}

// The message is the command, the name's length in 4 bytes, then the name without its terminator:
// a 3-letter name makes 8 bytes. Returns 0, with nothing written, when it does not fit.
uint32_t Rocket_WriteGetTrack(uint8_t* out, uint32_t capacity, const char* name) {
    const size_t length = std::strlen(name);
    if (length > capacity || 5 + length > capacity) return 0;
    out[0] = ROCKET_GET_TRACK;
    WriteU32(out + 1, uint32_t(length));
    std::memcpy(out + 5, name, length);
    return uint32_t(5 + length);
}

uint32_t Rocket_WriteSetRow(uint8_t out[5], uint32_t row) {
    out[0] = ROCKET_SET_ROW;
    WriteU32(out + 1, row);
    return 5;
}

// The editor counts rows through the whole song, the clock within an order. With orders of 64 rows
// each, order 2 row 5 is 64 + 64 + 5 = 133. Rocket_PositionOf is the way back.
uint32_t Rocket_RowOf(uint32_t position) {
    uint32_t row = Clock_Row(position);
    for (uint32_t order = 0; order < Clock_Order(position); ++order) row += uint32_t(Clock_OrderRows(uint16_t(order)));
    return row;
}

bool Rocket_PositionOf(uint32_t row, uint32_t* position) {
    // Only the song's own rows: a module has at most a few hundred orders, so a hostile row
    // costs no more than a real one.
    if (row >= Clock_SongRows()) return false;
    // Takes whole orders off until the rest lies inside one: 133 with 64-row orders leaves 69,
    // then 5, so order 2 row 5. The check against the song's rows is what makes this loop end; an
    // order of no rows is stepped over.
    uint16_t order = 0;
    while (row >= uint32_t(Clock_OrderRows(order))) row -= uint32_t(Clock_OrderRows(order++));
    *position = Clock_Pack(order, uint16_t(row));
    return true;
}

// The first underscore becomes a colon, later ones stay: "a_b_c" gives "a:b_c". A name with no
// underscore, or whose first one is at its start or its end, is copied as it is. False when the
// result is empty or was cut short.
bool Rocket_TrackName(const char* cvarName, char* out, size_t size) {
    const char* split = std::strchr(cvarName, '_');
    const int written = split && split != cvarName && split[1] != 0
                            ? std::snprintf(out, size, "%.*s:%s", int(split - cvarName), cvarName, split + 1)
                            : std::snprintf(out, size, "%s", cvarName);
    // snprintf returns the length it wanted to write, so a result of size or more means the name
    // was truncated.
    return written > 0 && size_t(written) < size;
}

// Undoes Rocket_TrackName by turning the first colon back: "a:b_c" gives "a_b_c". False, with out
// untouched, for an empty name or one that does not fit with its terminator.
bool Rocket_CvarName(const char* trackName, char* out, size_t size) {
    const size_t length = std::strlen(trackName);
    if (length == 0 || length >= size) return false;
    std::memcpy(out, trackName, length + 1);
    if (char* colon = std::strchr(out, ':')) *colon = '_';
    return true;
}

// Accepts HOST, HOST:PORT, :PORT, a bare IPv6 address, [IPv6] and [IPv6]:PORT. So "::1" is all
// host with the default port, and "[::1]:1500" has port 1500. On false, port may already have been
// written, so the outputs count only on true.
bool Rocket_ParseAddress(const char* text, char* host, size_t hostSize, uint16_t* port) {
    const char* hostStart = text;
    size_t hostLength = std::strlen(text);
    const char* portText = nullptr;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        // After the closing bracket only the end of the text or a port may follow.
        if (!close || (close[1] != 0 && close[1] != ':')) return false;
        hostStart = text + 1;
        hostLength = size_t(close - hostStart);
        if (close[1] == ':') portText = close + 2;
    } else if (const char* colon = std::strchr(text, ':')) {
        if (std::strchr(colon + 1, ':') == nullptr) {  // one colon: HOST:PORT; more: an IPv6 address alone
            hostLength = size_t(colon - text);
            portText = colon + 1;
        }
    }
    *port = ROCKET_DEFAULT_PORT;
    if (portText) {
        // Digits are read only while the value is at most 65535, so it cannot pass 655359 and
        // never overflows. A longer number stops with digits left over, which the check after the
        // loop refuses, as it does an empty port and port 0.
        uint32_t value = 0;
        const char* p = portText;
        while (*p >= '0' && *p <= '9' && value <= 65535) value = value * 10 + uint32_t(*p++ - '0');
        if (p == portText || *p != 0 || value == 0 || value > 65535) return false;
        *port = uint16_t(value);
    }
    // An empty text or ":1500" means this machine. Empty brackets do not: they fall through to the
    // length check and are refused.
    if (hostLength == 0 && text[0] != '[') {
        hostStart = "127.0.0.1";
        hostLength = 9;
    }
    if (hostLength == 0 || hostLength >= hostSize) return false;
    std::memcpy(host, hostStart, hostLength);
    host[hostLength] = 0;
    return true;
}

namespace {

// One line, unless it is the line said last: a missing editor is reported once, not every second.
void Report(const char* format, ...) VORN_PRINTF_FORMAT(1, 2);
void Report(const char* format, ...) {
    char line[sizeof s_rocket.lastReport];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Both buffers have the same size, so overlong messages are compared as truncated and the copy
    // of the whole line fits.
    if (std::strcmp(line, s_rocket.lastReport) == 0) return;
    std::memcpy(s_rocket.lastReport, line, sizeof line);
    Log_Printf("rocket: %s\n", line);
}

// The connection closed; the next try a second on.
void Drop() {
    s_rocket.net->close(s_rocket.socket);
    s_rocket.socket = SOCKET_NONE;
    // The keys received so far stay in the tracks; only the connection's state goes. The retry
    // time rests on s_rocket.now, which Rocket_Update sets before anything here can run.
    s_rocket.phase = PHASE_WAITING;
    s_rocket.nextTry = s_rocket.now + kRetrySeconds;
    // Half a message left from the old connection would be read as the start of the new one's
    // greeting.
    s_rocket.inUsed = 0;
    s_rocket.outUsed = 0;
}

// Adds a whole message or none. False means the connection has been dropped, so the caller must
// stop using it; Flush does the sending.
bool Queue(const uint8_t* data, uint32_t size) {
    if (s_rocket.outUsed + size > sizeof s_rocket.out) {
        Report("the editor at %s reads nothing of what vorn sends; disconnected", s_rocket.where);
        Drop();
        return false;
    }
    std::memcpy(s_rocket.out + s_rocket.outUsed, data, size);
    s_rocket.outUsed += size;
    return true;
}

// True as long as the connection stands, even with bytes still waiting; false only after Drop.
bool Flush() {
    while (s_rocket.outUsed > 0) {
        const int32_t sent = s_rocket.net->send(s_rocket.socket, s_rocket.out, s_rocket.outUsed);
        if (sent == 0) return true;  // the rest goes in a later frame
        if (sent < 0) {
            Report("the editor at %s went away; the demo plays on with the keys it has and connects again when "
                   "the editor is back", s_rocket.where);
            Drop();
            return false;
        }
        // A send may take only part: of 24 bytes with 10 sent, the other 14 move to the front and
        // are tried again.
        std::memmove(s_rocket.out, s_rocket.out + sent, s_rocket.outUsed - uint32_t(sent));
        s_rocket.outUsed -= uint32_t(sent);
    }
    return true;
}

// Greeted: each track is asked for. The keys held here for a track stay until the editor keys
// it, so an editor that has none of them does not take them away (nor does its save).
void BeginTracks() {
    int32_t heldKeys = 0, heldTracks = 0;
    for (int32_t i = 0; i < s_rocket.trackCount; ++i) {
        // Matched by cvar name, as the tracks' own indices are not the editor's. The counts serve
        // only the report below.
        for (int32_t t = 0; t < Tracks_TrackCount(); ++t) {
            if (std::strcmp(Tracks_TrackCvarName(t), s_rocket.cvarNames[i]) != 0) continue;
            heldKeys += Tracks_KeyCount(t);
            ++heldTracks;
        }
        // Cleared for each connection, so that a new editor's first key replaces the track once
        // more.
        s_rocket.keyed[i] = false;
        char track[ROCKET_NAME];
        Rocket_TrackName(s_rocket.cvarNames[i], track, sizeof track);
        uint8_t message[5 + ROCKET_NAME];
        // The order of these requests gives the tracks their numbers: Handle uses a key's track
        // number as an index into cvarNames. When Queue drops the connection, the phase is left at
        // PHASE_WAITING, which TakeMessages checks for.
        if (!Queue(message, Rocket_WriteGetTrack(message, sizeof message, track))) return;
    }
    s_rocket.phase = PHASE_CONNECTED;
    // Makes TellRow send the music's row to the new editor even if it is the one last sent.
    s_rocket.anyRowSent = false;
    s_rocket.lastReport[0] = 0;
    if (heldKeys > 0)
        Report("connected to the editor at %s: %d tracks; %d of them hold keys here (%d in all), kept until the "
               "editor keys that track (\"track_export NAME.rocket\" writes them for the editor to open)",
               s_rocket.where, int(s_rocket.trackCount), int(heldTracks), int(heldKeys));
    else
        Report("connected to the editor at %s: %d tracks", s_rocket.where, int(s_rocket.trackCount));
}

// False: the editor named a track never asked for; the caller drops it.
bool Handle(const RocketMessage& m) {
    // The number indexes keyed and cvarNames below, so it is checked before either is touched.
    if ((m.command == ROCKET_SET_KEY || m.command == ROCKET_DELETE_KEY) && m.track >= uint32_t(s_rocket.trackCount)) {
        Report("the peer at %s sent a key of track %u, which vorn never asked for (it asked for %d); disconnected",
               s_rocket.where, unsigned(m.track), int(s_rocket.trackCount));
        return false;
    }
    uint32_t position = 0;
    // Worked out for every command; pause and save carry no row and ignore it. When it is false,
    // position means nothing.
    const bool onTheSong = Rocket_PositionOf(m.row, &position);
    switch (m.command) {
    case ROCKET_SET_KEY:
        // A key past the end does not count as the track's first, so it cannot clear the keys held
        // here.
        if (!onTheSong) {
            ++s_rocket.pastTheEnd;
            break;
        }
        // The editor's first key of a track: from now on its keys are the track.
        if (!s_rocket.keyed[m.track]) Tracks_RemoveTrack(s_rocket.cvarNames[m.track]);
        s_rocket.keyed[m.track] = true;
        Tracks_AddKey(s_rocket.cvarNames[m.track], position, 0.0f, m.value, m.interpolation);
        break;
    case ROCKET_DELETE_KEY:
        // Until the editor has set a key of the track, its deletes are ignored, or they would
        // remove keys it was never given.
        if (onTheSong && s_rocket.keyed[m.track]) Tracks_RemoveKey(s_rocket.cvarNames[m.track], position, 0.0f);
        break;
    case ROCKET_SET_ROW:
        // The row is the editor's own now: it is not told back.
        s_rocket.rowSent = m.row;
        s_rocket.anyRowSent = true;
        // Scrolled past the song's end, the cursor seeks nothing; said once until it comes back.
        if (!onTheSong && !s_rocket.cursorPastTheEnd)
            Log_Printf("rocket: the editor's row %u lies past the song's end (%u rows); the music stays where it is\n",
                       unsigned(m.row), unsigned(Clock_SongRows()));
        s_rocket.cursorPastTheEnd = !onTheSong;
        if (onTheSong) s_rocket.hooks.seek(Clock_Order(position), Clock_Row(position));
        break;
    case ROCKET_PAUSE: s_rocket.hooks.pause(m.flag != 0); break;
    case ROCKET_SAVE_TRACKS: s_rocket.hooks.save(); break;
    }
    return true;
}

// The messages held whole in the buffer, until the frame's budget is spent. False when the
// connection was dropped or the budget ran out (the rest waits for the next frame).
bool TakeMessages(uint64_t start) {
    // Bytes taken from the front of the buffer, which is moved down once at the end, not after
    // each message. start is when this frame's receiving began, so repeated calls share one
    // budget.
    uint32_t used = 0;
    bool more = true;
    if (s_rocket.phase == PHASE_GREETING) {
        if (s_rocket.inUsed < kEditorGreetingLength) return true;
        if (std::memcmp(s_rocket.in, kEditorGreeting, kEditorGreetingLength) != 0) {
            // A byte shows as at most four characters (\x0A), so 12 bytes need 48 and the
            // terminator. The backslash is escaped as well, so that a shown escape is not mistaken
            // for text.
            char shown[kEditorGreetingLength * 4 + 1];
            uint32_t n = 0;
            for (uint32_t i = 0; i < kEditorGreetingLength; ++i) {
                const uint8_t c = s_rocket.in[i];
                n += uint32_t(std::snprintf(shown + n, sizeof shown - n, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02X", c));
            }
            Report("%s is not the editor: it greeted with \"%s\"; disconnected", s_rocket.where, shown);
            Drop();
            return false;
        }
        // Messages that arrived together with the greeting are handled by the loop below in the
        // same call.
        used = kEditorGreetingLength;
        BeginTracks();
        if (s_rocket.phase != PHASE_CONNECTED) return false;
    }
    for (int32_t handled = 1; used < s_rocket.inUsed; ++handled) {
        // The clock is read only before every eighth message. Seven can therefore pass in each
        // call even when the budget is already spent, so a backlog keeps shrinking.
        if (handled % 8 == 0 && SteadyClock_Ns() - start >= s_rocket.budgetNs) {
            more = false;
            break;
        }
        RocketMessage message;
        char reason[128];
        const int32_t length =
            Rocket_ParseMessage(s_rocket.in + used, s_rocket.inUsed - used, &message, reason, sizeof reason);
        if (length == 0) break;
        if (length < 0) {
            Report("the peer at %s broke the editor's protocol: %s; disconnected", s_rocket.where, reason);
            Drop();
            return false;
        }
        used += uint32_t(length);
        if (!Handle(message)) {
            Drop();
            return false;
        }
    }
    // What is left must start at the front for the next parse. Every path that drops the
    // connection returns before this: Drop sets inUsed to 0, and the subtraction would wrap.
    std::memmove(s_rocket.in, s_rocket.in + used, s_rocket.inUsed - used);
    s_rocket.inUsed -= used;
    return more;
}

void Receive() {
    if (s_rocket.phase < PHASE_GREETING) return;
    const uint64_t start = SteadyClock_Ns();
    if (!TakeMessages(start)) return;  // what an earlier frame had no time for first
    // When TakeMessages returns true, at most 13 bytes remain (a key without its last byte), so
    // there is room for the next receive.
    for (int32_t reads = 0; reads < kReadsPerFrame && s_rocket.inUsed < sizeof s_rocket.in; ++reads) {
        const int32_t got =
            s_rocket.net->receive(s_rocket.socket, s_rocket.in + s_rocket.inUsed, sizeof s_rocket.in - s_rocket.inUsed);
        if (got == 0) return;
        if (got < 0) {
            // Bytes still in the buffer at a close are the start of a message whose end will not
            // come.
            if (got == SOCKET_CLOSED && s_rocket.inUsed > 0)
                Report("the editor at %s closed the connection in the middle of a message; the demo plays on with the "
                       "keys it has and connects again when the editor is back", s_rocket.where);
            else
                Report("the editor at %s went away; the demo plays on with the keys it has and connects again when "
                       "the editor is back", s_rocket.where);
            Drop();
            return;
        }
        s_rocket.inUsed += uint32_t(got);
        if (!TakeMessages(start)) return;
    }
}

// Keeps the editor's cursor on the music's row. It runs each frame but sends only when the row
// differs from the last one sent or received.
void TellRow() {
    const uint32_t at = Clock_Read(nullptr);
    if (at == CLOCK_UNKNOWN) return;
    const uint32_t row = Rocket_RowOf(at);
    if (s_rocket.anyRowSent && row == s_rocket.rowSent) return;
    uint8_t message[5];
    // The row is noted only once it is queued; after a drop there is nobody who was told.
    if (!Queue(message, Rocket_WriteSetRow(message, row))) return;
    s_rocket.rowSent = row;
    s_rocket.anyRowSent = true;
}

// Begins an attempt without waiting for it; Rocket_Update polls the outcome. The modulo needs at
// least one address, which Rocket_Start ensures by leaving the phase off when there is none.
void Connect() {
    char reason[256] = "";
    // A name with an IPv6 and an IPv4 address: each attempt takes the next.
    const SocketAddress& address = s_rocket.addresses[s_rocket.nextAddress++ % s_rocket.addressCount];
    s_rocket.socket = s_rocket.net->open(&address, reason, sizeof reason);
    // The phase is still PHASE_WAITING here, so setting the time is enough for another try a
    // second later.
    if (s_rocket.socket == SOCKET_NONE) {
        Report("no editor at %s (%s); the demo plays on and connects when one listens there", s_rocket.where, reason);
        s_rocket.nextTry = s_rocket.now + kRetrySeconds;
        return;
    }
    s_rocket.phase = PHASE_CONNECTING;
    s_rocket.deadline = s_rocket.now + kAnswerSeconds;
}

bool SeekHook(uint16_t order, uint16_t row) { return Timeline_Seek(order, row); }
void SaveHook() { Cmd_Execute("track_write"); }
const RocketHooks kTimelineHooks = {SeekHook, Timeline_SetPaused, SaveHook};

}  // namespace

// Prepares the tracks and looks up the host; connecting is left to Rocket_Update, so true does not
// mean an editor is there. On false the phase stays off and updates do nothing. Null hooks select
// the timeline's own.
bool Rocket_Start(const char* host, uint16_t port, Cvar* const* cvars, int32_t count, const RocketHooks* hooks) {
    // Closes any earlier connection and zeroes the state, so it must come before everything set
    // below.
    Rocket_Stop();
    s_rocket.net = s_backend ? s_backend : Socket_GetBackend();
    s_rocket.hooks = hooks ? *hooks : kTimelineHooks;
    for (int32_t i = 0; i < count && s_rocket.trackCount < ROCKET_TRACKS; ++i) {
        char track[ROCKET_NAME];
        if (std::strlen(cvars[i]->name) >= ROCKET_NAME || !Rocket_TrackName(cvars[i]->name, track, sizeof track)) {
            Log_Printf("rocket: the cvar %s has too long a name for a track; the editor is not asked for it\n",
                       cvars[i]->name);
            continue;
        }
        // The count grows only for accepted cvars, so a skipped one leaves no gap and track
        // numbers can differ from indices into cvars.
        std::snprintf(s_rocket.cvarNames[s_rocket.trackCount++], ROCKET_NAME, "%s", cvars[i]->name);
    }
    // A host with a colon in it is an IPv6 address and gets brackets, or its port could not be
    // told apart: [::1]:1500.
    std::snprintf(s_rocket.where, sizeof s_rocket.where, std::strchr(host, ':') ? "[%s]:%u" : "%s:%u", host,
                  unsigned(port));
    char reason[256] = "";
    s_rocket.addressCount = s_rocket.net->resolve(host, port, s_rocket.addresses, 4, reason, sizeof reason);
    if (s_rocket.addressCount == 0) {
        Log_Printf("rocket: the editor's address %s cannot be used: %s; the demo plays without it\n", s_rocket.where,
                   reason);
        return false;
    }
    s_rocket.phase = PHASE_WAITING;
    // Earlier than any time the caller may pass, so the first update connects at once.
    s_rocket.nextTry = -1e300;
    s_rocket.budgetNs = kBudgetNs;
    return true;
}

// Called once a frame with the time in seconds. The steps follow the phases in order without
// returning between them, so one call can go from connecting to greeting and on to receiving.
void Rocket_Update(double now) {
    if (s_rocket.phase == PHASE_OFF) return;
    s_rocket.now = now;
    s_rocket.pastTheEnd = 0;
    if (s_rocket.phase == PHASE_WAITING && now >= s_rocket.nextTry) Connect();
    if (s_rocket.phase == PHASE_CONNECTING) {
        char reason[256] = "";
        const int32_t state = s_rocket.net->poll(s_rocket.socket, reason, sizeof reason);
        // Past the deadline the state is still "connecting" and reason may be empty, so the text
        // is supplied here for the report below.
        if (state == SOCKET_CONNECTING && now >= s_rocket.deadline) {
            std::snprintf(reason, sizeof reason, "no answer in %.0f s", kAnswerSeconds);
        }
        if (state == SOCKET_FAILED || (state == SOCKET_CONNECTING && now >= s_rocket.deadline)) {
            Report("no editor at %s (%s); the demo plays on and connects when one listens there", s_rocket.where, reason);
            Drop();
            return;
        }
        if (state == SOCKET_READY) {
            s_rocket.phase = PHASE_GREETING;
            // The time to be greeted starts afresh, apart from the time the connection took.
            s_rocket.deadline = now + kAnswerSeconds;
            Queue(reinterpret_cast<const uint8_t*>(kClientGreeting), sizeof kClientGreeting - 1);
        }
    }
    if (s_rocket.phase >= PHASE_GREETING && !Flush()) return;
    Receive();
    // Checked after Receive, so a greeting that arrives in the deadline's own frame still counts.
    if (s_rocket.phase == PHASE_GREETING && now >= s_rocket.deadline) {
        Report("%s did not greet as the editor does within %.0f s; disconnected", s_rocket.where, kAnswerSeconds);
        Drop();
        return;
    }
    // One line for the whole frame, since an editor may send many such keys at once.
    if (s_rocket.pastTheEnd > 0)
        Log_Printf("rocket: %u keys of the editor lie past the song's end (%u rows) and are not kept\n",
                   unsigned(s_rocket.pastTheEnd), unsigned(Clock_SongRows()));
    if (s_rocket.phase == PHASE_CONNECTED) {
        TellRow();
        // TellRow may have dropped the connection, hence the second look at the phase. This flush
        // also sends the track requests BeginTracks queued during Receive.
        if (s_rocket.phase == PHASE_CONNECTED) Flush();
    }
}

void Rocket_Stop() {
    // Before the first start there is no backend, so stopping then is harmless. After a drop the
    // socket is already SOCKET_NONE, and close is called with it all the same.
    if (s_rocket.net) s_rocket.net->close(s_rocket.socket);
    s_rocket = RocketState{};
    // Zeroing the state leaves the socket at 0, so the "no socket" value is set explicitly.
    s_rocket.socket = SOCKET_NONE;
}

// Read only by Rocket_Start: a running connection keeps the backend it began with. It lies outside
// s_rocket, so Rocket_Stop does not clear it.
void Rocket_SetBackend(const SocketBackend* net) { s_backend = net; }

// Has to follow Rocket_Start, which sets the budget back to the default.
void Rocket_SetFrameBudget(uint64_t ns) { s_rocket.budgetNs = ns; }

bool Rocket_IsConnected() { return s_rocket.phase == PHASE_CONNECTED; }

int32_t Rocket_TrackCount() { return s_rocket.phase == PHASE_CONNECTED ? s_rocket.trackCount : 0; }
