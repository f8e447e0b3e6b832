// The sync editor's client against an editor double: a TCP server on the loopback written here,
// which greets (or does not), reads what vorn asks and sends keys, cursor moves, pauses and saves
// as the editor does, or breaks the protocol as a hostile peer would. Beside it the rows, names
// and addresses the two sides share.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console/cmd.h"
#include "console/cvar.h"
#include "base/socket.h"
#include "sequencer/clock.h"
#include "sequencer/rocket.h"
#include "sequencer/tracks.h"
#include "tests/temp_dir.h"

namespace {

// A song of orders 16, 8 and 64 rows long: editor rows 0-15, 16-23, 24-87.
int32_t Rows(uint16_t order) { return order == 0 ? 16 : order == 1 ? 8 : order == 2 ? 64 : 0; }
// The position the fake clock reports. A test moves the song by assigning it, and CLOCK_UNKNOWN
// stands for a position not yet heard.
uint32_t s_at;
uint32_t Read(float* fraction) {
    *fraction = 0.0f;
    return s_at;
}
// Read ignores time and answers with s_at and a zero fraction, so the song stands wherever a test
// puts it. Rows gives 0 from order 3 on, which ends the song after 16 + 8 + 64 = 88 rows.
const ClockSource kSource = {Read, Rows, nullptr, nullptr};

// Static storage, because the fixture registers the same objects again for each test. The defaults
// differ from the key values the tests use.
Cvar s_size = {"alpha_size", nullptr, 1.0f, CVAR_TEXT("1")};
Cvar s_speed = {"alpha_speed", nullptr, 2.0f, CVAR_TEXT("2")};
Cvar s_loose = {"loose_end", nullptr, 3.0f, CVAR_TEXT("3")};  // not given to the client: no track
// The order here is the track numbering on the wire: the tests key alpha_size as track 0 and
// alpha_speed as track 1, and track 2 is the first number that was not asked for.
Cvar* const kAsked[] = {&s_size, &s_speed};

// The hooks write what they were called with here, in call order, so one comparison checks
// arguments and order together. SetUp empties it.
std::vector<std::string> s_hooks;
bool Seek(uint16_t order, uint16_t row) {
    s_hooks.push_back("seek " + std::to_string(order) + " " + std::to_string(row));
    return true;
}
void Pause(bool paused) { s_hooks.push_back(paused ? "pause" : "play"); }
void Save() { s_hooks.push_back("save"); }
const RocketHooks kHooks = {Seek, Pause, Save};

// The keys of a cvar's track, by name (a track keyed again moves to the end of the list).
int32_t KeysOf(const char* cvar) {
    // Looked up by name on each call, since an index remembered from before would go stale when a
    // track moves. A cvar without a track counts as 0 keys.
    for (int32_t t = 0; t < Tracks_TrackCount(); ++t)
        if (std::strcmp(Tracks_TrackCvarName(t), cvar) == 0) return Tracks_KeyCount(t);
    return 0;
}

// Four bytes, most significant first, whatever the host's own order: row 18 becomes 00 00 00 12 in
// hex. The explicit length keeps zero bytes, which a C string would end at.
std::string U32(uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}
// 14 bytes: command 0, track, row, the value's bits and one interpolation byte. The float is
// copied as bits and then sent in the same byte order as the integers.
std::string SetKey(uint32_t track, uint32_t row, float value, uint8_t interpolation) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Built with a count because the command byte is zero: a string made from the literal "\0"
    // would be empty, and the message would lack its first byte.
    return std::string(1, '\0') + U32(track) + U32(row) + U32(bits) + std::string(1, char(interpolation));
}
// Nine bytes: command 1, the track and the row.
std::string DeleteKey(uint32_t track, uint32_t row) { return std::string(1, '\1') + U32(track) + U32(row); }
// Five bytes in either direction: the editor sends it to move the cursor, and the client sends it
// to report the row heard. The tests count on that length when they wait for a report.
std::string SetRow(uint32_t row) { return std::string(1, '\3') + U32(row); }
std::string PauseMessage(bool paused) { return std::string(1, '\4') + std::string(1, char(paused)); }
// Command 2, the name's length, then the name without a terminator. "alpha:size" takes 1 + 4 + 10
// = 15 bytes and "alpha:speed" 16, so the two asks make 31.
std::string GetTrack(const std::string& name) { return std::string(1, '\2') + U32(uint32_t(name.size())) + name; }

// The editor's side: a listening socket on 127.0.0.1 and the one peer it accepted.
class EditorDouble {
public:
    // Port 0 lets the kernel pick a free port, which Listen reads back into the port member. The
    // assertions sit in Listen because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit EditorDouble(uint16_t port = 0) { Listen(port); }
    ~EditorDouble() {
        Hangup();
        if (listener >= 0) close(listener);
    }
    void Listen(uint16_t port) {
        // Non-blocking, because the double and the client share one thread in most tests: an
        // accept that waited would stop the updates that make the client connect. Close-on-exec
        // keeps the socket out of the program the later tests start.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        // Lets a port that was just in use be bound again, as the test that brings an editor up on
        // a port given up earlier needs.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        // From here the kernel completes connections by itself, so the client can connect before
        // TryAccept is called.
        ASSERT_EQ(listen(listener, 4), 0);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        this->port = ntohs(address.sin_port);
    }
    // Meant to be polled. A peer already held counts as success and keeps its bytes; otherwise the
    // record of the former peer is cleared, so the offsets start from 0 for the new connection.
    // After Hangup the next call can take another client.
    bool TryAccept() {
        if (peer >= 0) return true;
        peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        received.clear();
        seen = 0;
        closedByPeer = false;
        return peer >= 0;
    }
    // What the peer sent so far (kept), and whether it has closed its side.
    void Take() {
        // Without a peer nothing changes, so what was received before a Hangup can still be read.
        if (peer < 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
            if (got > 0) {
                received.append(buffer, size_t(got));
                continue;
            }
            // A read of 0 is an orderly close. An error counts as a close too, except the ones
            // that mean nothing is waiting or a signal interrupted the call: those end this round,
            // and the next call goes on.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closedByPeer = true;
            return;
        }
    }
    // The socket does not block, so a short write fails the assertion instead of waiting.
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // whole test run.
    void Send(const std::string& bytes) { ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Can be called twice: the descriptor becomes -1 after the close, so the destructor does not
    // close a number that may belong to another socket by then.
    void Hangup() {
        if (peer >= 0) close(peer);
        peer = -1;
    }
    // The bytes after what was looked at before.
    std::string TakeNew() {
        // Advances seen to the end of received, so each byte is handed out once while the full
        // record stays. Waits elsewhere compare received.size() with seen plus the length they
        // expect.
        Take();
        std::string fresh = received.substr(seen);
        seen = received.size();
        return fresh;
    }
    int listener = -1, peer = -1;
    uint16_t port = 0;
    std::string received;
    size_t seen = 0;
    bool closedByPeer = false;
};

// Sets up clock, commands, cvars and tracks afresh for each test. It also holds the time given to
// the client, so a test decides how fast seconds pass for it.
class Rocket : public ::testing::Test {
protected:
    void SetUp() override {
        Clock_SetSource(&kSource);
        s_at = 0;
        Cmd_Init();
        Cvar_Init();
        Cvar_Register(&s_size);
        // Registered between the two asked cvars on purpose: the asks must follow kAsked and skip
        // this one, which Greet checks byte for byte.
        Cvar_Register(&s_loose);
        Cvar_Register(&s_speed);
        Tracks_Init();
        s_hooks.clear();
        now = 0.0;
    }
    void TearDown() override {
        // The client goes first, since its updates write to the tracks, and the tracks name cvars.
        // What was set up last is taken down before what it rests on.
        Rocket_Stop();
        Tracks_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
        Clock_SetSource(nullptr);
    }
    // Frames of 1/70 s until the condition holds; a guard of 2,000 frames keeps a broken client
    // from hanging the run.
    template <typename Condition> bool Frames(Condition condition, double step = 1.0 / 70.0) {
        // The condition is tested after each update, and now has already moved on when it runs. At
        // the default step the guard is about 28.6 s of client time, but well under a second of
        // requested sleep, which is there to let the loopback deliver.
        for (int i = 0; i < 2000; ++i) {
            Rocket_Update(now);
            now += step;
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // Connected and greeted, the asks for tracks read.
    void Greet(EditorDouble& editor) {
        // Void because of the assertions in it. It can run again after a Hangup, as TryAccept then
        // starts a new record.
        ASSERT_TRUE(Frames([&] { return editor.TryAccept(); }));
        ASSERT_TRUE(Frames([&] {
            editor.Take();
            // 19 is the length of the client's greeting. It must come first and alone, because the
            // client holds back its asks until the editor has greeted.
            return editor.received.size() >= editor.seen + 19;
        }));
        ASSERT_EQ(editor.TakeNew(), "hello, synctracker!");
        editor.Send("hello, demo!");
        const std::string asks = GetTrack("alpha:size") + GetTrack("alpha:speed");
        ASSERT_TRUE(Frames([&] {
            editor.Take();
            // Waits for at least the 31 bytes of both asks. More may have arrived, since the
            // client also reports its row once greeted, so the comparison below cuts the text to
            // the length of the asks.
            return editor.received.size() >= editor.seen + asks.size();
        }));
        ASSERT_EQ(editor.TakeNew().substr(0, asks.size()), asks) << "one ask per effect cvar, as registered";
        ASSERT_TRUE(Rocket_IsConnected());
    }
    double now = 0.0;
};

TEST(RocketRows, EditorRowsRunThroughTheSongInPlayOrder) {
    Clock_SetSource(&kSource);
    const struct {
        uint32_t row;
        uint16_t order, orderRow;
    } cases[] = {{0, 0, 0}, {15, 0, 15}, {16, 1, 0}, {23, 1, 7}, {24, 2, 0}, {87, 2, 63}};
    // The cases are the first and last row of each order. Row 23 lies 23 - 16 = 7 rows into order
    // 1, and row 87 is 87 - 24 = 63 in order 2. Each is turned into a position and back, so the
    // two directions must agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        uint32_t position = 0;
        ASSERT_TRUE(Rocket_PositionOf(c.row, &position));
        EXPECT_EQ(position, Clock_Pack(c.order, c.orderRow));
        EXPECT_EQ(Rocket_RowOf(position), c.row);
    }
    uint32_t position = 0;
    // 88 is the first row past the end. The largest 32-bit row follows, to catch a sum that wraps
    // or a comparison made with a sign.
    EXPECT_FALSE(Rocket_PositionOf(88, &position)) << "past the song's end";
    EXPECT_FALSE(Rocket_PositionOf(0xFFFFFFFFu, &position));
    Clock_SetSource(nullptr);
}

TEST(RocketNames, AddressesParseWithTheEditorsDefaults) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        // An empty text gives both defaults, and a missing host or port its own. With several
        // colons and no brackets the whole text is the host, so "::1" keeps port 1338, and an IPv6
        // address needs brackets to carry a port. 0 and 65536 lie just outside the valid ports.
        uint16_t port;
    } cases[] = {
        {"", true, "127.0.0.1", 1338},          {"studio", true, "studio", 1338},
        {"10.0.0.2:4000", true, "10.0.0.2", 4000}, {":1400", true, "127.0.0.1", 1400},
        {"[::1]:1339", true, "::1", 1339},      {"::1", true, "::1", 1338},
        {"[::1]", true, "::1", 1338},           {"host:0", false, "", 0},
        {"host:65536", false, "", 0},           {"host:12x", false, "", 0},
        {"host:", false, "", 0},                {"[::1", false, "", 0},
        {"[]:1338", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char host[64] = "";
        uint16_t port = 0;
        ASSERT_EQ(Rocket_ParseAddress(c.text, host, sizeof host, &port), c.ok);
        // A refused address is judged by the result alone: what the outputs hold then is not part
        // of the contract checked here.
        if (!c.ok) continue;
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // "longhost" needs nine bytes with its terminator. It must be refused, not cut to a shorter
    // name that could be another host.
    char host[4];
    uint16_t port;
    EXPECT_FALSE(Rocket_ParseAddress("longhost", host, sizeof host, &port)) << "too long for the buffer";
}

TEST(RocketNames, TrackNamesAreTheTabAndTheCvar) {
    const struct {
        const char* cvar;
        const char* track;
    } cases[] = {{"muck_minRadius", "muck:minRadius"}, {"beat_kicks", "beat:kicks"}, {"a_b_c", "a:b_c"},
                 {"alpha", "alpha"}, {"alpha_", "alpha_"}, {"_x", "_x"}};
    // Only the first underscore becomes a colon, and only with text on both sides: "a_b_c" gives
    // "a:b_c", while "alpha_" and "_x" stay as they are. The way back must restore the exact cvar
    // name, since keys arrive for the track and land on the cvar.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cvar);
        char out[ROCKET_NAME], back[ROCKET_NAME];
        ASSERT_TRUE(Rocket_TrackName(c.cvar, out, sizeof out));
        EXPECT_STREQ(out, c.track);
        ASSERT_TRUE(Rocket_CvarName(out, back, sizeof back));
        EXPECT_STREQ(back, c.cvar) << "and back";
    }
    // Six bytes cannot hold the 14 characters, and a shortened name must not pass as a track.
    char small[6];
    EXPECT_FALSE(Rocket_TrackName("muck_minRadius", small, sizeof small));
}

TEST_F(Rocket, TheEditorsKeysBecomeTheTracksAndTheRowPlayedIsToldBack) {
    // One key on the first cvar and two on the second: these are the "2 of them" and "3 in all"
    // expected in the output.
    ASSERT_TRUE(Tracks_AddKey("alpha_size", Clock_Pack(0, 0), 0.0f, 9.0f, TRACK_STEP));
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(0, 0), 0.0f, 6.0f, TRACK_STEP));
    ASSERT_TRUE(Tracks_AddKey("alpha_speed", Clock_Pack(0, 4), 0.0f, 7.0f, TRACK_STEP));
    EditorDouble editor;
    ASSERT_TRUE(Rocket_Start("127.0.0.1", editor.port, kAsked, 2, &kHooks));
    // The capture starts before Greet because the connection's lines are printed by the updates
    // that run inside it.
    testing::internal::CaptureStdout();
    Greet(editor);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("connected to the editor at 127.0.0.1:" + std::to_string(editor.port) + ": 2 tracks"),
              std::string::npos) << said;
    EXPECT_NE(said.find("2 of them hold keys here (3 in all), kept until the editor keys that track"),
              std::string::npos) << said;
    EXPECT_EQ(Rocket_TrackCount(), 2);
    EXPECT_EQ(KeysOf("alpha_size"), 1) << "nothing is taken away before the editor keys the track";
    EXPECT_EQ(KeysOf("alpha_speed"), 2);

    // Keys on editor rows 20 and 30 are order 1 row 4 and order 2 row 6; one is sent a byte at a time.
    // The first of them takes the place of the key held here; the other track keeps its own.
    editor.Send(SetKey(0, 20, 2.5f, TRACK_LINEAR));
    // Each byte is a send of its own, so the client may see any part of a message in one read and
    // has to keep it until the remaining bytes come.
    for (char c : SetKey(0, 30, 4.5f, TRACK_STEP)) editor.Send(std::string(1, c));
    editor.Send(DeleteKey(1, 4));  // a track the editor has not keyed: its keys are not the editor's to delete
    // Two keys, not three: rows 20 and 30 from the editor, with the local key at row 0 gone.
    ASSERT_TRUE(Frames([] { return KeysOf("alpha_size") == 2; }));
    EXPECT_EQ(KeysOf("alpha_speed"), 2);
    float held = 0.0f;
    // Row 4 is where the local key of 7 sits, the very row the delete named.
    ASSERT_TRUE(Tracks_ValueAt("alpha_speed", Clock_Pack(0, 4), 0.0f, &held));
    EXPECT_EQ(held, 7.0f);
    editor.Send(SetKey(1, 0, 7.0f, TRACK_SMOOTH) + SetKey(1, 5, 8.0f, TRACK_RAMP));
    // The first new key alone still gives 7 at row 4, the same as the old one, so the wait ends
    // when the key at row 5 has landed as well and the value starts to move between 7 and 8.
    ASSERT_TRUE(Frames([] {
        float value = 0.0f;
        return Tracks_ValueAt("alpha_speed", Clock_Pack(0, 4), 0.0f, &value) && value != 7.0f;
    }));
    EXPECT_EQ(KeysOf("alpha_speed"), 2);
    ASSERT_TRUE(Tracks_ValueAt("alpha_speed", Clock_Pack(0, 4), 0.0f, &held));
    EXPECT_NE(held, 7.0f) << "the editor's keys are the track now";
    float value = 0.0f;
    ASSERT_TRUE(Tracks_ValueAt("alpha_size", Clock_Pack(1, 4), 0.0f, &value));
    EXPECT_EQ(value, 2.5f);
    ASSERT_TRUE(Tracks_ValueAt("alpha_size", Clock_Pack(2, 1), 0.0f, &value));
    // Position 2/1 is editor row 25, halfway from 20 to 30, so the value is 3.5. Counting rows
    // within an order would give something else.
    EXPECT_FLOAT_EQ(value, 2.5f + (4.5f - 2.5f) * 5.0f / 10.0f) << "linear over the rows between, across the order";
    ASSERT_TRUE(Tracks_ValueAt("alpha_speed", Clock_Pack(0, 4), 0.0f, &value));
    // Row 4 of 5 is t = 0.8, and t * t * (3 - 2t) = 0.64 * 1.4 = 0.896, which makes 7.896.
    EXPECT_FLOAT_EQ(value, 7.0f + 0.8f * 0.8f * (3.0f - 2.0f * 0.8f)) << "smooth from row 0 to row 5";

    // The same row again replaces the key; a delete takes one away.
    editor.Send(SetKey(0, 20, 3.0f, TRACK_STEP) + DeleteKey(1, 5) + DeleteKey(1, 6));
    ASSERT_TRUE(Frames([] { return KeysOf("alpha_speed") == 1; }));
    ASSERT_TRUE(Tracks_ValueAt("alpha_size", Clock_Pack(1, 4), 0.0f, &value));
    EXPECT_EQ(value, 3.0f);

    // The row heard goes to the editor when it changes, once.
    editor.TakeNew();
    s_at = Clock_Pack(1, 2);
    ASSERT_TRUE(Frames([&] {
        editor.Take();
        return editor.received.size() >= editor.seen + 5;
    }));
    s_at = Clock_Pack(2, 0);
    // Three updates on one position must give one message, not three.
    for (int i = 0; i < 3; ++i) Rocket_Update(now += 0.01);
    s_at = CLOCK_UNKNOWN;  // a jump not heard yet tells nothing
    for (int i = 0; i < 3; ++i) Rocket_Update(now += 0.01);
    // Gives any surplus message time to arrive. Without the wait an extra report could be missed,
    // and the comparison would pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 1/2 is 16 + 2 = 18 and 2/0 is 16 + 8 = 24.
    EXPECT_EQ(editor.TakeNew(), SetRow(18) + SetRow(24));
}

// More keys than a frame has time for wait in the client for the next frames, in order: the last
// key sent for a row is the one that stays.
TEST_F(Rocket, AFloodOfKeysLandsOverFramesInOrder) {
    EditorDouble editor;
    ASSERT_TRUE(Rocket_Start("127.0.0.1", editor.port, kAsked, 2, &kHooks));
    Greet(editor);
    Rocket_SetFrameBudget(0);  // 7 messages an update
    std::string flood;
    for (int pass = 0; pass < 5; ++pass)
        for (uint32_t row = 0; row < 88; ++row) flood += SetKey(row % 2, row, float(pass * 100 + int(row)), TRACK_STEP);
    editor.Send(flood);
    int updates = 0;
    ASSERT_TRUE(Frames([&] {
        ++updates;
        float value = 0.0f;
        // 487 is pass 4 on row 87, the last key sent, so every earlier one has been taken when it
        // shows.
        return Tracks_ValueAt("alpha_speed", Clock_Pack(2, 63), 0.0f, &value) && value == 487.0f;
    }));
    // 440 / 7 is 62 in whole numbers. Fewer updates would mean that a frame took more than its
    // share.
    EXPECT_GE(updates, 440 / 7) << "taken over frames";
    for (uint32_t row = 0; row < 88; ++row) {
        uint32_t position = 0;
        ASSERT_TRUE(Rocket_PositionOf(row, &position));
        float value = 0.0f;
        ASSERT_TRUE(Tracks_ValueAt(row % 2 ? "alpha_speed" : "alpha_size", position, 0.0f, &value));
        EXPECT_EQ(value, float(400 + int(row))) << row;
    }
    // One key a row: the five passes replaced each other and did not pile up.
    EXPECT_EQ(KeysOf("alpha_size") + KeysOf("alpha_speed"), 88);
}

TEST_F(Rocket, TheCursorSeeksThePauseAndTheSaveReachTheDemo) {
    EditorDouble editor;
    ASSERT_TRUE(Rocket_Start("127.0.0.1", editor.port, kAsked, 2, &kHooks));
    testing::internal::CaptureStdout();
    Greet(editor);
    // Seven messages in one send but five hook calls, since rows 88 and 1000 lie past the end and
    // must not seek. Row 20 becomes order 1 row 4.
    editor.Send(SetRow(20) + PauseMessage(true) + SetRow(88) + SetRow(1000) + std::string(1, '\5') + SetRow(0) +
                PauseMessage(false));
    ASSERT_TRUE(Frames([] { return s_hooks.size() >= 5; }));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_hooks, (std::vector<std::string>{"seek 1 4", "pause", "save", "seek 0 0", "play"}));
    EXPECT_NE(said.find("row 88 lies past the song's end (88 rows)"), std::string::npos) << said;
    EXPECT_EQ(said.find("row 1000"), std::string::npos) << "said once while the cursor stays past the end";
    // The editor's own row is not told back to it.
    editor.TakeNew();
    // Row 0 is where the editor last put its cursor. Reporting it back would answer the editor
    // with its own move, so silence is expected.
    s_at = Clock_Pack(0, 0);
    for (int i = 0; i < 3; ++i) Rocket_Update(now += 0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(editor.TakeNew(), "");
    EXPECT_TRUE(Rocket_IsConnected());
}

// A peer that breaks the protocol: one line, the connection closed, the keys and the cvars as
// they stood, and a later editor is taken.
TEST_F(Rocket, AHostilePeerIsDroppedWithOneLineAndTheDemoUnharmed) {
    const std::string greeting = "hello, demo!";
    const struct {
        const char* what;
        // A std::string because some cases hold zero bytes. The control byte case gives its length
        // of 12 outright, as long as a real greeting, so that the client has enough to judge it.
        std::string sent;
        bool hangUp;
        const char* said;
    } cases[] = {
        {"a wrong greeting", "hello, world", false, "is not the editor: it greeted with \"hello, world\""},
        {"a greeting of control bytes", std::string("hello\0\x01\x7F\\dem", 12), false, "\"hello\\x00\\x01\\x7F\\x5Cdem\""},
        {"a track never asked for", greeting + SetKey(2, 0, 1.0f, 0), false, "track 2, which vorn never asked for"},
        {"a delete of such a track", greeting + DeleteKey(0xFFFFFFFFu, 0), false, "which vorn never asked for"},
        {"a huge name", greeting + GetTrack("x").substr(0, 1) + U32(0xFFFFFFF0u), false, "a command (2) the editor never sends"},
        {"an unknown command", greeting + "\x09", false, "a command (9) the editor never sends"},
        {"no such interpolation", greeting + SetKey(0, 0, 1.0f, 4), false, "no such interpolation (4)"},
        {"a value that is no number", greeting + SetKey(0, 0, NAN, 1), false, "whose value is no number"},
        {"a closed socket mid-message", greeting + SetKey(0, 0, 1.0f, 0).substr(0, 7), true,
         "closed the connection in the middle of a message"},
        {"a closed socket mid-greeting", greeting.substr(0, 5), true, "closed the connection in the middle"},
        {"an editor that goes away", greeting, true, "went away; the demo plays on with the keys it has"},
    };
    // A key on a cvar the client was not given. Each case checks that it still reads 5 afterwards.
    ASSERT_TRUE(Tracks_AddKey("loose_end", Clock_Pack(0, 0), 0.0f, 5.0f, TRACK_STEP));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorDouble editor;
        ASSERT_TRUE(Rocket_Start("127.0.0.1", editor.port, kAsked, 2, &kHooks));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Frames([&] { return editor.TryAccept(); }));
        editor.Send(c.sent);
        if (c.hangUp) {
            // Everything the client sends read first (its greeting, its asks and its row), so that
            // the close is an orderly one and not a reset.
            const bool greeted = c.sent.size() >= greeting.size();
            // After a greeting the client sends 19 + 31 + 5 = 55 bytes: its own greeting, the asks
            // and one row. Without one it sends just the first 19.
            const size_t expected = greeted ? 19 + (GetTrack("alpha:size") + GetTrack("alpha:speed")).size() + 5 : 19;
            ASSERT_TRUE(Frames([&] {
                editor.Take();
                return editor.received.size() >= expected;
            }));
            editor.Hangup();
        }
        ASSERT_TRUE(Frames([&] {
            editor.Take();
            // Before the greeting the client is not connected either, so that alone proves
            // nothing: where the client does the closing, the closed socket must be seen too.
            // After its own Hangup the double has no socket left to see it on.
            return (c.hangUp || editor.closedByPeer) && !Rocket_IsConnected();
        }));
        // 0.2 s of client time, short of the second after which it tries again, so a new attempt
        // cannot add a line of its own.
        for (int i = 0; i < 20; ++i) Rocket_Update(now += 0.01);  // no second line
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        size_t lines = 0;
        for (char ch : said) lines += ch == '\n';
        // Two lines if the sent bytes begin with the whole greeting, otherwise one. "hello, world"
        // is also 12 bytes long, which is why the text is compared and not just the size.
        EXPECT_EQ(lines, c.sent.size() >= greeting.size() && c.sent.compare(0, 12, greeting) == 0 ? 2u : 1u)
            << "the connection's line, if greeted, and the one that says what went wrong:\n" << said;
        float value = 0.0f;
        ASSERT_TRUE(Tracks_ValueAt("loose_end", 0, 0.0f, &value));
        EXPECT_EQ(value, 5.0f);
        EXPECT_TRUE(s_hooks.empty());
        // The next editor is taken, a second on.
        editor.Hangup();
        ASSERT_TRUE(Frames([&] { return editor.TryAccept(); }));
        // The next case starts a client for another port, so this one has to end first.
        Rocket_Stop();
    }
}

TEST_F(Rocket, NoEditorIsOneLineTheDemoPlaysOnAndItConnectsWhenOneListens) {
    uint16_t port;
    {
        // Its destructor closes the listener at the end of the block, which leaves a port number
        // that was valid a moment ago and now refuses.
        EditorDouble gone;  // a port where nothing listens any more
        port = gone.port;
    }
    ASSERT_TRUE(Rocket_Start("127.0.0.1", port, kAsked, 2, &kHooks));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5 * 70; ++i) {  // five seconds of frames
        Rocket_Update(now);
        now += 1.0 / 70.0;
    }
    std::string said = testing::internal::GetCapturedStdout();
    // Compared as a whole, not searched: several attempts fall within the five seconds, and a
    // second line from one of them would fail the test.
    EXPECT_EQ(said, "rocket: no editor at 127.0.0.1:" + std::to_string(port) +
                        " (Connection refused); the demo plays on and connects when one listens there\n");
    // The same port again, because the client was started with it and keeps trying there.
    EditorDouble editor(port);
    Greet(editor);
    // The editor goes away and comes back: one line each way.
    testing::internal::CaptureStdout();
    editor.Hangup();
    // The drop has to be noticed first, since Greet expects a fresh connection with a new
    // greeting.
    ASSERT_TRUE(Frames([] { return !Rocket_IsConnected(); }));
    Greet(editor);
    said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("went away"), std::string::npos) << said;
    EXPECT_NE(said.find("connected to the editor"), std::string::npos) << said;
}

TEST_F(Rocket, APeerThatNeverGreetsIsLeftAfterFiveSeconds) {
    EditorDouble editor;
    ASSERT_TRUE(Rocket_Start("127.0.0.1", editor.port, kAsked, 2, &kHooks));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Frames([&] { return editor.TryAccept(); }));
    ASSERT_TRUE(Frames([&] {
        editor.Take();
        // Steps of a quarter second bring the five seconds of client time in about 20 updates. The
        // limit follows the time handed to Rocket_Update, not the wall clock.
        return editor.closedByPeer;
    }, 0.25));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("did not greet as the editor does within 5 s"), std::string::npos) << said;
}

// A host with two addresses (an IPv6 and an IPv4 one, say) where the first refuses: the next
// attempt takes the second. Sockets of the test's own, so the order is sure.
namespace fake {
// The tag of each address opened, in order. It outlives a test, as s_greeted does, so the test
// resets both before it starts.
std::vector<int> s_opened;
// Gives two addresses told apart by their first byte, 1 and 2, and returns no more than the
// capacity allows.
uint32_t Resolve(const char*, uint16_t, SocketAddress* out, uint32_t capacity, char*, uint32_t) {
    for (uint32_t i = 0; i < 2 && i < capacity; ++i) {
        out[i] = SocketAddress{};
        out[i].bytes[0] = uint8_t(i + 1);
        out[i].length = 1;
    }
    return capacity < 2 ? capacity : 2;
}
// The address's tag doubles as the socket number, so Poll knows which address it is asked about
// without a table.
intptr_t Open(const SocketAddress* address, char*, uint32_t) {
    s_opened.push_back(address->bytes[0]);
    return address->bytes[0];
}
int32_t Poll(intptr_t socket, char* error, uint32_t errorSize) {
    if (socket == 2) return SOCKET_READY;
    // This text must turn up in the client's line, as the reason in brackets.
    std::snprintf(error, errorSize, "refused");
    return SOCKET_FAILED;
}
int32_t Send(intptr_t, const uint8_t*, uint32_t size) { return int32_t(size); }
bool s_greeted;
int32_t Receive(intptr_t, uint8_t* data, uint32_t size) {
    // Greets once and then has nothing more to say. A buffer under 12 bytes gets nothing, so the
    // greeting is not split.
    if (s_greeted || size < 12) return 0;
    s_greeted = true;
    std::memcpy(data, "hello, demo!", 12);
    return 12;
}
void Close(intptr_t) {}
const SocketBackend kTwoAddresses = {"two addresses", Resolve, Open, Poll, Send, Receive, Close};
}  // namespace fake

TEST_F(Rocket, AHostsAddressesAreTriedInTurn) {
    fake::s_opened.clear();
    fake::s_greeted = false;
    Rocket_SetBackend(&fake::kTwoAddresses);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Rocket_Start("studio", 1338, kAsked, 2, &kHooks));
    const bool connected = Frames([] { return Rocket_IsConnected(); });
    const std::string said = testing::internal::GetCapturedStdout();
    // Restored before the assertions that follow, as a failed ASSERT leaves the test at once and
    // later tests would then run on the fake.
    Rocket_SetBackend(nullptr);
    ASSERT_TRUE(connected) << said;
    // One address for each attempt: the first refused and printed the line, and the next attempt
    // opened the second.
    EXPECT_EQ(fake::s_opened, (std::vector<int>{1, 2}));
    EXPECT_EQ(said, "rocket: no editor at studio:1338 (refused); the demo plays on and connects when one listens there\n"
                    "rocket: connected to the editor at studio:1338: 2 tracks\n");
}

TEST(RocketStart, AnAddressThatCannotBeResolvedIsOneLineAndNoClient) {
    testing::internal::CaptureStdout();
    // The .invalid domain is reserved and does not resolve, so the test needs no particular
    // network.
    EXPECT_FALSE(Rocket_Start("no-such-host.invalid", 1338, kAsked, 2, &kHooks));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("rocket: the editor's address no-such-host.invalid:1338 cannot be used"), std::string::npos)
        << said;
    // Without a client, the update and the stop must do nothing, because a program may go on
    // calling them after a failed start.
    Rocket_Update(0.0);
    EXPECT_FALSE(Rocket_IsConnected());
    Rocket_Stop();
}

// The built program with the editor double: it connects, asks for the effects' tracks, plays the
// editor's key, seeks to its cursor, pauses on its pause and saves on its save. The times it took
// are logged, not asserted.
TEST(RocketProgram, TheDemoFollowsTheEditorLive) {
    const std::string dir = Temp_MakeDir("vorn-rocket-run");
    ASSERT_FALSE(dir.empty());
    // Listening before the fork, so the program finds an editor on its first attempt.
    EditorDouble editor;
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves with _exit on failure, so it does not run on as a second copy of the
        // test program or flush the parent's buffers. The output goes to a file that the parent
        // reads at the end.
        if (chdir(VORN_BINARY_DIR) != 0 || !std::freopen((dir + "/out.txt").c_str(), "w", stdout)) _exit(127);
        // SDL's dummy drivers need no display and no sound device.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const std::string address = "127.0.0.1:" + std::to_string(editor.port);
        execl(VORN_BINARY_DIR "/vorn", "vorn", "-nosound", "-frames", "7000", "-data", dir.c_str(), "-rocket",
              address.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Waits (for at most a minute: a guard, not a measure) for what the demo has sent to hold.
    const auto Await = [&](auto condition) {
        for (int i = 0; i < 60000; ++i) {
            editor.TryAccept();
            editor.Take();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // The demo's messages: its asks for tracks and the rows it reports.
    std::vector<std::string> names;
    std::vector<uint32_t> rows;
    // Starts behind the 19 bytes of the greeting, which are not framed as messages.
    size_t parsed = 19;
    const auto Parse = [&] {
        const std::string& in = editor.received;
        for (;;) {
            // Both kinds of message begin with a command byte and a 32-bit field, the row or the
            // name's length. Less than that is left for the next call, and parsed stays where it
            // is.
            if (parsed + 5 > in.size()) return;
            // Each byte goes through uint8_t first: a plain char can be negative, and its sign
            // would fill the higher bits.
            const uint32_t field = uint32_t(uint8_t(in[parsed + 1])) << 24 | uint32_t(uint8_t(in[parsed + 2])) << 16 |
                                   uint32_t(uint8_t(in[parsed + 3])) << 8 | uint8_t(in[parsed + 4]);
            if (in[parsed] == 3) {
                rows.push_back(field);
                parsed += 5;
            } else if (in[parsed] == 2 && parsed + 5 + field <= in.size()) {
                names.push_back(in.substr(parsed + 5, field));
                parsed += 5 + field;
            } else {
                return;
            }
        }
    };
    ASSERT_TRUE(Await([&] { return editor.received.size() >= 19; }));
    const double greeted = since();
    EXPECT_EQ(editor.received.substr(0, 19), "hello, synctracker!");
    editor.Send("hello, demo!");
    // The asks go out ahead of the first row, so once a row is there the list of names is
    // complete.
    ASSERT_TRUE(Await([&] {
        Parse();
        return !rows.empty();
    }));
    const auto bore = std::find(names.begin(), names.end(), "bore:speed");
    ASSERT_NE(bore, names.end()) << "one track per effect cvar, named effect:cvar";
    EXPECT_NE(std::find(names.begin(), names.end(), "muck:minRadius"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "beat:kicks"), names.end()) << "registered by the scenes' init";
    EXPECT_EQ(std::find(names.begin(), names.end(), "banner:name"), names.end()) << "no effect's cvar";

    // A track's number is its place among the asks, hence the distance from the start of names.
    // The cursor goes in the same send, after the key.
    editor.Send(SetKey(uint32_t(bore - names.begin()), 0, 3.25f, TRACK_LINEAR) + SetRow(80));
    const double cursor = since();
    // Rows told before the demo read the cursor may still be on their way; then the editor's own
    // row is not told back, so the first one from there is the row after it.
    ASSERT_TRUE(Await([&] {
        Parse();
        return !rows.empty() && rows.back() >= 80;
    }));
    const double seeked = since();
    EXPECT_EQ(rows.back(), 81u) << "the cursor seeks the music, which goes on from there";
    editor.Send(PauseMessage(true) + std::string(1, '\5'));
    const double saving = since();
    std::string tracks;
    // The file is read anew on each round, so one that is missing or half written just costs
    // another try. The line is the key sent above: order 0, row 0, 3.25.
    ASSERT_TRUE(Await([&] {
        std::ifstream in(dir + "/demo.tracks", std::ios::binary);
        tracks.assign(std::istreambuf_iterator<char>(in), {});
        return tracks.find("track_key bore_speed 0 0 3.25 linear\n") != std::string::npos;
    })) << tracks;
    const double saved = since();
    // Paused, the rows told stand still.
    Parse();
    // Counted after Parse, so rows that were already received do not look like progress during the
    // pause.
    const size_t told = rows.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    editor.Take();
    Parse();
    EXPECT_LE(rows.size(), told + 1) << "at most the row it paused on";
    editor.Hangup();
    // Leaves the program time to notice the hangup and print its line before the signal ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);
    int status = 0;
    // The output file is read after this, when the program has exited and its buffered output is
    // written.
    waitpid(pid, &status, 0);
    // Exit status 143, that is 128 + 15: the program caught the signal and left by itself. Being
    // killed by it would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    std::ifstream in(dir + "/out.txt", std::ios::binary);
    const std::string said(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(said.find("rocket: connected to the editor at 127.0.0.1:" + std::to_string(editor.port) + ": " +
                        std::to_string(names.size()) + " tracks"),
              std::string::npos) << said;
    EXPECT_NE(said.find("demo: paused at order"), std::string::npos) << said;
    EXPECT_NE(said.find("rocket: the editor at 127.0.0.1:" + std::to_string(editor.port) + " went away"),
              std::string::npos) << said;
    std::printf("editor run: greeted %.0f ms after the start, %zu tracks; row 81 told %.1f ms after the cursor was "
                "sent to row 80; saved %.1f ms after the save\n",
                greeted, names.size(), seeked - cursor, saved - saving);
    Temp_Remove(dir);
}

// The program's start with "-rocket": an address it cannot take stops it with what it takes; a
// capture, which films on its own clock, takes no editor and says so.
TEST(RocketProgram, TheOptionIsCheckedAndACaptureTakesNoEditor) {
    const std::string dir = Temp_MakeDir("vorn-rocket-start");
    ASSERT_FALSE(dir.empty());
    // Runs the program to its end and returns its exit status, or -1 if a signal ended it. The
    // output file is opened for writing each time, so a run's text replaces that of the one
    // before.
    const auto Run = [&](std::vector<std::string> args, std::string* said) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(VORN_BINARY_DIR) != 0 || !std::freopen((dir + "/out.txt").c_str(), "w", stdout)) _exit(127);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            // Done before the pointers are collected, since inserting moves the strings and would
            // leave earlier pointers dangling.
            args.insert(args.begin(), "vorn");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null.
            argv.push_back(nullptr);
            execv(VORN_BINARY_DIR "/vorn", argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(dir + "/out.txt", std::ios::binary);
        said->assign(std::istreambuf_iterator<char>(in), {});
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string said;
    // Port 0 must stop the start with status 1 and a message that quotes the text as it was given.
    EXPECT_EQ(Run({"-nosound", "-frames", "1", "-rocket", "studio:0"}, &said), 1);
    EXPECT_NE(said.find("-rocket takes [HOST[:PORT]] (port 1 to 65535), such as -rocket 127.0.0.1:1338, not 'studio:0'"),
              std::string::npos) << said;
    // Here the option comes last and without a value, which is a valid address in itself, so the
    // capture is the reason that no editor is taken. The run still succeeds.
    EXPECT_EQ(Run({"-capture", dir + "/film", "-frames", "1", "-rocket"}, &said), 0);
    EXPECT_NE(said.find("rocket: a capture takes no editor"), std::string::npos) << said;
    EXPECT_EQ(said.find("no editor at"), std::string::npos) << "no connection is tried";
    Temp_Remove(dir);
}

}  // namespace
