// The socket back-end this system builds (POSIX, or Winsock in tests.exe), driven as the editor's
// client drives it: resolved, begun, polled until made, bytes both ways without waiting, the
// peer's close seen, a failure told from the peer's close; a port where nothing listens fails
// with a reason.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/socket.h"

namespace {

#if defined(_WIN32)
using Handle = SOCKET;
const Handle kNoHandle = INVALID_SOCKET;
void Shut(Handle h) { closesocket(h); }
#else
using Handle = int;
const Handle kNoHandle = -1;
void Shut(Handle h) { close(h); }
#endif

// The far side: a blocking listener on 127.0.0.1 through the system's own sockets.
struct Listener {
    Listener() {
#if defined(_WIN32)
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() {
        if (peer != kNoHandle) Shut(peer);
        if (listener != kNoHandle) Shut(listener);
#if defined(_WIN32)
        WSACleanup();
#endif
    }
    Handle listener = kNoHandle, peer = kNoHandle;
    uint16_t port = 0;
};

// Polls until the connection is made or has failed, as the frame loop would (at most 10 s: a
// refused connection on Windows is retried for about two before it is reported).
int32_t PollUntilSettled(const SocketBackend* net, intptr_t s, char* error, uint32_t size) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t state = SOCKET_CONNECTING;
    while ((state = net->poll(s, error, size)) == SOCKET_CONNECTING && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return state;
}

// What arrives within a second, read without waiting (0 from receive: nothing yet).
std::string ReceiveSome(const SocketBackend* net, intptr_t s, size_t want, int32_t* last) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    uint8_t buffer[64];
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        *last = net->receive(s, buffer, sizeof buffer);
        if (*last < 0) break;
        got.append(reinterpret_cast<const char*>(buffer), size_t(*last));
        if (*last == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

TEST(Socket, AConnectionIsMadeCarriesBytesBothWaysAndSeesThePeerClose) {
    Listener editor;
    ASSERT_NE(editor.port, 0);
    const SocketBackend* net = Socket_GetBackend();
    char error[256] = "";
    SocketAddress address[4];
    const uint32_t found = net->resolve("127.0.0.1", editor.port, address, 4, error, sizeof error);
    ASSERT_GE(found, 1u) << error;
    const intptr_t s = net->open(&address[0], error, sizeof error);
    ASSERT_NE(s, intptr_t(SOCKET_NONE)) << error;
    ASSERT_EQ(PollUntilSettled(net, s, error, sizeof error), SOCKET_READY) << error;
    editor.peer = accept(editor.listener, nullptr, nullptr);
    ASSERT_NE(editor.peer, kNoHandle);

    uint8_t nothing[8];
    EXPECT_EQ(net->receive(s, nothing, sizeof nothing), 0) << "nothing sent yet: no wait, no bytes";
    const char hello[] = "hello, demo";
    EXPECT_EQ(net->send(s, reinterpret_cast<const uint8_t*>(hello), sizeof hello - 1), int32_t(sizeof hello - 1));
    char heard[32] = {};
    EXPECT_EQ(recv(editor.peer, heard, sizeof hello - 1, MSG_WAITALL), int(sizeof hello - 1));
    EXPECT_STREQ(heard, hello);

    const char reply[] = "OK\x01\x02";
    ASSERT_EQ(send(editor.peer, reply, 4, 0), 4);
    int32_t last = 0;
    EXPECT_EQ(ReceiveSome(net, s, 4, &last), std::string(reply, 4));

    Shut(editor.peer);
    editor.peer = kNoHandle;
    ReceiveSome(net, s, 1, &last);
    EXPECT_EQ(last, SOCKET_CLOSED) << "the peer's close is seen";
    net->close(s);
}

TEST(Socket, AFailureIsNotTakenForThePeersClose) {
    const SocketBackend* net = Socket_GetBackend();
    char error[64];
    SocketAddress address;
    ASSERT_GE(net->resolve("127.0.0.1", 1, &address, 1, error, sizeof error), 1u) << error;  // the system started
    const intptr_t none = intptr_t(1) << 20;  // a handle that is no socket
    uint8_t byte = 0;
    EXPECT_EQ(net->receive(none, &byte, 1), int32_t(SOCKET_FAULT));
    EXPECT_EQ(net->send(none, &byte, 1), int32_t(SOCKET_FAULT));
}

TEST(Socket, APortWhereNothingListensFailsWithAReason) {
    uint16_t port = 0;
    {
        Listener gone;  // a port that was free a moment ago
        port = gone.port;
    }
    ASSERT_NE(port, 0);
    const SocketBackend* net = Socket_GetBackend();
    char error[256] = "";
    SocketAddress address;
    ASSERT_EQ(net->resolve("127.0.0.1", port, &address, 1, error, sizeof error), 1u) << error;
    const intptr_t s = net->open(&address, error, sizeof error);
    if (s == intptr_t(SOCKET_NONE)) {
        EXPECT_STRNE(error, "") << "refused at once, with a reason";
        return;
    }
    error[0] = 0;
    EXPECT_EQ(PollUntilSettled(net, s, error, sizeof error), SOCKET_FAILED);
    EXPECT_STRNE(error, "");
    net->close(s);
}

}  // namespace
