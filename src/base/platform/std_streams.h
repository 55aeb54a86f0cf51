#pragma once

// Writes standard output and standard error byte for byte, "\n" as "\n", on
// every platform: Windows' C runtime would otherwise turn each "\n" into
// "\r\n" (consoles show a bare "\n" as a new line all the same). Standard
// input keeps the platform's text mode, so that lines typed or piped in on
// Windows lose their "\r".
//
// UseByteExactOutput is called once from main, before anything is written;
// StandardErrorIdentity from any thread.

#include <cstdint>
#include <optional>
#include <utility>

namespace tw::platform {

void UseByteExactOutput();

// The device and inode of the file or stream that standard error is, the
// pair systemd's JOURNAL_STREAM names; nothing when it cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> StandardErrorIdentity();

}  // namespace tw::platform
