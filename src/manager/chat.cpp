#include "manager/chat.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tw::manager {
namespace {

// Keeps the first `code_points` of the text, in a fresh string that holds no
// more memory than it needs.
void cut(std::string& text, size_t code_points) {
  const std::string_view kept = utf8::Prefix(text, code_points);
  if (kept.size() < text.size()) text = std::string(kept);
}

}  // namespace

void ForEachChatLine(std::string_view reply, const std::function<void(const ark::ChatLine&)>& fn) {
  // The parser splits its input at line feeds; handing it one line at a
  // time gives the same lines without a list of them all.
  size_t start = 0;
  for (;;) {
    const size_t lf = reply.find('\n', start);
    const std::string_view text =
        reply.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    for (ark::ChatLine& line : ark::ParseChat(text)) {
      cut(line.message, kMaxChatLine);
      cut(line.sender, kMaxChatLine);
      cut(line.character, kMaxChatLine);
      fn(line);
    }
    if (lf == std::string_view::npos) return;
    start = lf + 1;
  }
}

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
