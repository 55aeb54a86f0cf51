#pragma once

// Makes the Windows console's stop events reach the program as the stop
// signals it already watches with Asio's signal_set: Ctrl-C and Ctrl-Break
// as SIGINT (Ctrl-C also when the program was started with it turned off),
// closing the console window, logging off and shutting down as SIGTERM. The handler waits a while
// after a close or shutdown, since Windows ends the process as soon as it returns. Does nothing on
// POSIX, where SIGINT and SIGTERM arrive as they are.
//
// Call once from the main thread, after the signal_set exists.

namespace tw::platform {

void ForwardConsoleStops();

// Keeps the stop signals (SIGINT, SIGTERM and the reload signal) from the
// calling thread and every thread it starts from here on, and lets them in
// again on the calling thread. serve blocks them before it starts any thread
// and lets them in on the one thread that watches them, so the kernel never
// hands a stop signal to a thread that is busy or asleep elsewhere (which,
// under ThreadSanitizer, could keep it from being handled at all). Nothing
// to do on Windows.
void BlockStopSignals();
void UnblockStopSignals();

}  // namespace tw::platform
