// Feeds arbitrary text to ParseDuration and checks that every accepted text
// formats to a text that parses back to the same value, that refusals carry
// Go's message with every byte below 0x20 or above 0x7f escaped, and that the
// first eight bytes read as a duration format and parse back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/duration.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRoundTrip(tw::Nanos d) {
  std::string text = tw::FormatDuration(d);
  auto back = tw::ParseDuration(text);
  check(back.ok());
  check(*back == d);
  check(tw::FormatDuration(*back) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tw::ParseDuration(text);
  if (parsed.ok()) {
    checkRoundTrip(*parsed);
  } else {
    const std::string msg = parsed.error().message();
    check(msg.rfind("time: ", 0) == 0);
    for (char c : msg) {
      auto b = static_cast<unsigned char>(c);
      check(b >= 0x20 && b <= 0x7f);  // Go's time package leaves DEL as it is
    }
  }
  if (size >= sizeof(int64_t)) {
    int64_t raw;
    std::memcpy(&raw, data, sizeof(raw));
    checkRoundTrip(tw::Nanos(raw));
  }
  return 0;
}
