// A TCP connection to a peer, never blocking: the one seam to the system's sockets, as the
// audio outputs are to the sound devices. Each system has one back-end in a file of its own
// (socket_posix.cpp, socket_win32.cpp, socket_web.cpp, which says there is none), a small table
// of functions; the caller polls it once a frame and never waits on it.
//
//   const SocketBackend* net = Socket_GetBackend();
//   SocketAddress address;
//   if (net->resolve("127.0.0.1", 1338, &address, 1, error, sizeof error)) {   // may wait: start-up only
//       intptr_t s = net->open(&address, error, sizeof error);              // connecting
//       each frame: net->poll(s, ...) until SOCKET_READY, then send and receive what is ready
//   }
#pragma once
#include <cstdint>

enum { SOCKET_NONE = -1 };

// An address the back-end resolved, kept as its own bytes.
struct SocketAddress {
    uint8_t bytes[128];
    uint32_t length;
};

enum SocketPoll { SOCKET_CONNECTING, SOCKET_READY, SOCKET_FAILED };
// What receive and send return besides a count of bytes (not SOCKET_ERROR: Winsock's own macro).
enum { SOCKET_CLOSED = -1, SOCKET_FAULT = -2 };

struct SocketBackend {
    const char* name;
    // HOST (a name or a numeric address) and PORT into its addresses (a name may have an IPv6 and
    // an IPv4 one), at most capacity, in the order to try them; may wait for a name server, so it
    // runs before the frame loop. How many, or 0 with a reason.
    uint32_t (*resolve)(const char* host, uint16_t port, SocketAddress* out, uint32_t capacity, char* error,
                        uint32_t errorSize);
    // A connection begun, not waited for: a handle, or SOCKET_NONE with a reason.
    intptr_t (*open)(const SocketAddress* address, char* error, uint32_t errorSize);
    // Whether the connection is made; SOCKET_FAILED with a reason (refused, unreachable).
    int32_t (*poll)(intptr_t socket, char* error, uint32_t errorSize);
    // Bytes taken (0 when the system holds no more now), or SOCKET_CLOSED / SOCKET_FAULT.
    int32_t (*send)(intptr_t socket, const uint8_t* data, uint32_t size);
    // Bytes read (0 when none has come), SOCKET_CLOSED when the peer closed it, or SOCKET_FAULT.
    int32_t (*receive)(intptr_t socket, uint8_t* data, uint32_t size);
    void (*close)(intptr_t socket);            // SOCKET_NONE: nothing
};

const SocketBackend* Socket_GetBackend();      // this system's (the build links exactly one)
