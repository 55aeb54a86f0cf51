#pragma once

// Plain sockets on 127.0.0.1 for the peer side of network tests: the end a
// test holds itself when it checks Tidewatch's own sockets, the simulated
// server or an HTTP client byte by byte. They are Boost.Asio sockets driven
// one operation at a time, so they behave alike on every platform, and every
// wait is bounded by a time-out (and, where given, ended by a stop token).
//
// Each object belongs to one thread at a time and is not thread-safe. A
// connection accepted by a RawListener shares the listener's I/O context and
// must stay on the listener's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tw::testing {

namespace internal {
struct RawTcpState;
struct RawListenerState;
struct RawUdpState;
struct RawHolderState;
}  // namespace internal

// Generous enough for a sanitizer build, or a Windows build under wine, on a
// busy 2-core machine.
inline constexpr std::chrono::milliseconds kRawWait{10'000};

// One TCP connection on 127.0.0.1, dialled or accepted.
class RawTcp {
 public:
  enum class Read { kOk, kClosed, kTimeout };

  // Connects to 127.0.0.1:`port`; null when refused or not connected within
  // `timeout`.
  static std::unique_ptr<RawTcp> Dial(uint16_t port, std::chrono::milliseconds timeout = kRawWait);
  ~RawTcp();
  RawTcp(const RawTcp&) = delete;
  RawTcp& operator=(const RawTcp&) = delete;

  // Writes all of `bytes`; false when the connection failed, the time-out
  // passed or `stop` was requested first.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = kRawWait,
            std::stop_token stop = {});

  // Appends what one read brings (at least a byte) to `out`. kClosed at the
  // end of the stream or on an error; kTimeout when nothing came in time or
  // `stop` was requested.
  Read ReadSome(std::string& out, std::chrono::milliseconds timeout = kRawWait,
                std::stop_token stop = {});
  // Reads exactly `n` bytes into `out` (which it empties first).
  Read ReadExactly(size_t n, std::string& out, std::chrono::milliseconds timeout = kRawWait);
  // Everything up to the end of the stream, or up to the time-out.
  std::string ReadToEnd(std::chrono::milliseconds timeout = kRawWait);

  // True once the peer has closed (bytes still in flight are discarded).
  bool WaitClosed(std::chrono::milliseconds timeout = kRawWait);
  // True when nothing arrives and the connection stays open for `window`;
  // nothing is taken from the stream.
  bool Quiet(std::chrono::milliseconds window);

  // Ends the sending direction: the peer reads the end of the stream.
  void ShutdownSend();
  // Closes with a zero linger time, so that the peer gets a reset instead of
  // an orderly end.
  void CloseWithReset();

 private:
  friend class RawListener;
  explicit RawTcp(std::unique_ptr<internal::RawTcpState> state);
  std::unique_ptr<internal::RawTcpState> state_;
};

// A TCP listener on 127.0.0.1 at a port the operating system picks.
class RawListener {
 public:
  // Listens with a queue of `backlog` pending connections. Throws
  // std::system_error when it cannot listen.
  explicit RawListener(int backlog = 16);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  uint16_t Port() const;
  // The next connection; null when none came within `timeout` or `stop` was
  // requested first.
  std::unique_ptr<RawTcp> Accept(std::chrono::milliseconds timeout = kRawWait,
                                 std::stop_token stop = {});

 private:
  std::unique_ptr<internal::RawListenerState> state_;
};

// A UDP socket on 127.0.0.1: either bound to a port of its own and
// answering whoever sent the last datagram (a peer), or aimed at one port.
class RawUdp {
 public:
  // Bound to a port the operating system picks.
  RawUdp();
  // Aimed at 127.0.0.1:`port`.
  explicit RawUdp(uint16_t port);
  ~RawUdp();
  RawUdp(const RawUdp&) = delete;
  RawUdp& operator=(const RawUdp&) = delete;

  // The local port.
  uint16_t Port() const;
  // Sends to the port aimed at (or to the last sender).
  bool Send(std::string_view datagram);
  // One datagram, or nothing within the time-out or on an error (such as a
  // port where nobody listens).
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = kRawWait);
  // Sends and waits for the answer.
  std::optional<std::string> Ask(std::string_view datagram,
                                 std::chrono::milliseconds timeout = kRawWait);

 private:
  std::unique_ptr<internal::RawUdpState> state_;
};

// Holds a port of 127.0.0.1 with a TCP socket that is bound but does not
// listen: nobody else can take the port while it lives, and connecting to it
// is refused.
class RawPortHolder {
 public:
  RawPortHolder();
  ~RawPortHolder();
  RawPortHolder(const RawPortHolder&) = delete;
  RawPortHolder& operator=(const RawPortHolder&) = delete;

  uint16_t Port() const;

 private:
  std::unique_ptr<internal::RawHolderState> state_;
};

}  // namespace tw::testing
