/*
 * Reply's builder methods record steps in call order. When a request arrives, TakeScript picks the
 * reply and ScriptActions turns its steps into the list of actions that the connection carries out
 * one after another. Ids relative to the request are worked out only then, so one script can
 * answer many requests.
 */
#include "fakeark/faults.h"

#include <variant>

namespace tw::fakeark {

void AddWrite(std::vector<Action>& acts, std::string bytes) {
  if (!acts.empty() && acts.back().kind == Action::Kind::kWrite) {
    acts.back().bytes += bytes;
  } else {
    acts.push_back({Action::Kind::kWrite, std::move(bytes), std::chrono::milliseconds{0}});
  }
}

std::vector<Action> ScriptActions(const Reply& reply, int32_t request_id) {
  std::vector<Action> acts;
  for (const auto& step : reply.Steps()) {
    if (const auto* p = std::get_if<Packet>(&step)) {
      AddWrite(acts, EncodePacket(p->id, p->type, p->body));
    } else if (const auto* e = std::get_if<Reply::EchoPacket>(&step)) {
      // Added as unsigned so that the sum wraps instead of overflowing: id 2147483647 with offset
      // 1 gives -2147483648.
      const auto id = static_cast<int32_t>(static_cast<uint32_t>(request_id) +
                                           static_cast<uint32_t>(e->id_offset));
      AddWrite(acts, EncodePacket(id, e->type, e->body));
    } else if (const auto* r = std::get_if<Reply::RawBytes>(&step)) {
      AddWrite(acts, r->bytes);
    } else if (const auto* w = std::get_if<Reply::Wait>(&step)) {
      acts.push_back({Action::Kind::kWait, {}, w->d});
    } else {
      acts.push_back({Action::Kind::kClose, {}, std::chrono::milliseconds{0}});
      // Steps scripted after a close are dropped.
      break;
    }
  }
  return acts;
}

const Reply* TakeScript(std::vector<Script>& scripts, const std::string& command) {
  // Newest first, so a later script overrides an earlier one until its uses run out.
  for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
    if (it->times == 0) continue;
    if (!it->match.empty() && it->match != command) continue;
    if (it->times > 0) --it->times;
    // Points into `scripts`, so use it before that vector changes.
    return &it->reply;
  }
  return nullptr;
}

// ---- Reply.

Reply& Reply::Packet(int32_t id, int32_t type, std::string body) {
  // Qualified because plain Packet names this method here.
  steps_.emplace_back(tw::fakeark::Packet{id, type, std::move(body)});
  return *this;
}

Reply& Reply::Echo(int32_t type, std::string body, int32_t id_offset) {
  steps_.emplace_back(EchoPacket{id_offset, type, std::move(body)});
  return *this;
}

Reply& Reply::Raw(std::string bytes) {
  steps_.emplace_back(RawBytes{std::move(bytes)});
  return *this;
}

Reply& Reply::Pause(std::chrono::milliseconds d) {
  steps_.emplace_back(Wait{d});
  return *this;
}

Reply& Reply::Close() {
  steps_.emplace_back(CloseConn{});
  return *this;
}

}  // namespace tw::fakeark
