#include "base/platform/socket_error.h"

#include <netdb.h>

#include "base/errno_text.h"

namespace tw::platform {

// Asio's texts on POSIX are the C library's (strerror, gai_strerror) or its
// own: they only need the first letter lowered.
std::string SocketErrorText(const boost::system::error_code& ec) {
  return LowerFirst(ec.message());
}

std::string LookupErrorText(int rc) { return LowerFirst(gai_strerror(rc)); }

}  // namespace tw::platform
