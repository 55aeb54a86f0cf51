// Socket error texts as Tidewatch shows them, which read the same on every
// platform: Linux's wording, whatever the platform's own sentences are.

#include "base/platform/socket_error.h"

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "base/platform/socket.h"  // the EAI_ codes

namespace tw::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The constants come from several Asio enums, which on POSIX systems map to different error
// categories, so the number alone does not identify an error. System errors, resolver answers and
// Asio's own end of file all go through the same function.
TEST(SocketErrorTextTest, AsiosPortableCodesReadAsOnLinux) {
  struct Case {
    boost::system::error_code ec;
    std::string text;
  };
  const Case cases[] = {
      {asio::error::address_in_use, "address already in use"},
      {asio::error::connection_refused, "connection refused"},
      {asio::error::connection_reset, "connection reset by peer"},
      {asio::error::connection_aborted, "software caused connection abort"},
      {asio::error::timed_out, "connection timed out"},
      {asio::error::network_unreachable, "network is unreachable"},
      {asio::error::host_unreachable, "no route to host"},
      {asio::error::network_down, "network is down"},
      {asio::error::access_denied, "permission denied"},
      {asio::error::not_connected, "transport endpoint is not connected"},
      {asio::error::already_connected, "transport endpoint is already connected"},
      {asio::error::operation_aborted, "operation canceled"},
      {asio::error::operation_not_supported, "operation not supported"},
      {asio::error::message_size, "message too long"},
      {asio::error::no_buffer_space, "no buffer space available"},
      {asio::error::would_block, "resource temporarily unavailable"},
      {asio::error::host_not_found, "host not found (authoritative)"},
      {asio::error::host_not_found_try_again,
       "host not found (non-authoritative), try again later"},
      {asio::error::no_data, "the query is valid, but it does not have associated data"},
      {asio::error::service_not_found, "service not found"},
      {asio::error::eof, "end of file"},
  };
  for (const Case& c : cases) {
    // The trace holds the platform's own sentence, so a failed row shows it beside the wording
    // that was expected.
    SCOPED_TRACE(c.ec.message());
    EXPECT_EQ(SocketErrorText(c.ec), c.text);
  }
}

// Here the operating system supplies the codes instead of a table. The order matters: first must
// still be listening when second binds, and must be closed before client connects to the same
// port.
TEST(SocketErrorTextTest, ErrorsOfRealSocketsReadAsOnLinux) {
  asio::io_context io;
  // Port 0 makes the system pick a free port, so the test depends on no fixed number.
  tcp::acceptor first(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Read while the acceptor is open; the copy stays usable after first is closed.
  const tcp::endpoint taken = first.local_endpoint();

  // A second socket on the same address and port, without any reuse option.
  tcp::acceptor second(io);
  boost::system::error_code ec;
  // The open is checked on its own because the bind below overwrites ec.
  second.open(tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  second.bind(taken, ec);
  EXPECT_EQ(SocketErrorText(ec), "address already in use");

  // A port that nobody listens on any longer.
  first.close();
  tcp::socket client(io);
  // Asio opens an unopened socket as part of connect, so client needs no open call of its own.
  client.connect(taken, ec);
  EXPECT_EQ(SocketErrorText(ec), "connection refused");

  // An address of no interface of this machine (a documentation network).
  tcp::acceptor elsewhere(io);
  elsewhere.open(tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  // With port 0 no port can be in conflict, which leaves the address as the reason for the
  // refusal.
  elsewhere.bind(tcp::endpoint(asio::ip::make_address("192.0.2.1"), 0), ec);
  EXPECT_EQ(SocketErrorText(ec), "cannot assign requested address");
}

// getaddrinfo reports plain ints with a numbering of their own, so they have a separate function
// that takes no error_code.
TEST(SocketErrorTextTest, LookupFailuresReadAsOnLinux) {
  struct Case {
    int rc;
    std::string text;
  };
  const Case cases[] = {
      {EAI_AGAIN, "temporary failure in name resolution"},
      {EAI_FAIL, "non-recoverable failure in name resolution"},
      {EAI_NONAME, "name or service not known"},
      {EAI_SERVICE, "servname not supported for ai_socktype"},
      {EAI_FAMILY, "ai_family not supported"},
      {EAI_SOCKTYPE, "ai_socktype not supported"},
      {EAI_BADFLAGS, "bad value for ai_flags"},
      {EAI_MEMORY, "memory allocation failure"},
      {EAI_NODATA, "no address associated with hostname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(LookupErrorText(c.rc), c.text);
  }
}

TEST(SocketErrorTextTest, AsiosOwnCodesKeepTheirText) {
  // This code belongs to Asio's misc category and has no errno behind it, so there is no Linux
  // wording to map it to.
  const boost::system::error_code own(asio::error::not_found);
  EXPECT_EQ(SocketErrorText(own), "element not found");
}

}  // namespace
}  // namespace tw::platform
