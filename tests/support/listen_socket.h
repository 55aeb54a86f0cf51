#pragma once

// A listening TCP socket for tests: bound on the address the test names with
// a port the operating system chose, so that a test can hold a port busy or
// find one that is free. It never accepts, so closing it leaves no lingering
// connection and the port is free to use at once.
//
// Owned by one test thread; it is not thread-safe.

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tw::testing {

class ListenSocket {
 public:
  // Listens on `host` (an IPv4 or IPv6 address). A failure is reported to
  // the running test and leaves port() at 0.
  explicit ListenSocket(const std::string& host);
  ~ListenSocket() { Close(); }
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;

  // Stops listening; the port is free from here on.
  void Close();
  int port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
};

// A port on `host` that no socket holds right now.
int FreePort(const std::string& host = "127.0.0.1");

}  // namespace tw::testing
