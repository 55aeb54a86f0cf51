#include "base/platform/socket.h"

#include <cerrno>
#include <climits>

#include "base/platform/windows/win_error.h"

namespace tw::platform {
namespace {

int lastError() { return ErrnoFromWindows(static_cast<DWORD>(WSAGetLastError())); }

int clampLength(size_t len) { return static_cast<int>(len > INT_MAX ? INT_MAX : len); }

bool isDatagram(SOCKET s) {
  int type = 0;
  int len = sizeof type;
  return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0 &&
         type == SOCK_DGRAM;
}

}  // namespace

void StartSockets() {
  // Winsock stays started for the life of the process.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SocketHandle OpenSocket(int family, int type, int& err) {
  StartSockets();
  SOCKET s =
      WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    err = lastError();
    return s;
  }
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) {
    err = lastError();
    closesocket(s);
    return INVALID_SOCKET;
  }
  err = 0;
  return s;
}

int CloseSocket(SocketHandle s) { return closesocket(s) == 0 ? 0 : lastError(); }

int StartConnect(SocketHandle s, const sockaddr* addr, socklen_t len) {
  if (::connect(s, addr, len) == 0) return 0;
  int code = WSAGetLastError();
  // A non-blocking connect under way reports "would block" on Winsock.
  if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS) return EINPROGRESS;
  return ErrnoFromWindows(static_cast<DWORD>(code));
}

int PendingError(SocketHandle s) {
  int code = 0;
  int len = sizeof code;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &len) != 0) {
    return lastError();
  }
  return code == 0 ? 0 : ErrnoFromWindows(static_cast<DWORD>(code));
}

int64_t SendSome(SocketHandle s, const char* data, size_t len, int& err) {
  int n = ::send(s, data, clampLength(len), 0);
  if (n >= 0) return n;
  err = lastError();
  return -1;
}

int64_t ReceiveSome(SocketHandle s, char* buf, size_t cap, int& err) {
  int n = ::recv(s, buf, clampLength(cap), 0);
  if (n >= 0) return n;
  int code = WSAGetLastError();
  // A datagram longer than the buffer arrives cut, as on POSIX.
  if (code == WSAEMSGSIZE) return static_cast<int64_t>(cap);
  // Winsock reports the "port unreachable" answer to an earlier datagram as
  // a reset; POSIX, and so Tidewatch's texts, call it a refused connection.
  if (code == WSAECONNRESET && isDatagram(s)) {
    err = ECONNREFUSED;
    return -1;
  }
  err = ErrnoFromWindows(static_cast<DWORD>(code));
  return -1;
}

int WaitSocket(SocketHandle s, short events, int ms, int& err) {
  WSAPOLLFD p{s, events, 0};
  int n = WSAPoll(&p, 1, ms);
  if (n >= 0) {
    // A refused connect shows only as an error or hang-up; it counts as ready.
    return n > 0 ? 1 : 0;
  }
  err = lastError();
  return -1;
}

}  // namespace tw::platform
