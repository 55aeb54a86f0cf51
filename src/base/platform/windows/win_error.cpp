/*
 * Sorts Win32 and Winsock codes into errno values in one switch, often several codes to one value.
 * The lookup answers 0 for a code without an entry, and the outer function turns that 0 into EIO;
 * a caller with a better fallback, such as the system's own message, uses the lookup directly.
 * Neither function reads the thread's last error, so the caller passes in the code it has fetched.
 */
#include "base/platform/windows/win_error.h"

#include <winsock2.h>

#include <cerrno>

namespace tw::platform {

int ErrnoFromWindows(DWORD code) {
  const int err = KnownErrnoFromWindows(code);
  // A code of 0 has no entry either, so success passed in here comes back as EIO; PendingError
  // tests for 0 before it calls.
  return err != 0 ? err : EIO;
}

int KnownErrnoFromWindows(DWORD code) {
  // Winsock's own codes start at 10000, clear of the Win32 codes listed here, so both kinds fit
  // one switch. A constant that shares its number with a listed one, as WSA_OPERATION_ABORTED does
  // with ERROR_OPERATION_ABORTED, would not compile as a further case.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case WSAEACCES:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
    case WSAEBADF:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
    case WSAENAMETOOLONG:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case WSAEINTR:
      return EINTR;
    case WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case WSAEINPROGRESS:
    case WSAEALREADY:
      return EINPROGRESS;
    case WSAENOTSOCK:
      return ENOTSOCK;
    case WSAEAFNOSUPPORT:
    case WSAEPFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAENETRESET:
    case WSAECONNRESET:
    case WSAEDISCON:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAENOTCONN:
      return ENOTCONN;
    // Sending after the sending side was shut down is EPIPE on POSIX too.
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    case WSAENOBUFS:
      return ENOBUFS;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case WSAEINVAL:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case WSAEOPNOTSUPP:
      return EOPNOTSUPP;
    case WSAEPROTONOSUPPORT:
      return EPROTONOSUPPORT;
    case WSAENOPROTOOPT:
      return ENOPROTOOPT;
    case WSAEPROTOTYPE:
      return EPROTOTYPE;
    case WSAEISCONN:
      return EISCONN;
    case WSAEDESTADDRREQ:
      return EDESTADDRREQ;
    // What completions of overlapped socket calls report, which Asio passes
    // on for some operations.
    case ERROR_OPERATION_ABORTED:
      return ECANCELED;
    case ERROR_CONNECTION_REFUSED:
    case ERROR_PORT_UNREACHABLE:
      return ECONNREFUSED;
    case ERROR_NETNAME_DELETED:
      return ECONNRESET;
    case ERROR_CONNECTION_ABORTED:
      return ECONNABORTED;
    case ERROR_SEM_TIMEOUT:
      return ETIMEDOUT;
    case ERROR_HOST_UNREACHABLE:
      return EHOSTUNREACH;
    case ERROR_NETWORK_UNREACHABLE:
      return ENETUNREACH;
    default:
      // No errno value is 0, so 0 is free to mean "no entry".
      return 0;
  }
}

}  // namespace tw::platform
