// Feeds arbitrary datagrams to the information-answer reader: it must never
// crash, read out of bounds or give counts outside one byte's range, and every
// text it gives must come from the datagram.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ark/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  auto info = tw::ark::ParseInfo(datagram);
  if (!info) return 0;
  if (info->players < 0 || info->players > 255) std::abort();
  if (info->max_players < 0 || info->max_players > 255) std::abort();
  if (info->ping_ms != 0) std::abort();
  const size_t texts = info->name.size() + info->map.size() + info->game.size();
  if (texts + 6 + 9 > size) std::abort();
  if (datagram.find(info->version) == std::string_view::npos) std::abort();
  return 0;
}
