#pragma once

// Whether a descriptor of the C runtime leads to a terminal (a console on
// Windows) rather than to a pipe, a file or a device such as NUL.
//
// A pure function; any thread may call it.

namespace tw::platform {

bool IsTerminal(int fd);

}  // namespace tw::platform
