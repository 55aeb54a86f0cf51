/*
 * Wraps isatty; a bad descriptor yields 0 and so reads as false.
 */
#include "base/platform/terminal.h"

#include <unistd.h>

namespace tw::platform {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace tw::platform
