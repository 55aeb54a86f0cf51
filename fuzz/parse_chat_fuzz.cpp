// Feeds arbitrary replies to the chat parser: it must never crash, never give
// an empty message, and only give a character together with a sender.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ark/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (const auto& line : tw::ark::ParseChat(reply)) {
    if (line.message.empty()) std::abort();
    if (!line.character.empty() && line.sender.empty()) std::abort();
    if (line.message.find('\n') != std::string::npos) std::abort();
    if (line.sender.empty() && !line.server) std::abort();
    if (reply.find(line.message) == std::string_view::npos) std::abort();
  }
  return 0;
}
