/*
 * Turns a "host:port" text into a listening TCP socket and feeds accepted connections to a
 * callback. Open resolves the text to one endpoint, binds it and reports the address actually
 * bound; AcceptLoop then runs as a coroutine on the same acceptor until the stop flag is set or
 * Close shuts that acceptor. Open has to succeed before the loop starts, and the flag passed by
 * reference must outlive the loop.
 */
#include "web/listener.h"

#include <charconv>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/net.h"
#include "base/platform/listen_reuse.h"
#include "base/platform/socket_error.h"
#include "web/http_io.h"

namespace tw::web {
namespace {

// A failed accept (out of file descriptors, ...) is retried after this pause.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

Result<std::string> Listener::Open(const std::string& listen) {
  std::string host, port;
  if (Status st = net::SplitHostPort(listen, host, port); !st.ok()) {
    return Wrap("listen tcp", st);
  }
  tcp::endpoint ep;
  unsigned long number = 0;
  auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Numeric only if the digits run to the end: "80x" stops early and goes to the resolver as a
  // service name.
  bool numeric = !port.empty() && perr == std::errc() && end == port.data() + port.size();
  if (numeric && number > 65535) return Errorf("listen tcp: address {}: invalid port", port);
  if (host.empty() && numeric) {
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(number));
  } else {
    tcp::resolver resolver(acceptor_.get_executor());
    boost::system::error_code ec;
    auto results =
        resolver.resolve(host.empty() ? std::string("::") : host,
                         port.empty() ? std::string("0") : port, tcp::resolver::passive, ec);
    if (ec || results.empty()) {
      return Errorf("listen tcp: lookup {}: {}", host.empty() ? port : host,
                    ec ? platform::SocketErrorText(ec) : std::string("no such host"));
    }
    ep = results.begin()->endpoint();
    for (const auto& r : results) {
      if (r.endpoint().address().is_v4()) {
        ep = r.endpoint();
        break;
      }
    }
  }
  std::string shown = host.empty() ? ":" + std::to_string(ep.port()) : EndpointText(ep);

  boost::system::error_code ec;
  auto try_open = [&](const tcp::endpoint& e) -> Status {
    boost::system::error_code oec;
    acceptor_.open(e.protocol(), oec);
    if (oec) return Errorf("listen tcp {}: socket: {}", shown, platform::SocketErrorText(oec));
    platform::SetListenAddressReuse(acceptor_, oec);
    // Must precede bind: it lets the one IPv6 wildcard socket take IPv4 connections too.
    if (e.address().is_v6() && host.empty()) acceptor_.set_option(asio::ip::v6_only(false), oec);
    acceptor_.bind(e, oec);
    if (oec) {
      // Closed on failure so that a second try_open can open the acceptor again with another
      // protocol.
      acceptor_.close(ec);
      return Errorf("listen tcp {}: bind: {}", shown, platform::SocketErrorText(oec));
    }
    acceptor_.listen(asio::socket_base::max_listen_connections, oec);
    if (oec) {
      acceptor_.close(ec);
      return Errorf("listen tcp {}: listen: {}", shown, platform::SocketErrorText(oec));
    }
    return {};
  };
  Status st = try_open(ep);
  if (!st.ok() && host.empty() && ep.address().is_v6()) {
    // No IPv6 on this machine: every IPv4 address instead.
    Status v4 = try_open(tcp::endpoint(tcp::v4(), ep.port()));
    // When IPv4 fails as well, the error of the first attempt is the one reported.
    if (v4.ok()) st = v4;
  }
  if (!st.ok()) return st;
  // Read back from the socket, since a requested port 0 is replaced by one the system picks.
  return EndpointText(acceptor_.local_endpoint(ec));
}

asio::awaitable<void> Listener::AcceptLoop(const std::atomic<bool>& stopping,
                                           std::function<asio::any_io_executor()> next_strand,
                                           std::function<void(tcp::socket)> take) {
  while (!stopping) {
    auto [ec, socket] = co_await acceptor_.async_accept(next_strand(), kUse);
    // Checked before the error: Close makes a pending accept fail, and that must end the loop, not
    // start a pause. A socket accepted while stopping is closed as it goes out of scope.
    if (stopping || !acceptor_.is_open()) break;
    if (ec) {
      asio::steady_timer pause(acceptor_.get_executor(), kAcceptPause);
      co_await pause.async_wait(kUse);
      continue;
    }
    take(std::move(socket));
  }
}

void Listener::Close() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

}  // namespace tw::web
