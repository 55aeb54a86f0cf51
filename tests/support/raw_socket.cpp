/*
 * Gives blocking calls with a time limit on top of asynchronous Boost.Asio loopback sockets. A
 * waiting operation starts with a handler that records into an Outcome on the caller's stack, then
 * finish runs the I/O context until that handler has run, cancelling the operation if time runs
 * out or a stop is requested. Since finish returns only after the handler has run, no operation
 * outlives its Outcome or buffer, and the next call finds the context idle. The methods turn the
 * recorded error and byte count into their own results. UDP sends, shutdowns and closes call the
 * socket directly.
 */
#include "support/raw_socket.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace tw::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace internal {

// One read's worth; large enough for any datagram.
using Scratch = std::array<char, 64 * 1024>;

struct RawTcpState {
  // The socket refers to the context, so `io` must stay declared before `sock`: it is then built
  // first and destroyed last. Sharing the pointer lets an accepted connection outlive its
  // listener.
  explicit RawTcpState(std::shared_ptr<asio::io_context> context)
      : io(std::move(context)), sock(*io) {}
  std::shared_ptr<asio::io_context> io;  // Shared with the listener that accepted.
  tcp::socket sock;
  Scratch scratch{};
};

struct RawListenerState {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  // Built from `*io`, so it must stay declared after `io`.
  tcp::acceptor acceptor{*io};
};

struct RawUdpState {
  asio::io_context io;
  udp::socket sock{io};
  bool aimed = false;    // Connected to one port.
  udp::endpoint sender;  // Of the last datagram received.
  Scratch scratch{};
};

struct RawHolderState {
  asio::io_context io;
  tcp::socket sock{io};
};

}  // namespace internal

namespace {

// How often a wait looks at its stop token.
constexpr std::chrono::milliseconds kStopSlice{20};

// The outcome of one asynchronous operation.
struct Outcome {
  bool done = false;
  error_code ec;
  size_t bytes = 0;

  // A stop request counts as a time-out too, because finish ends both by the same abort.
  bool TimedOut() const { return ec == asio::error::operation_aborted; }
};

// A completion handler that records into `out`.
auto recordInto(Outcome& out) {
  // The default for `bytes` lets one handler serve connect, accept and wait, which pass only an
  // error, as well as reads and writes. It holds a reference, so `out` must live until the handler
  // has run.
  return [&out](error_code ec, size_t bytes = 0) {
    out.ec = ec;
    out.bytes = bytes;
    out.done = true;
  };
}

// Runs `io` until the one operation started on it has finished, `deadline`
// has passed or `stop` was requested. In the last two cases the operation is
// ended by `abort` (its handler then sees operation_aborted, unless it
// finished meanwhile) and waited for, so that nothing is left pending.
template <class Abort>
void finish(asio::io_context& io, Outcome& out, Clock::time_point deadline,
            const std::stop_token& stop, Abort abort) {
  // A context that ran out of work stays stopped, and running it would return at once; restart
  // clears that state left by the previous operation.
  io.restart();
  while (!out.done && !stop.stop_requested()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // A slice that ends leaves the operation pending, and the loop goes on with it. With 50 ms to
    // wait, the slices end near 20, 40 and 50 ms, so a stop request is noticed within about 20 ms.
    io.run_one_until(std::min(deadline, now + kStopSlice));
  }
  if (out.done) return;
  abort();
  io.restart();
  while (!out.done) io.run_one();
}

Clock::time_point deadlineIn(std::chrono::milliseconds timeout) { return Clock::now() + timeout; }

std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
  // Never negative: a deadline already passed gives 0. Fractions are cut off, so 0.9 ms left also
  // gives 0.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Port 0 asks the system for a free port; the Port methods read the real one back from the socket.
const tcp::endpoint kAnyLoopbackTcp(asio::ip::address_v4::loopback(), 0);
const udp::endpoint kAnyLoopbackUdp(asio::ip::address_v4::loopback(), 0);

}  // namespace

RawTcp::RawTcp(std::unique_ptr<internal::RawTcpState> state) : state_(std::move(state)) {}

RawTcp::~RawTcp() {
  error_code ignored;
  state_->sock.close(ignored);
}

std::unique_ptr<RawTcp> RawTcp::Dial(uint16_t port, std::chrono::milliseconds timeout) {
  auto state = std::make_unique<internal::RawTcpState>(std::make_shared<asio::io_context>());
  tcp::socket& sock = state->sock;
  Outcome out;
  sock.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), recordInto(out));
  finish(*state->io, out, deadlineIn(timeout), {}, [&] {
    error_code ignored;
    sock.close(ignored);
  });
  if (out.ec) return nullptr;
  return std::unique_ptr<RawTcp>(new RawTcp(std::move(state)));
}

bool RawTcp::Send(std::string_view bytes, std::chrono::milliseconds timeout, std::stop_token stop) {
  Outcome out;
  // async_write repeats partial writes until all bytes are out. After a false result the peer may
  // still have received the first part.
  asio::async_write(state_->sock, asio::buffer(bytes.data(), bytes.size()), recordInto(out));
  finish(*state_->io, out, deadlineIn(timeout), stop, [&] {
    error_code ignored;
    state_->sock.cancel(ignored);
  });
  return !out.ec;
}

RawTcp::Read RawTcp::ReadSome(std::string& out, std::chrono::milliseconds timeout,
                              std::stop_token stop) {
  Outcome r;
  state_->sock.async_read_some(asio::buffer(state_->scratch), recordInto(r));
  finish(*state_->io, r, deadlineIn(timeout), stop, [&] {
    error_code ignored;
    state_->sock.cancel(ignored);
  });
  // Done before the result is checked: a failed read counts 0 bytes, so `out` then keeps what it
  // had.
  out.append(state_->scratch.data(), r.bytes);
  if (r.TimedOut()) return Read::kTimeout;
  return r.ec ? Read::kClosed : Read::kOk;
}

RawTcp::Read RawTcp::ReadExactly(size_t n, std::string& out, std::chrono::milliseconds timeout) {
  out.clear();
  Outcome r;
  // Bytes beyond `n` stay in the socket for the next read. If the stream ends early, `out` holds
  // the shorter part that came.
  asio::async_read(state_->sock, asio::dynamic_buffer(out), asio::transfer_exactly(n),
                   recordInto(r));
  finish(*state_->io, r, deadlineIn(timeout), {}, [&] {
    error_code ignored;
    state_->sock.cancel(ignored);
  });
  if (r.TimedOut()) return Read::kTimeout;
  return r.ec ? Read::kClosed : Read::kOk;
}

std::string RawTcp::ReadToEnd(std::chrono::milliseconds timeout) {
  // One deadline covers all the reads: with 10 s allowed and a chunk after 4 s, the next read gets
  // 6 s.
  const auto deadline = deadlineIn(timeout);
  std::string got;
  while (ReadSome(got, leftUntil(deadline)) == Read::kOk) {
  }
  return got;
}

bool RawTcp::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = deadlineIn(timeout);
  for (;;) {
    std::string discarded;
    switch (ReadSome(discarded, leftUntil(deadline))) {
      case Read::kOk:
        continue;
      case Read::kClosed:
        // A reset counts as closed as well, since ReadSome reports any error other than an abort
        // as kClosed.
        return true;
      case Read::kTimeout:
        return false;
    }
  }
}

bool RawTcp::Quiet(std::chrono::milliseconds window) {
  Outcome r;
  // Readiness comes with data and also with the end of the stream, so either makes the result
  // false; only a wait that had to be aborted means quiet.
  state_->sock.async_wait(tcp::socket::wait_read, recordInto(r));
  finish(*state_->io, r, deadlineIn(window), {}, [&] {
    error_code ignored;
    state_->sock.cancel(ignored);
  });
  return r.TimedOut();
}

void RawTcp::ShutdownSend() {
  error_code ignored;
  state_->sock.shutdown(tcp::socket::shutdown_send, ignored);
}

void RawTcp::CloseWithReset() {
  error_code ignored;
  // Must come before the close, which is when the linger setting takes effect.
  state_->sock.set_option(tcp::socket::linger(true, 0), ignored);
  state_->sock.close(ignored);
}

RawListener::RawListener(int backlog) : state_(std::make_unique<internal::RawListenerState>()) {
  tcp::acceptor& acc = state_->acceptor;
  acc.open(tcp::v4());
  acc.bind(kAnyLoopbackTcp);
  acc.listen(backlog);
}

RawListener::~RawListener() {
  error_code ignored;
  state_->acceptor.close(ignored);
}

uint16_t RawListener::Port() const { return state_->acceptor.local_endpoint().port(); }

std::unique_ptr<RawTcp> RawListener::Accept(std::chrono::milliseconds timeout,
                                            std::stop_token stop) {
  // The new socket is made on the listener's context, the one finish runs here and in the
  // connection's later calls.
  auto conn = std::make_unique<internal::RawTcpState>(state_->io);
  Outcome out;
  state_->acceptor.async_accept(conn->sock, recordInto(out));
  finish(*state_->io, out, deadlineIn(timeout), stop, [&] {
    error_code ignored;
    state_->acceptor.cancel(ignored);
  });
  if (out.ec) return nullptr;
  return std::unique_ptr<RawTcp>(new RawTcp(std::move(conn)));
}

RawUdp::RawUdp() : state_(std::make_unique<internal::RawUdpState>()) {
  state_->sock.open(udp::v4());
  state_->sock.bind(kAnyLoopbackUdp);
}

RawUdp::RawUdp(uint16_t port) : state_(std::make_unique<internal::RawUdpState>()) {
  state_->sock.open(udp::v4());
  // Connecting a UDP socket sends nothing; it fixes the destination and limits what is received to
  // datagrams from that port.
  state_->sock.connect(udp::endpoint(asio::ip::address_v4::loopback(), port));
  state_->aimed = true;
}

RawUdp::~RawUdp() {
  error_code ignored;
  state_->sock.close(ignored);
}

uint16_t RawUdp::Port() const { return state_->sock.local_endpoint().port(); }

bool RawUdp::Send(std::string_view datagram) {
  error_code ec;
  const auto buf = asio::buffer(datagram.data(), datagram.size());
  // An unaimed socket replies to `sender`, which Receive fills in, so it has to receive a datagram
  // before it can send.
  const size_t sent = state_->aimed ? state_->sock.send(buf, 0, ec)
                                    : state_->sock.send_to(buf, state_->sender, 0, ec);
  return !ec && sent == datagram.size();
}

std::optional<std::string> RawUdp::Receive(std::chrono::milliseconds timeout) {
  Outcome r;
  state_->sock.async_receive_from(asio::buffer(state_->scratch), state_->sender, recordInto(r));
  finish(state_->io, r, deadlineIn(timeout), {}, [&] {
    error_code ignored;
    state_->sock.cancel(ignored);
  });
  if (r.ec) return std::nullopt;
  return std::string(state_->scratch.data(), r.bytes);
}

std::optional<std::string> RawUdp::Ask(std::string_view datagram,
                                       std::chrono::milliseconds timeout) {
  if (!Send(datagram)) return std::nullopt;
  return Receive(timeout);
}

RawPortHolder::RawPortHolder() : state_(std::make_unique<internal::RawHolderState>()) {
  state_->sock.open(tcp::v4());
  // Binding without a later listen reserves the port while connection attempts are refused.
  state_->sock.bind(kAnyLoopbackTcp);
}

RawPortHolder::~RawPortHolder() {
  error_code ignored;
  state_->sock.close(ignored);
}

uint16_t RawPortHolder::Port() const { return state_->sock.local_endpoint().port(); }

}  // namespace tw::testing
