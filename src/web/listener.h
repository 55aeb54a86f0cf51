#pragma once

// The HTTP server's listening socket: binds options.listen ("host:port",
// an empty host for every address, IPv4 too where IPv6 is missing) and
// accepts connections until it is closed or the server stops.
//
// The HttpServer owns one. Open runs on the controlling thread before the
// server starts; the accept loop and Close run on the listener's own strand
// once serving (before that, Close may run on the controlling thread).

#include <atomic>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/status.h"

namespace tw::web {

// "ip:port", with IPv6 addresses in brackets and IPv4-mapped ones as IPv4.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

class Listener {
 public:
  // `strand` is where the accept loop runs.
  explicit Listener(boost::asio::any_io_executor strand) : acceptor_(std::move(strand)) {}

  // Binds and listens on `listen` and gives the bound address
  // ("127.0.0.1:41234", "[::]:8480"). Errors carry the network layer's text:
  // "listen tcp 127.0.0.1:8480: bind: address already in use".
  Result<std::string> Open(const std::string& listen);

  // Accepts until `stopping` is set or the listener is closed. Each
  // connection is accepted onto the strand that `next_strand` gives and then
  // handed to `take`. A failed accept (out of file descriptors, ...) is
  // retried after a pause.
  boost::asio::awaitable<void> AcceptLoop(const std::atomic<bool>& stopping,
                                          std::function<boost::asio::any_io_executor()> next_strand,
                                          std::function<void(boost::asio::ip::tcp::socket)> take);

  // Stops listening; a running accept loop ends.
  void Close();

  // The listener's strand.
  boost::asio::any_io_executor Executor() { return acceptor_.get_executor(); }

 private:
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace tw::web
