#pragma once

// TCP and UDP sockets with connect time-outs and read/write deadlines: the
// one module for networking (POSIX sockets or Winsock through the platform
// layer's socket calls).
//
// A connection is owned by one caller at a time and is not thread-safe: every
// call, Close included, must come from its owner (the RCON client serialises
// them under its lock). Sockets are non-blocking underneath; each read and
// write waits with poll for at most the time left to its deadline.
//
// Errors carry Go's network texts: "dial tcp 127.0.0.1:1: connect: connection
// refused", "dial tcp 10.255.255.1:27020: i/o timeout" and
// "read tcp 127.0.0.1:27020: i/o timeout" (code kTimeout), "EOF" or
// "unexpected EOF" and "read tcp ...: connection reset by peer" (code
// kClosed), "write tcp ...: broken pipe" (code kClosed). Errors name the
// remote address only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw::net {

using Clock = std::chrono::steady_clock;

// Splits "host:port" (IPv6 hosts in brackets, which are removed). Fails with
// "address TEXT: missing port in address" and Go's other texts ("too many
// colons in address", "missing ']' in address", ...). The host or the port
// may be empty.
Status SplitHostPort(std::string_view addr, std::string& host, std::string& port);

// One TCP connection with TCP_NODELAY set, owned by whoever dialled it and
// closed when destroyed. Used by the RCON client.
class TcpConn {
 public:
  // Resolves and connects, all within `timeout` (zero or less: no limit). An
  // empty host means this machine. Each resolved address is tried in turn.
  static Result<std::unique_ptr<TcpConn>> Dial(std::string_view addr,
                                               std::chrono::nanoseconds timeout);
  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Deadlines apply to every later read or write until changed; a time point
  // of Clock::time_point::max() means none.
  void SetDeadline(Clock::time_point t) { read_deadline_ = write_deadline_ = t; }
  void SetReadDeadline(Clock::time_point t) { read_deadline_ = t; }
  void SetWriteDeadline(Clock::time_point t) { write_deadline_ = t; }

  // Writes all bytes or fails.
  Status WriteAll(std::string_view bytes);
  // Reads exactly n bytes into `buf`, which the caller owns; never allocates
  // on success. End of stream before the first byte gives "EOF",
  // later "unexpected EOF" (both kClosed); the deadline gives kTimeout.
  Status ReadFull(char* buf, size_t n);
  // Closes the socket; a second Close returns ok. Reads and writes after it
  // fail with "... use of closed network connection" (kClosed).
  Status Close();

 private:
  TcpConn(std::intptr_t fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
  std::intptr_t fd_;    // The platform's socket handle; -1 once closed.
  std::string remote_;  // "ip:port" of the peer, for error texts.
  Clock::time_point read_deadline_ = Clock::time_point::max();
  Clock::time_point write_deadline_ = Clock::time_point::max();
};

// One connected UDP socket, owned by whoever dialled it and closed when
// destroyed. Used by the server information query.
class UdpConn {
 public:
  // A connected UDP socket aimed at `addr`; a host name is resolved within
  // `timeout` (zero or less: no limit). Errors read "dial udp ...".
  static Result<std::unique_ptr<UdpConn>> Dial(std::string_view addr,
                                               std::chrono::nanoseconds timeout = {});
  ~UdpConn();
  UdpConn(const UdpConn&) = delete;
  UdpConn& operator=(const UdpConn&) = delete;

  // The deadline for every later Send and Receive until changed.
  void SetDeadline(Clock::time_point t) { deadline_ = t; }
  Status Send(std::string_view datagram);
  // Receives one datagram of at most `cap` bytes (longer ones are cut) and
  // returns its length. Errors read "read udp ADDR: ..." (kTimeout for the
  // deadline).
  Result<size_t> Receive(char* buf, size_t cap);
  Status Close();

 private:
  UdpConn(std::intptr_t fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
  std::intptr_t fd_;
  std::string remote_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace tw::net
