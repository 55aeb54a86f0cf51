/*
 * Turns an errno value into text by looking it up in a fixed table first and asking the C runtime
 * only for values the table lacks. The table is constant and searched from the top, so a lookup
 * changes no shared state of this code.
 */
#include "base/errno_text.h"

#include <cerrno>
#include <cstring>

namespace tw {
namespace {

// One row of the table; the text points to a string literal, which lives as long as the program,
// so rows own nothing.
struct ErrnoWording {
  int err;
  const char* text;
};

// The C library of Windows words few errors, and not as glibc does; Tidewatch's
// error texts use glibc's words on every platform.
constexpr ErrnoWording kWordings[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {EBADF, "bad file descriptor"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EBUSY, "device or resource busy"},
    {EEXIST, "file exists"},
    {EXDEV, "invalid cross-device link"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {EMFILE, "too many open files"},
    {ENOSPC, "no space left on device"},
    {EROFS, "read-only file system"},
    {EPIPE, "broken pipe"},
    {ENAMETOOLONG, "file name too long"},
    {ENOTEMPTY, "directory not empty"},
    {ENOTSOCK, "socket operation on non-socket"},
    {EMSGSIZE, "message too long"},
    {EAFNOSUPPORT, "address family not supported by protocol"},
    {EADDRINUSE, "address already in use"},
    {EADDRNOTAVAIL, "cannot assign requested address"},
    {ENETDOWN, "network is down"},
    {ENETUNREACH, "network is unreachable"},
    {ECONNABORTED, "software caused connection abort"},
    {ECONNRESET, "connection reset by peer"},
    {ENOBUFS, "no buffer space available"},
    {ENOTCONN, "transport endpoint is not connected"},
    {ETIMEDOUT, "connection timed out"},
    {ECONNREFUSED, "connection refused"},
    {EHOSTUNREACH, "no route to host"},
    {EINPROGRESS, "operation now in progress"},
    {EWOULDBLOCK, "resource temporarily unavailable"},
    {EALREADY, "operation already in progress"},
    {ECANCELED, "operation canceled"},
    {EOPNOTSUPP, "operation not supported"},
    {EPROTONOSUPPORT, "protocol not supported"},
    {ENOPROTOOPT, "protocol not available"},
    {EPROTOTYPE, "protocol wrong type for socket"},
    {EISCONN, "transport endpoint is already connected"},
    {EDESTADDRREQ, "destination address required"},
};

}  // namespace

// The first matching row wins, so two names with the same value do no harm: EAGAIN and EWOULDBLOCK
// each have a row with the same words, whether or not their numbers differ.
std::string ErrnoText(int err) {
  for (const ErrnoWording& w : kWordings) {
    // Table texts already start in lower case and are returned as they stand.
    if (w.err == err) return w.text;
  }
  // EDOM, for one, has no row, so the runtime's "Domain error" comes back as "domain error".
  return LowerFirst(std::strerror(err));
}

}  // namespace tw
