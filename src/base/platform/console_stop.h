#pragma once

// Makes the Windows console's stop events reach the program as the stop
// signals it already watches with Asio's signal_set: Ctrl-C and Ctrl-Break
// as SIGINT, closing the console window, logging off and shutting down as
// SIGTERM. The handler waits a while after a close or shutdown, since
// Windows ends the process as soon as it returns. Does nothing on POSIX,
// where SIGINT and SIGTERM arrive as they are.
//
// Call once from the main thread, after the signal_set exists.

namespace tw::platform {

void ForwardConsoleStops();

}  // namespace tw::platform
