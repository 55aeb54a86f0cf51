#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "base/platform/console_stop.h"
#include "base/platform/file_limit.h"
#include "base/platform/service.h"
#include "base/platform/std_streams.h"

namespace tw::platform {
namespace {

// Windows gives a close or shutdown handler 5 to 20 seconds before it ends
// the process; the program exits on its own once its stop is done.
constexpr DWORD kCloseGraceMs = 20'000;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      std::raise(SIGINT);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      // A service outlives the sessions of the users who log off.
      if (RunningAsService()) return TRUE;
      [[fallthrough]];
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      std::raise(SIGTERM);
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ForwardConsoleStops() {
  // A program started in a process group of its own (CREATE_NEW_PROCESS_GROUP)
  // or with `start /b` begins with Ctrl-C turned off, as does every program
  // it starts; Ctrl-C is to stop serve wherever it was started from.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void BlockStopSignals() {}

void UnblockStopSignals() {}

void RaiseOpenFileLimit(uint64_t) {}

void UseByteExactOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> StandardErrorIdentity() {
  struct _stat64 st {};
  if (_fstat64(_fileno(stderr), &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

}  // namespace tw::platform
