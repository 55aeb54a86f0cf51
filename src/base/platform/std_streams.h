#pragma once

// Writes standard output and standard error byte for byte, "\n" as "\n", on
// every platform: Windows' C runtime would otherwise turn each "\n" into
// "\r\n" (consoles show a bare "\n" as a new line all the same). Standard
// input keeps the platform's text mode, so that lines typed or piped in on
// Windows lose their "\r".
//
// Call once from main, before anything is written.

namespace tw::platform {

void UseByteExactOutput();

}  // namespace tw::platform
