// Feeds arbitrary replies to the chat classifier: it must never crash, give
// at most one entry per line, and give each kind of entry only in its form:
// chat with a speaker and a message, digits for the ARK and tribe numbers,
// stored-form ids, cut join names, and other lines without a speaker.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "ark/chat_classify.h"
#include "base/utf8.h"

namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool oneLine(std::string_view text) { return text.find('\n') == std::string_view::npos; }

void check(const tw::ark::ChatLine& line) {
  if (line.message.empty() || !oneLine(line.message) || !oneLine(line.sender)) std::abort();
  if (line.sender.empty()) std::abort();
  if (!line.character.empty() && line.sender.empty()) std::abort();
}

void check(const tw::ark::AdminCommand& cmd) {
  if (!allDigits(cmd.ark_id) || !oneLine(cmd.command) || !oneLine(cmd.admin)) std::abort();
  if (!cmd.admin_id.empty() &&
      tw::ark::NormalizeAnyPlayerId(cmd.admin_id).value() != cmd.admin_id) {
    std::abort();
  }
}

void check(const tw::ark::TribeLog& tribe) {
  if (tribe.tribe_id.empty() || !allDigits(tribe.tribe_id) || !oneLine(tribe.text)) std::abort();
}

void check(const tw::ark::JoinLeave& join) {
  if (join.name.empty() || tw::utf8::Count(join.name) > tw::ark::kMaxPlayerNameCodePoints)
    std::abort();
}

void check(const tw::ark::OtherLine& other) {
  if (other.text.empty() || !oneLine(other.text)) std::abort();
  const size_t colon = other.text.find(": ");
  if (colon != std::string::npos && colon > 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const auto entries = tw::ark::ClassifyChat(reply);
  if (entries.size() > static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n')) + 1) {
    std::abort();
  }
  for (const auto& entry : entries) std::visit([](const auto& e) { check(e); }, entry);
  return 0;
}
