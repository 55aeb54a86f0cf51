#pragma once

// Plain POSIX sockets for talking to the simulated server byte by byte, so
// its tests depend on nothing but the server itself. Every read is bounded by
// a time-out; the defaults are generous because CI machines can be slow.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "fakeark/fakeark.h"

namespace tw::fakeark {

// Readable packets in test failures.
inline void PrintTo(const Packet& p, std::ostream* os) {
  *os << "{id " << p.id << ", type " << p.type << ", " << p.body.size() << " bytes \""
      << p.body.substr(0, 60) << (p.body.size() > 60 ? "...\"}" : "\"}");
}

}  // namespace tw::fakeark

namespace tw::fakeark::testing {

using Ms = std::chrono::milliseconds;
inline constexpr Ms kWait{10000};

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits until `fd` is readable; false on time-out.
inline bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // let the read report it
  }
}

inline int32_t int32At(const std::string& s, size_t at) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(s[at + i]);
  return static_cast<int32_t>(u);
}

// One TCP connection to 127.0.0.1.
class RawConn {
 public:
  enum class Read { kOk, kClosed, kTimeout };

  // Null when the connection is refused.
  static std::unique_ptr<RawConn> Dial(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return nullptr;
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<RawConn>(new RawConn(fd));
  }
  ~RawConn() { ::close(fd_); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool SendPacket(int32_t id, int32_t type, std::string_view body) {
    return Send(EncodePacket(id, type, body));
  }

  // Reads exactly n bytes into `out`.
  Read ReadExactly(size_t n, std::string& out, Ms timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    out.clear();
    char buf[65536];
    while (out.size() < n) {
      if (!waitReadable(fd_, deadline)) return Read::kTimeout;
      const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return Read::kClosed;
      out.append(buf, static_cast<size_t>(r));
    }
    return Read::kOk;
  }

  // One whole packet, or nothing when the connection closed or went quiet.
  std::optional<Packet> ReadPacket(Ms timeout = kWait) {
    std::string head, rest;
    if (ReadExactly(4, head, timeout) != Read::kOk) return std::nullopt;
    const int32_t size = int32At(head, 0);
    if (size < 10 || size > kMaxPacketSize) return std::nullopt;
    if (ReadExactly(static_cast<size_t>(size), rest, timeout) != Read::kOk) return std::nullopt;
    return Packet{int32At(rest, 0), int32At(rest, 4), rest.substr(8, rest.size() - 10)};
  }

  // True once the peer has closed (bytes still in flight are discarded).
  bool WaitClosed(Ms timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
      if (!waitReadable(fd_, deadline)) return false;
      const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return true;
    }
  }

  // True when nothing arrives and the connection stays open for `window`.
  bool Quiet(Ms window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    return !waitReadable(fd_, deadline);
  }

 private:
  explicit RawConn(int fd) : fd_(fd) {}
  int fd_;
};

// A UDP socket aimed at one port of 127.0.0.1.
class RawUdp {
 public:
  explicit RawUdp(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    const sockaddr_in a = loopback(port);
    ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  ~RawUdp() { ::close(fd_); }
  RawUdp(const RawUdp&) = delete;
  RawUdp& operator=(const RawUdp&) = delete;

  bool Send(std::string_view d) {
    return ::send(fd_, d.data(), d.size(), 0) == static_cast<ssize_t>(d.size());
  }
  // One datagram, or nothing within the time-out.
  std::optional<std::string> Receive(Ms timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[2048];
    for (;;) {
      if (!waitReadable(fd_, deadline)) return std::nullopt;
      const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::nullopt;
      return std::string(buf, static_cast<size_t>(r));
    }
  }
  // Sends and waits for the answer.
  std::optional<std::string> Ask(std::string_view d, Ms timeout = kWait) {
    if (!Send(d)) return std::nullopt;
    return Receive(timeout);
  }

 private:
  int fd_;
};

}  // namespace tw::fakeark::testing
