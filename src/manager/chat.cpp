#include "manager/chat.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tw::manager {

std::string ChatActor(const ark::ChatLine& line) {
  if (line.sender.empty()) return kServerSender;
  return line.sender;
}

bool ChatHit(const std::vector<std::string>& words, std::string_view message) {
  const std::string text = utf8::Lower(message);
  for (const std::string& w : words) {
    const std::string word = utf8::Lower(utf8::TrimSpace(w));
    if (word.empty()) continue;
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

Strike NextStrike(const std::optional<Strike>& prev, Clock::Mono now) {
  if (prev && now - prev->last <= kStrikeWindow) return Strike{.n = prev->n + 1, .last = now};
  return Strike{.n = 1, .last = now};
}

std::string WarningText(int64_t n, int64_t limit) {
  if (n >= limit) return kFinalWarning;
  return fmt::format("Please keep chat friendly (warning {} of {}).", n, limit);
}

std::string WarnedMessage(std::string_view name, int64_t n, int64_t limit) {
  return fmt::format("Warned {} ({} of {})", name, n, limit);
}

std::string KickedMessage(std::string_view name, int64_t strikes) {
  return fmt::format("Kicked {} for language ({} strikes)", name, strikes);
}

std::string BannedMessage(std::string_view name, int64_t minutes) {
  return fmt::format("Banned {} for {} minutes for language", name, minutes);
}

std::string NamesakeMessage(std::string_view name) {
  return fmt::format("{}: several players have this name; no measure taken", name);
}

}  // namespace tw::manager
