#pragma once

// TCP and UDP sockets with connect time-outs and read/write deadlines: the
// one platform module for networking (POSIX sockets and poll here).
//
// A connection is owned by one caller at a time; it is not thread-safe, except
// that Close may race with nothing. Errors carry network texts such as
// "dial tcp 127.0.0.1:1: connect: connection refused",
// "read tcp 127.0.0.1:27020: i/o timeout" (code kTimeout) and "EOF" or
// "unexpected EOF" (code kClosed).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw::net {

using Clock = std::chrono::steady_clock;

// Splits "host:port" (IPv6 hosts in brackets). Fails with
// "address TEXT: missing port in address" and similar.
Status SplitHostPort(std::string_view addr, std::string& host, std::string& port);

class TcpConn {
 public:
  // Resolves and connects, all within `timeout`.
  static Result<std::unique_ptr<TcpConn>> Dial(std::string_view addr, std::chrono::nanoseconds timeout);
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
  // Reads exactly n bytes. End of stream before the first byte gives "EOF",
  // later "unexpected EOF" (both kClosed); the deadline gives kTimeout.
  Status ReadFull(char* buf, size_t n);
  // Closes the socket; a second Close returns ok.
  Status Close();

 private:
  TcpConn(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
  int fd_;
  std::string remote_;  // "host:port" for error texts.
  Clock::time_point read_deadline_ = Clock::time_point::max();
  Clock::time_point write_deadline_ = Clock::time_point::max();
};

class UdpConn {
 public:
  // A connected UDP socket aimed at `addr`.
  static Result<std::unique_ptr<UdpConn>> Dial(std::string_view addr);
  ~UdpConn();
  UdpConn(const UdpConn&) = delete;
  UdpConn& operator=(const UdpConn&) = delete;

  void SetDeadline(Clock::time_point t) { deadline_ = t; }
  Status Send(std::string_view datagram);
  // Receives one datagram of at most `cap` bytes (longer ones are cut).
  Result<size_t> Receive(char* buf, size_t cap);
  Status Close();

 private:
  UdpConn(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
  int fd_;
  std::string remote_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace tw::net
