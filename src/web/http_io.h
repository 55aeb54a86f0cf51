#pragma once

// The names the HTTP server's Asio files share (http_server.cpp,
// listener.cpp, connection.cpp, stream_writer.cpp): the namespace aliases and
// the completion token of their coroutines, which hands every result back as
// a tuple with its error code instead of throwing. No state; any thread.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tw::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

}  // namespace tw::web
