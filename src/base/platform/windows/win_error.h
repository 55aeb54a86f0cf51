#pragma once

// Maps Windows error codes (GetLastError, WSAGetLastError) to the errno
// values Tidewatch's error texts are worded from, so that "no such file or
// directory" and "connection refused" read the same on both platforms.
// Internal to the Windows platform layer; pure functions.

#include <windows.h>

namespace tw::platform {

// An errno value for a Win32 or Winsock error code; EIO for one not known.
int ErrnoFromWindows(DWORD code);

// The errno value of a Win32 or Winsock code that has one, else 0.
int KnownErrnoFromWindows(DWORD code);

}  // namespace tw::platform
