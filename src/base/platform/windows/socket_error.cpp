#include "base/platform/socket_error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/errno_text.h"
#include "base/platform/windows/win_error.h"

namespace tw::platform {
namespace {

struct LookupWording {
  int code;
  const char* text;
};

// Asio reports a failed name lookup on Windows with Winsock's codes; on Linux
// it has codes of its own, worded so.
constexpr LookupWording kLookupWordings[] = {
    {WSAHOST_NOT_FOUND, "host not found (authoritative)"},
    {WSATRY_AGAIN, "host not found (non-authoritative), try again later"},
    {WSANO_RECOVERY, "a non-recoverable error occurred during database lookup"},
    {WSANO_DATA, "the query is valid, but it does not have associated data"},
    {WSATYPE_NOT_FOUND, "service not found"},
    {WSAESOCKTNOSUPPORT, "socket type not supported"},
};

// getaddrinfo's codes on Windows are Winsock's; glibc's words for them.
constexpr LookupWording kAddrInfoWordings[] = {
    {EAI_AGAIN, "temporary failure in name resolution"},
    {EAI_BADFLAGS, "bad value for ai_flags"},
    {EAI_FAIL, "non-recoverable failure in name resolution"},
    {EAI_FAMILY, "ai_family not supported"},
    {EAI_MEMORY, "memory allocation failure"},
    {EAI_NONAME, "name or service not known"},
    {EAI_SERVICE, "servname not supported for ai_socktype"},
    {EAI_SOCKTYPE, "ai_socktype not supported"},
    {EAI_NODATA, "no address associated with hostname"},
};

}  // namespace

std::string LookupErrorText(int rc) {
  for (const LookupWording& w : kAddrInfoWordings) {
    if (w.code == rc) return w.text;
  }
  return LowerFirst(gai_strerrorA(rc));
}

std::string SocketErrorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    for (const LookupWording& w : kLookupWordings) {
      if (w.code == ec.value()) return w.text;
    }
    if (int err = KnownErrnoFromWindows(static_cast<DWORD>(ec.value())); err != 0) {
      return ErrnoText(err);
    }
  }
  // Asio's own categories (end of file, ...) read the same everywhere.
  return LowerFirst(ec.message());
}

}  // namespace tw::platform
