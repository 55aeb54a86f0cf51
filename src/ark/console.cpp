/*
 * Reads the console's player-list and chat replies, and builds the commands sent to it. The
 * readers split a reply at line feeds and copy what they find, so results do not depend on the
 * reply's storage. The builders that take free text pass it through Clean and refuse it if nothing
 * is left, and those that take a Steam ID check it with ValidSteamID; the command word itself is
 * inserted as given.
 */
#include "ark/console.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/utf8.h"

namespace tw::ark {
namespace {

// Replies may hold bytes that are not UTF-8, and a player's name must still
// match "." there. The patterns are plain ASCII, and RE2's \d and \s are ASCII
// classes in either encoding, so matching bytes as Latin-1 changes nothing for
// valid UTF-8 while keeping every other byte matchable.
RE2::Options bytePatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

const RE2& playerLinePattern() {
  // The greedy name runs to the last comma that is followed by the id, so a name may hold commas:
  // "0. Smith, John, ID" gives "Smith, John". The id's length range must agree with ValidSteamID.
  static const RE2 re(R"(^\s*\d+\.\s+(.*),\s*(\d{15,20})\s*$)", bytePatternOptions());
  return re;
}

const RE2& chatStampPattern() {
  static const RE2 re(R"(^\[\d{4}\.\d\d\.\d\d[-_]\d\d\.\d\d\.\d\d\]\s*)", bytePatternOptions());
  return re;
}

const RE2& timeOfDayPattern() {
  // Accepts "7:05" and "23:59:59" but not "24:00".
  static const RE2 re(R"(^([01]?\d|2[0-3]):[0-5]\d(:[0-5]\d)?$)", bytePatternOptions());
  return re;
}

// Calls `fn` for each piece of `text` between line feeds (the last piece
// included, even when empty).
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string_view toView(re2::StringPiece piece) { return {piece.data(), piece.size()}; }

}  // namespace

Result<std::vector<Player>> ParsePlayers(std::string_view reply) {
  // The explicit length keeps the NUL in the middle from ending the set early.
  static constexpr std::string_view kTrailing("\r\0 ", 3);
  std::vector<Player> players;
  bool nobody = false;
  forEachLine(reply, [&](std::string_view line) {
    // Leaves only the callback; the remaining lines are still visited but ignored.
    if (players.size() >= kMaxPlayersPerReply) return;
    const size_t last = line.find_last_not_of(kTrailing);
    line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
    re2::StringPiece name;
    re2::StringPiece id;
    if (!RE2::PartialMatch(line, playerLinePattern(), &name, &id)) {
      // Other lines that do not match are skipped, but this one tells an empty server from an
      // unreadable reply.
      if (utf8::TrimSpace(line) == kNoPlayers) nobody = true;
      return;
    }
    players.push_back(Player{std::string(CutPlayerName(utf8::TrimSpace(toView(name)))),
                             std::string(toView(id))});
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
  forEachLine(reply, [&](std::string_view line) {
    const size_t first = line.find_first_not_of(kNul);
    if (first == std::string_view::npos) return;
    line = line.substr(first, line.find_last_not_of(kNul) - first + 1);
    re2::StringPiece rest(utf8::TrimSpace(line));
    RE2::Consume(&rest, chatStampPattern());
    line = toView(rest);
    if (line.empty() || line.starts_with(kNoResponse)) return;

    ChatLine chat;
    // Starts as a server line without a sender, which stays the result when no speaker is found.
    chat.message = std::string(line);
    chat.server = true;
    // The first ": " splits, so "Bob: note: hi" has the message "note: hi". As the line's end is
    // already trimmed, something always follows the split and the message is never empty.
    const size_t colon = line.find(": ");
    if (colon != std::string_view::npos && colon > 0) {
      std::string_view sender = line.substr(0, colon);
      chat.message = std::string(line.substr(colon + 2));
      // Compared before the character is cut off, so "SERVER (Rex)" counts as a player.
      chat.server = sender == "SERVER";
      // Searching from the right keeps brackets in the sender: "Bob (x) (Rex)" gives "Bob (x)" and
      // "Rex".
      const size_t open = sender.rfind(" (");
      if (sender.ends_with(')') && open != std::string_view::npos && open > 0) {
        // For "Bob (Rex)" the size is 9 and open is 3, so 3 characters are taken from position 5.
        // The closing bracket lies after " (", so the length cannot go below zero.
        chat.character = std::string(sender.substr(open + 2, sender.size() - open - 3));
        sender = sender.substr(0, open);
      }
      chat.sender = std::string(sender);
    }
    lines.push_back(std::move(chat));
  });
  return lines;
}

bool IsEmptyReply(std::string_view reply) {
  const std::string_view rest = utf8::TrimSpace(reply);
  return rest.empty() || rest.starts_with(kNoResponse);
}

// Makes text fit on one command line: line breaks and tabs become spaces, double quotes become
// apostrophes and other ASCII control characters are dropped. The length is cut last, so blanks at
// the ends do not use up the limit.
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
  // Tested after cleaning, because a text of only blanks or control characters becomes empty
  // there.
  if (cleaned.empty()) return Error(std::string(kEmptyMessage));
  return fmt::format("{} {}", command, cleaned);
}

Result<std::string> ServerChat(std::string_view text) { return WithText("ServerChat", text); }
Result<std::string> Broadcast(std::string_view text) { return WithText("Broadcast", text); }
Result<std::string> SetMOTD(std::string_view text) { return WithText("SetMessageOfTheDay", text); }

Result<std::string> ServerChatTo(std::string_view steam_id, std::string_view text) {
  // Checked first, so a bad id is the error reported even when the text is empty too.
  if (!ValidSteamID(steam_id)) return Error(std::string(kNotSteamID));
  std::string cleaned = Clean(text);
  if (cleaned.empty()) return Error(std::string(kEmptyMessage));
  return fmt::format("ServerChatTo \"{}\" {}", steam_id, cleaned);
}

bool ValidSteamID(std::string_view text) {
  // Compares with ASCII digits directly, so neither the locale nor bytes above 127 matter.
  return text.size() >= 15 && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> ForPlayer(std::string_view command, std::string_view steam_id) {
  if (!ValidSteamID(steam_id)) return Error(std::string(kNotSteamID));
  return fmt::format("{} {}", command, steam_id);
}

Result<std::string> SetTimeOfDay(std::string_view text) {
  const std::string_view time = utf8::TrimSpace(text);
  if (!RE2::PartialMatch(time, timeOfDayPattern())) return Error(std::string(kBadTimeOfDay));
  // Two colons mean seconds were given; otherwise "7:05" becomes "7:05:00".
  const bool has_seconds = std::count(time.begin(), time.end(), ':') == 2;
  return fmt::format("SetTimeOfDay {}{}", time, has_seconds ? "" : ":00");
}

std::string Duration(Nanos d) {
  constexpr int64_t kSecond = 1'000'000'000;
  const int64_t ns = d.count();
  // Whole seconds first, so the rounding cannot overflow at the ends of the range.
  int64_t secs = ns / kSecond;
  // Division truncates toward zero, so the remainder has the sign of the duration and halves round
  // away from zero: 1.5 s gives 2 and -1.5 s gives -2.
  const int64_t rest = ns % kSecond;
  if (rest >= kSecond / 2) ++secs;
  if (rest <= -kSecond / 2) --secs;

  // Larger units round down: 7199 seconds is "1 hour" and 179 seconds "2 minutes". Rounding to
  // seconds came first, so 59.5 s is already "1 minute". Negative durations pass every test and
  // are printed in seconds.
  if (secs >= 2 * 3600) return fmt::format("{} hours", secs / 3600);
  if (secs >= 3600) return "1 hour";
  if (secs >= 2 * 60) return fmt::format("{} minutes", secs / 60);
  if (secs >= 60) return "1 minute";
  if (secs == 1) return "1 second";
  return fmt::format("{} seconds", secs);
}

}  // namespace tw::ark
