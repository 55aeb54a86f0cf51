#include "support/listen_socket.h"

#include <gtest/gtest.h>

namespace tw::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// How many connections may wait for an accept that never comes.
constexpr int kBacklog = 4;

ListenSocket::ListenSocket(const std::string& host) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    ADD_FAILURE() << "cannot listen on " << host << ": " << ec.message();
    return;
  }
  // No address reuse: on Windows that option would let another socket bind
  // the port this one holds, and a busy port is what some tests need.
  const tcp::endpoint endpoint(address, 0);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(kBacklog, ec);
  if (ec) {
    ADD_FAILURE() << "cannot listen on " << host << ": " << ec.message();
    Close();
    return;
  }
  const tcp::endpoint bound = acceptor_.local_endpoint(ec);
  if (ec) {
    ADD_FAILURE() << "cannot read the port on " << host << ": " << ec.message();
    Close();
    return;
  }
  port_ = bound.port();
}

void ListenSocket::Close() {
  boost::system::error_code ignored;
  if (acceptor_.is_open()) acceptor_.close(ignored);
}

int FreePort(const std::string& host) {
  ListenSocket held(host);
  return held.port();
}

}  // namespace tw::testing
