#include "base/platform/terminal.h"

#include <windows.h>
#include <io.h>

namespace tw::platform {

// _isatty is also true for NUL and other character devices; only a console
// handle has a console mode.
bool IsTerminal(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

}  // namespace tw::platform
