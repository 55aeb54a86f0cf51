/*
 * Sends SIGINT for kInterrupt and SIGTERM otherwise; true means kill succeeded.
 */
#include "support/stop_request.h"

#include <csignal>

namespace tw::testing {

bool RequestStop(pid_t pid, StopRequest request) {
  return ::kill(pid, request == StopRequest::kInterrupt ? SIGINT : SIGTERM) == 0;
}

}  // namespace tw::testing
