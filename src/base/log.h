#pragma once

// The process log: lines on standard error, each with the local date and time
// in front ("2025/03/01 18:04:05 message"). Thread-safe; one line per call.

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tw {

void LogLine(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tw
