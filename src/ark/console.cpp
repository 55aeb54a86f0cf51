#include "ark/console.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <re2/re2.h>

#include "ark/reply_text.h"
#include "base/ascii.h"
#include "base/utf8.h"

namespace tw::ark {
namespace {

// "N. NAME, ID": the greedy name takes everything up to the last comma.
const RE2& steamPlayerLinePattern() {
  static const RE2 re(R"(^\s*\d+\.\s+(.*),\s*(\d{15,20})\s*$)", BytePatternOptions());
  return re;
}

const RE2& eosPlayerLinePattern() {
  static const RE2 re(R"(^\s*\d+\.\s+(.*),\s*([0-9A-Fa-f]{32})\s*$)", BytePatternOptions());
  return re;
}

const RE2& playerLinePattern(IdKind kind) {
  return kind == IdKind::kEos ? eosPlayerLinePattern() : steamPlayerLinePattern();
}

// The phrases of a reply to a command the server does not know, compared in
// lower case.
constexpr std::string_view kUnknownCommandPhrases[] = {"unknown command", "command not recognized"};

const RE2& chatStampPattern() {
  static const RE2 re(R"(^\[\d{4}\.\d\d\.\d\d[-_]\d\d\.\d\d\.\d\d\]\s*)", BytePatternOptions());
  return re;
}

const RE2& timeOfDayPattern() {
  static const RE2 re(R"(^([01]?\d|2[0-3]):[0-5]\d(:[0-5]\d)?$)", BytePatternOptions());
  return re;
}

}  // namespace

Result<std::vector<Player>> ParsePlayers(std::string_view reply, IdKind kind) {
  static constexpr std::string_view kTrailing("\r\0 ", 3);
  std::vector<Player> players;
  bool nobody = false;
  ForEachLine(reply, [&](std::string_view line) {
    if (players.size() >= kMaxPlayersPerReply) return;
    const size_t last = line.find_last_not_of(kTrailing);
    line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
    re2::StringPiece name;
    re2::StringPiece id;
    if (!RE2::PartialMatch(line, playerLinePattern(kind), &name, &id)) {
      if (utf8::TrimSpace(line) == kNoPlayers) nobody = true;
      return;
    }
    players.push_back(Player{std::string(CutPlayerName(utf8::TrimSpace(ToView(name)))),
                             *NormalizePlayerId(ToView(id), kind)});
  });
  if (players.empty() && !nobody) return Error(std::string(kUnreadablePlayers));
  return players;
}

std::string_view CutPlayerName(std::string_view name) {
  return utf8::Prefix(name, kMaxPlayerNameCodePoints);
}

std::vector<ChatLine> ParseChat(std::string_view reply) {
  static constexpr std::string_view kNul("\0", 1);
  std::vector<ChatLine> lines;
  ForEachLine(reply, [&](std::string_view line) {
    const size_t first = line.find_first_not_of(kNul);
    if (first == std::string_view::npos) return;
    line = line.substr(first, line.find_last_not_of(kNul) - first + 1);
    re2::StringPiece rest(utf8::TrimSpace(line));
    RE2::Consume(&rest, chatStampPattern());
    line = ToView(rest);
    if (line.empty() || line.starts_with(kNoResponse)) return;
    lines.push_back(ParseChatLine(line));
  });
  return lines;
}

ChatLine ParseChatLine(std::string_view line) {
  ChatLine chat;
  chat.message = std::string(line);
  chat.server = true;
  const size_t colon = line.find(": ");
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view sender = line.substr(0, colon);
    chat.message = std::string(line.substr(colon + 2));
    chat.server = sender == "SERVER";
    const size_t open = sender.rfind(" (");
    if (sender.ends_with(')') && open != std::string_view::npos && open > 0) {
      chat.character = std::string(sender.substr(open + 2, sender.size() - open - 3));
      sender = sender.substr(0, open);
    }
    chat.sender = std::string(sender);
  }
  return chat;
}

bool IsEmptyReply(std::string_view reply) {
  const std::string_view rest = utf8::TrimSpace(reply);
  return rest.empty() || rest.starts_with(kNoResponse);
}

std::string Clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8::Next(text, pos);
    if (cp == '"') {
      out += '\'';
    } else if (cp == '\n' || cp == '\r' || cp == '\t') {
      out += ' ';
    } else if (cp >= 32 && cp != 127) {
      utf8::Append(out, cp);
    }
  }
  return std::string(utf8::Prefix(utf8::TrimSpace(out), kMaxTextCodePoints));
}

Result<std::string> WithText(std::string_view command, std::string_view text) {
  std::string cleaned = Clean(text);
  if (cleaned.empty()) return Error(std::string(kEmptyMessage));
  return fmt::format("{} {}", command, cleaned);
}

Result<std::string> ServerChat(std::string_view text) { return WithText("ServerChat", text); }
Result<std::string> Broadcast(std::string_view text) { return WithText("Broadcast", text); }
Result<std::string> SetMOTD(std::string_view text) { return WithText("SetMessageOfTheDay", text); }

Result<std::string> ServerChatTo(std::string_view id, std::string_view text, IdKind kind) {
  Result<std::string> stored = NormalizePlayerId(id, kind);
  if (!stored) return stored.error();
  std::string cleaned = Clean(text);
  if (cleaned.empty()) return Error(std::string(kEmptyMessage));
  return fmt::format("ServerChatTo \"{}\" {}", *stored, cleaned);
}

Result<std::string> ServerChatByName(std::string_view name, std::string_view text) {
  const std::string cleaned_name = Clean(name);
  if (cleaned_name.empty()) return Error(std::string(kEmptyPlayerName));
  const std::string cleaned_text = Clean(text);
  if (cleaned_text.empty()) return Error(std::string(kEmptyMessage));
  return ServerChat(fmt::format("@{}: {}", cleaned_name, cleaned_text));
}

bool IsUnknownCommandReply(std::string_view reply) {
  const std::string lower = AsciiLower(reply);
  return std::any_of(
      std::begin(kUnknownCommandPhrases), std::end(kUnknownCommandPhrases),
      [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

Result<std::string> ForPlayer(std::string_view command, std::string_view id, IdKind kind) {
  Result<std::string> stored = NormalizePlayerId(id, kind);
  if (!stored) return stored.error();
  return fmt::format("{} {}", command, *stored);
}

Result<std::string> SetTimeOfDay(std::string_view text) {
  const std::string_view time = utf8::TrimSpace(text);
  if (!RE2::PartialMatch(time, timeOfDayPattern())) return Error(std::string(kBadTimeOfDay));
  const bool has_seconds = std::count(time.begin(), time.end(), ':') == 2;
  return fmt::format("SetTimeOfDay {}{}", time, has_seconds ? "" : ":00");
}

std::string Duration(Nanos d) {
  constexpr int64_t kSecond = 1'000'000'000;
  const int64_t ns = d.count();
  // Whole seconds first, so the rounding cannot overflow at the ends of the range.
  int64_t secs = ns / kSecond;
  const int64_t rest = ns % kSecond;
  if (rest >= kSecond / 2) ++secs;
  if (rest <= -kSecond / 2) --secs;

  if (secs >= 2 * 3600) return fmt::format("{} hours", secs / 3600);
  if (secs >= 3600) return "1 hour";
  if (secs >= 2 * 60) return fmt::format("{} minutes", secs / 60);
  if (secs >= 60) return "1 minute";
  if (secs == 1) return "1 second";
  return fmt::format("{} seconds", secs);
}

}  // namespace tw::ark
