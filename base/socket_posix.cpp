// The socket back-end of POSIX systems (Linux): non-blocking TCP through the BSD socket calls.
#include "base/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/reason.h"

namespace {

uint32_t Resolve(const char* host, uint16_t port, SocketAddress* out, uint32_t capacity, char* error,
                 uint32_t errorSize) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Naming the stream type keeps getaddrinfo from listing an address again for each other socket
    // type.
    hints.ai_socktype = SOCK_STREAM;
    // The largest port, 65535, takes five digits and a null.
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0 || !found) {
        Reason_Fail(error, errorSize, "%s", gai_strerror(status));
        return 0;
    }
    uint32_t count = 0;
    for (const addrinfo* a = found; a && count < capacity; a = a->ai_next) {
        // An address too long for the slot is skipped whole, since a cut one would be useless;
        // count stays, so the next one takes the slot.
        if (a->ai_addrlen > sizeof out[count].bytes) continue;
        std::memcpy(out[count].bytes, a->ai_addr, a->ai_addrlen);
        out[count++].length = uint32_t(a->ai_addrlen);
    }
    // The entries in out are copies, so the system's list can go.
    freeaddrinfo(found);
    if (count == 0) Reason_Fail(error, errorSize, "no address of a kind this build knows");
    return count;
}

intptr_t Open(const SocketAddress* address, char* error, uint32_t errorSize) {
    // The copy gives the raw bytes the alignment a socket address needs, and lets the family be
    // read from them.
    sockaddr_storage storage = {};
    std::memcpy(&storage, address->bytes, address->length);
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Reason_Fail(error, errorSize, "%s", std::strerror(errno));
        return SOCKET_NONE;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // small messages go at once
    // Non-blocking mode must be set before connect, or connect would wait for the peer.
    // EINPROGRESS is the usual answer, and after EINTR the attempt goes on in the background; Poll
    // learns the outcome of both.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        (connect(fd, reinterpret_cast<const sockaddr*>(&storage), socklen_t(address->length)) != 0 &&
         errno != EINPROGRESS && errno != EINTR)) {
        // The reason is written before close, which may change errno.
        Reason_Fail(error, errorSize, "%s", std::strerror(errno));
        close(fd);
        return SOCKET_NONE;
    }
    return fd;
}

int32_t Poll(intptr_t socket, char* error, uint32_t errorSize) {
    pollfd p = {int(socket), POLLOUT, 0};
    // The zero timeout returns at once. No event yet, or a failed poll call, reads as still
    // connecting, so the caller asks again.
    if (poll(&p, 1, 0) <= 0) return SOCKET_CONNECTING;
    int failure = 0;
    socklen_t length = sizeof failure;
    // A socket turns writable when the attempt ends, whether it succeeded or not; SO_ERROR tells
    // which.
    if (getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
    if (failure == 0 && !(p.revents & (POLLERR | POLLHUP))) return SOCKET_READY;
    // A hang-up that left no error code is reported as a refused connection.
    Reason_Fail(error, errorSize, "%s", std::strerror(failure ? failure : ECONNREFUSED));
    return SOCKET_FAILED;
}

// Sorts errno for Send and Receive: 0 means nothing moved and the call can be repeated later,
// while a broken or reset connection counts as closed by the peer.
int32_t Failure(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return 0;
    return error == EPIPE || error == ECONNRESET ? SOCKET_CLOSED : SOCKET_FAULT;
}

int32_t Send(intptr_t socket, const uint8_t* data, uint32_t size) {
    const ssize_t sent = send(int(socket), data, size, MSG_NOSIGNAL);  // a closed peer is no signal
    // The count may be less than size; the rest is the caller's to send again.
    return sent >= 0 ? int32_t(sent) : Failure(errno);
}

int32_t Receive(intptr_t socket, uint8_t* data, uint32_t size) {
    const ssize_t got = recv(int(socket), data, size, 0);
    // On TCP a read of 0 bytes means the peer closed its side. "Nothing has come yet" arrives as
    // EAGAIN instead, which Failure turns into 0.
    if (got == 0) return SOCKET_CLOSED;
    return got > 0 ? int32_t(got) : Failure(errno);
}

void Close(intptr_t socket) {
    if (socket != SOCKET_NONE) close(int(socket));
}

// The functions stand in the order of SocketBackend's fields.
const SocketBackend kPosix = {"POSIX sockets", Resolve, Open, Poll, Send, Receive, Close};

}  // namespace

const SocketBackend* Socket_GetBackend() { return &kPosix; }
