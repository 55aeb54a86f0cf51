#include "support/stop_request.h"

#include <windows.h>

namespace tw::testing {

bool RequestStop(pid_t pid, StopRequest) {
  // A process group is named by the id of the process that leads it.
  return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid)) != 0;
}

}  // namespace tw::testing
