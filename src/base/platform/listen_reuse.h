#pragma once

// The address option a listening socket gets before it binds. POSIX:
// SO_REUSEADDR, so that a restart binds again while old connections linger
// in TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE, since there SO_REUSEADDR would
// let a second process bind a port that is already in use.

#include <boost/asio/socket_base.hpp>

namespace tw::platform {

template <class Acceptor, class ErrorCode>
void SetListenAddressReuse(Acceptor& acceptor, ErrorCode& ec) {
#ifdef _WIN32
  acceptor.set_option(
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
#endif
}

}  // namespace tw::platform
