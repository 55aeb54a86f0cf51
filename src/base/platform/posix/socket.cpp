#include "base/platform/socket.h"

#include <unistd.h>

#include <cerrno>

namespace tw::platform {

void StartSockets() {}

SocketHandle OpenSocket(int family, int type, int& err) {
  int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  err = fd < 0 ? errno : 0;
  return fd;
}

int CloseSocket(SocketHandle s) {
  // The descriptor is gone even when close reports an error, so it is never
  // closed twice; EINTR is no failure.
  if (::close(s) != 0 && errno != EINTR) return errno;
  return 0;
}

int StartConnect(SocketHandle s, const sockaddr* addr, socklen_t len) {
  if (::connect(s, addr, len) == 0) return 0;
  // EINTR: the connect goes on; wait for it.
  if (errno == EINTR) return EINPROGRESS;
  return errno;
}

int PendingError(SocketHandle s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

int64_t SendSome(SocketHandle s, const char* data, size_t len, int& err) {
  for (;;) {
    ssize_t n = ::send(s, data, len, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    err = errno;
    return -1;
  }
}

int64_t ReceiveSome(SocketHandle s, char* buf, size_t cap, int& err) {
  for (;;) {
    ssize_t n = ::recv(s, buf, cap, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    err = errno;
    return -1;
  }
}

int WaitSocket(SocketHandle s, short events, int ms, int& err) {
  for (;;) {
    pollfd p{s, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno == EINTR) continue;
    err = errno;
    return -1;
  }
}

}  // namespace tw::platform
