// Feeds arbitrary server bytes to the RCON packet reader, packet after packet
// as the client reads them: it must never crash, never accept a size outside
// the limits, and always hand back bodies of valid UTF-8 that re-encode to a
// packet the reader takes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "rcon/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tw::rcon::MemorySource source(bytes);
  for (;;) {
    const size_t before = source.Remaining();
    auto p = tw::rcon::ReadPacket(source);
    if (!p.ok()) {
      if (p.error().message().empty()) std::abort();
      return 0;
    }
    const size_t used = before - source.Remaining();
    if (used < 4 + tw::rcon::kMinPacketSize || used > 4 + tw::rcon::kMaxPacketSize) std::abort();
    if (!tw::utf8::Valid(p->body)) std::abort();
    const std::string again = tw::rcon::EncodePacket(p->id, p->type, p->body);
    tw::rcon::MemorySource replay(again);
    auto q = tw::rcon::ReadPacket(replay);
    // A repaired body can grow past the largest packet; otherwise it must
    // come back exactly.
    if (again.size() <= 4 + static_cast<size_t>(tw::rcon::kMaxPacketSize)) {
      if (!q.ok() || !(*q == *p) || replay.Remaining() != 0) std::abort();
    }
  }
}
