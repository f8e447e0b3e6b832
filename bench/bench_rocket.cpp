// What the sync editor's client costs a frame, connected to an editor on the loopback: a frame
// with nothing from the editor (the poll and the row told as the music moves), and a frame that
// takes a burst of keys (an editor sending a whole document's keys on connecting).
#include <benchmark/benchmark.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"
#include "sequencer/rocket.h"
#include "sequencer/tracks.h"

namespace {

int32_t Rows(uint16_t order) { return order < 40 ? 256 : 0; }  // 40 orders of 256 rows
uint32_t s_at;
uint32_t Read(float* fraction) {
    *fraction = 0.0f;
    return s_at;
}
const ClockSource kSource = {Read, Rows, nullptr, nullptr};

const int kCvars = 16;
Cvar s_cvars[kCvars];
char s_names[kCvars][32];

bool Seek(uint16_t, uint16_t) { return true; }
void Pause(bool) {}
void Save() {}
const RocketHooks kHooks = {Seek, Pause, Save};

// One connected client and the editor's end of it.
struct Session {
    int listener = -1, peer = -1;
    double now = 0.0;

    bool Open() {
        Clock_SetSource(&kSource);
        Cmd_Init();
        Cvar_Init();
        for (int i = 0; i < kCvars; ++i) {
            std::snprintf(s_names[i], sizeof s_names[i], "alpha_value%d", i);
            s_cvars[i] = {s_names[i], nullptr, 0.0f, CVAR_TEXT("0")};
            Cvar_Register(&s_cvars[i]);
        }
        Tracks_Init();
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
            return false;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        Cvar* asked[kCvars];
        for (int i = 0; i < kCvars; ++i) asked[i] = &s_cvars[i];
        if (!Rocket_Start("127.0.0.1", ntohs(address.sin_port), asked, kCvars, &kHooks)) return false;
        Rocket_Update(now);
        peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char greeting[19];
        for (int i = 0; i < 100 && recv(peer, greeting, sizeof greeting, MSG_DONTWAIT) != 19; ++i) Rocket_Update(now += 0.01);
        send(peer, "hello, demo!", 12, 0);
        for (int i = 0; i < 1000 && !Rocket_IsConnected(); ++i) Rocket_Update(now += 0.01);
        return Rocket_IsConnected();
    }
    void Drain() {
        char buffer[65536];
        while (recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    void Close() {
        Rocket_Stop();
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
        Tracks_Shutdown();
        Cvar_Shutdown();
        Cmd_Shutdown();
        Clock_SetSource(nullptr);
    }
};

void PutU32(std::string* out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out->append(b, 4);
}

// A frame of the demo with the editor connected and quiet: 21 frames a row.
void BM_RocketFrameIdle(benchmark::State& state) {
    Session session;
    if (!session.Open()) {
        state.SkipWithError("no loopback connection");
        session.Close();
        return;
    }
    uint64_t frame = 0;
    for (auto _ : state) {
        const uint32_t row = uint32_t(frame++ / 21) % (40 * 256);
        s_at = Clock_Pack(uint16_t(row / 256), uint16_t(row % 256));
        Rocket_Update(session.now += 1.0 / 70.0);
        if ((frame & 4095) == 0) {
            state.PauseTiming();
            session.Drain();
            state.ResumeTiming();
        }
    }
    session.Close();
}
BENCHMARK(BM_RocketFrameIdle);

// A burst of N keys spread over the tracks (each burst keys the same rows with new values), taken
// in as many updates as it needs (up to 64 KiB of messages an update).
void BM_RocketKeyBurst(benchmark::State& state) {
    Session session;
    if (!session.Open()) {
        state.SkipWithError("no loopback connection");
        session.Close();
        return;
    }
    const int keys = int(state.range(0));
    float value = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        value += 1.0f;
        std::string burst;
        for (int i = 0; i < keys; ++i) {
            burst += char(0);
            PutU32(&burst, uint32_t(i % kCvars));
            PutU32(&burst, uint32_t(i / kCvars) * 3);
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            PutU32(&burst, bits);
            burst += char(1);
        }
        send(session.peer, burst.data(), burst.size(), 0);
        session.Drain();
        const int last = keys - 1;
        const uint32_t lastRow = uint32_t(last / kCvars) * 3;
        const uint32_t lastPosition = Clock_Pack(uint16_t(lastRow / 256), uint16_t(lastRow % 256));
        state.ResumeTiming();
        float got = -1.0f;
        while (!(Tracks_ValueAt(s_names[last % kCvars], lastPosition, 0.0f, &got) && got == value)) {
            Rocket_Update(session.now += 1.0 / 70.0);
        }
    }
    session.Close();
}
BENCHMARK(BM_RocketKeyBurst)->Arg(100)->Arg(4096);

// The thread's own CPU time: a busy machine's preemptions are not the update's.
double ThreadMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A hostile flood: every row of the song keyed on one track from the last row back, each key
// going to the front. The time of the whole flood, and its longest update in CPU time
// ("longest_ms"), which the client's budget of a frame keeps near 2 ms however long the track grows.
void BM_RocketFloodLongestUpdate(benchmark::State& state) {
    Session session;
    if (!session.Open()) {
        state.SkipWithError("no loopback connection");
        session.Close();
        return;
    }
    const uint32_t rows = 40 * 256;
    double longest = 0.0;
    float value = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        Tracks_RemoveTrack(s_names[0]);
        value += 1.0f;
        std::string flood;
        for (uint32_t i = 0; i < rows; ++i) {
            flood += char(0);
            PutU32(&flood, 0);
            PutU32(&flood, rows - 1 - i);
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            PutU32(&flood, bits);
            flood += char(0);
        }
        state.ResumeTiming();
        size_t sent = 0;
        float got = -1.0f;
        while (!(Tracks_ValueAt(s_names[0], 0, 0.0f, &got) && got == value && Tracks_KeyCount(0) == int32_t(rows))) {
            if (sent < flood.size()) {
                const ssize_t n = send(session.peer, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT);
                if (n > 0) sent += size_t(n);
            }
            const double t0 = ThreadMs();
            Rocket_Update(session.now += 1.0 / 70.0);
            const double ms = ThreadMs() - t0;
            if (ms > longest) longest = ms;
        }
        state.PauseTiming();
        session.Drain();
        state.ResumeTiming();
    }
    state.counters["longest_ms"] = longest;
    session.Close();
}
BENCHMARK(BM_RocketFloodLongestUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
