#pragma once

// The few socket calls whose form differs between POSIX sockets and Winsock,
// behind one set of names, for base/net. Names, addresses and the other calls
// (getaddrinfo, connect, getsockopt) are the same on both once the right
// headers are in: this header brings them in.
//
// Plain functions; any thread may call them. Errors are errno values (Winsock
// codes mapped), so that the texts read the same on both platforms.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace tw::platform {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
#endif

// Readiness to wait for.
constexpr short kWaitRead = POLLIN;
constexpr short kWaitWrite = POLLOUT;

// Makes the socket library ready (Winsock's start-up, once per process).
void StartSockets();

// A non-blocking socket that child processes do not inherit, or kNoSocket
// with the error in `err`.
SocketHandle OpenSocket(int family, int type, int& err);

// Closes; returns 0 or an errno value.
int CloseSocket(SocketHandle s);

// Starts a connect: 0 when connected, EINPROGRESS while it goes on, or the
// errno value of a failure.
int StartConnect(SocketHandle s, const sockaddr* addr, socklen_t len);

// The pending error of a socket (SO_ERROR), as an errno value.
int PendingError(SocketHandle s);

// Sends without raising SIGPIPE; returns the bytes sent, or -1 with the
// errno value in `err`.
int64_t SendSome(SocketHandle s, const char* data, size_t len, int& err);

// Receives; returns the bytes received (0 at end of stream), or -1 with the
// errno value in `err`.
int64_t ReceiveSome(SocketHandle s, char* buf, size_t cap, int& err);

// Waits up to `ms` milliseconds (-1: no limit) for `events` on the socket:
// 1 when ready (hang-ups and errors count), 0 at the time-out, -1 with the
// errno value in `err`.
int WaitSocket(SocketHandle s, short events, int ms, int& err);

}  // namespace tw::platform
