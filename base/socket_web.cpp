// The web build's socket back-end: a page reaches no TCP peer, so there is no connection to make.
#include "base/socket.h"

#include "base/reason.h"

namespace {

void NoConnection(char* error, uint32_t errorSize) {
    Reason_Fail(error, errorSize, "a web page cannot open a TCP connection; run vorn on Linux or Windows");
}

uint32_t Resolve(const char*, uint16_t, SocketAddress*, uint32_t, char* error, uint32_t errorSize) {
    NoConnection(error, errorSize);
    return 0;
}

intptr_t Open(const SocketAddress*, char* error, uint32_t errorSize) {
    NoConnection(error, errorSize);
    return SOCKET_NONE;
}

int32_t Poll(intptr_t, char*, uint32_t) { return SOCKET_FAILED; }
int32_t Send(intptr_t, const uint8_t*, uint32_t) { return SOCKET_FAULT; }
int32_t Receive(intptr_t, uint8_t*, uint32_t) { return SOCKET_FAULT; }
void Close(intptr_t) {}

const SocketBackend kNone = {"none (web)", Resolve, Open, Poll, Send, Receive, Close};

}  // namespace

const SocketBackend* Socket_GetBackend() { return &kNone; }
