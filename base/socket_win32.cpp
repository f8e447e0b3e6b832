// The socket back-end of Windows: non-blocking TCP through Winsock 2 (ws2_32).
#include "base/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "base/reason.h"

namespace {

// Winsock must be started before other socket calls. Resolve does it on first use and this flag
// keeps it to one successful start.
struct WinsockState {
    bool started;
};
WinsockState s_winsock;

// Adds the error number to the text. The result is always false, so callers returning a count or a
// handle ignore it and return their own failure value.
bool Fail(char* error, uint32_t errorSize, const char* what, int code) {
    return Reason_Fail(error, errorSize, "%s (Winsock error %d)", what, code);
}

uint32_t Resolve(const char* host, uint16_t port, SocketAddress* out, uint32_t capacity, char* error,
                 uint32_t errorSize) {
    if (!s_winsock.started) {
        WSADATA data;
        const int status = WSAStartup(MAKEWORD(2, 2), &data);
        // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before
        // Winsock runs.
        if (status != 0) {
            Fail(error, errorSize, "Winsock did not start", status);
            return 0;
        }
        // Set only after success, so a later Resolve tries again after a failed start.
        s_winsock.started = true;
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that an address is not listed once for each type.
    hints.ai_socktype = SOCK_STREAM;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0 || !found) {
        Fail(error, errorSize, "no such host", status);
        return 0;
    }
    uint32_t count = 0;
    for (const addrinfo* a = found; a && count < capacity; a = a->ai_next) {
        // Too long for the slot: skipped without advancing count, so out has no gaps.
        if (a->ai_addrlen > sizeof out[count].bytes) continue;
        std::memcpy(out[count].bytes, a->ai_addr, a->ai_addrlen);
        out[count++].length = uint32_t(a->ai_addrlen);
    }
    freeaddrinfo(found);
    if (count == 0) Reason_Fail(error, errorSize, "no address of a kind this build knows");
    return count;
}

// Relies on Resolve having run first, both for the address and for starting Winsock.
intptr_t Open(const SocketAddress* address, char* error, uint32_t errorSize) {
    sockaddr_storage storage = {};
    std::memcpy(&storage, address->bytes, address->length);
    const SOCKET s = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        Fail(error, errorSize, "no socket", WSAGetLastError());
        return SOCKET_NONE;
    }
    u_long nonBlocking = 1;
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Non-blocking comes first so that connect returns at once; it then reports WSAEWOULDBLOCK,
    // which here means the attempt is under way.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        (connect(s, reinterpret_cast<const sockaddr*>(&storage), int(address->length)) != 0 &&
         WSAGetLastError() != WSAEWOULDBLOCK)) {
        // The error is read before closesocket, which may replace it.
        Fail(error, errorSize, "cannot connect", WSAGetLastError());
        closesocket(s);
        return SOCKET_NONE;
    }
    return intptr_t(s);
}

int32_t Poll(intptr_t socket, char* error, uint32_t errorSize) {
    const SOCKET s = SOCKET(socket);
    // Winsock reports a made connection in the write set and a failed one in the exception set.
    // Without the second set, a refused connection would look like one still connecting.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval now = {0, 0};
    // Winsock ignores the first argument. The zero time makes this a poll; neither set ready, or
    // an error from select, reads as still connecting.
    if (select(0, nullptr, &writable, &failed, &now) <= 0) return SOCKET_CONNECTING;
    if (FD_ISSET(s, &writable)) return SOCKET_READY;
    int code = 0;
    int length = sizeof code;
    // Fetches why the attempt failed; WSAECONNREFUSED gets its own wording.
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
    Fail(error, errorSize, code == WSAECONNREFUSED ? "connection refused" : "cannot connect", code);
    return SOCKET_FAILED;
}

// Takes a Winsock code, not errno. A call that would block gives 0, so the caller tries again
// later; a reset, aborted or shut-down connection counts as closed.
int32_t Failure(int code) {
    if (code == WSAEWOULDBLOCK || code == WSAEINTR) return 0;
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN ? SOCKET_CLOSED : SOCKET_FAULT;
}

int32_t Send(intptr_t socket, const uint8_t* data, uint32_t size) {
    const int sent = send(SOCKET(socket), reinterpret_cast<const char*>(data), int(size), 0);
    // A full send buffer can take only part of the data, so the count may be below size.
    return sent != SOCKET_ERROR ? int32_t(sent) : Failure(WSAGetLastError());
}

int32_t Receive(intptr_t socket, uint8_t* data, uint32_t size) {
    const int got = recv(SOCKET(socket), reinterpret_cast<char*>(data), int(size), 0);
    // 0 bytes is the peer's orderly close; having no data yet is an error code that Failure maps
    // to 0.
    if (got == 0) return SOCKET_CLOSED;
    return got != SOCKET_ERROR ? int32_t(got) : Failure(WSAGetLastError());
}

void Close(intptr_t socket) {
    // SOCKET_NONE is what a failed Open returns, so its result can be passed here unchecked.
    if (socket != SOCKET_NONE) closesocket(SOCKET(socket));
}

// Positional, so the order must match SocketBackend's fields.
const SocketBackend kWinsock = {"Winsock", Resolve, Open, Poll, Send, Receive, Close};

}  // namespace

const SocketBackend* Socket_GetBackend() { return &kWinsock; }
