#pragma once

// The wording of a socket's error code (from Asio or the operating system) in every
// error text Tidewatch shows, the same on every platform: as Linux words it,
// the C library's message with its first letter lowered ("address already in
// use", "connection refused"), and Asio's own texts for its lookup errors as
// they read there. On Windows the Winsock codes are worded so too, instead of
// Windows' own sentences ("Only one usage of each socket address ...").
//
// Pure functions; any thread may call them.

#include <string>

#include <boost/system/error_code.hpp>

namespace tw::platform {

// The text of `ec`, for "listen tcp ADDR: bind: TEXT" and the like.
std::string SocketErrorText(const boost::system::error_code& ec);

// The text of a failed getaddrinfo's code (an EAI_ value) as the C library
// of Linux words it, for "lookup HOST: TEXT": "temporary failure in name
// resolution".
std::string LookupErrorText(int rc);

}  // namespace tw::platform
