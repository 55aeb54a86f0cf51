/*
 * Turns one log line into one LogLine value, with nothing remembered between lines. ParseLogLine
 * first cuts the line down to its text, then tests fixed words so that the costlier patterns run
 * only on likely lines. A command line is split at blanks, its first word again at '?', and the
 * options found end in takeOption. Text that fits no shape ends as LogOther.
 */
#include "ark/server_log.h"

#include <charconv>
#include <vector>

#include <re2/re2.h>

#include "ark/console.h"
#include "ark/player_id.h"
#include "ark/reply_text.h"
#include "base/ascii.h"
#include "base/utf8.h"

namespace tw::ark {
namespace {

constexpr std::string_view kVersionWord = "ARK Version:";
constexpr std::string_view kCommandLineWord = "Command Line:";
constexpr std::string_view kStartedWord = "Server:";
constexpr std::string_view kPlayerLineEnd = " this ARK!";
constexpr std::string_view kSessionNameOption = "sessionname";
constexpr std::string_view kMaxPlayersOption = "maxplayers";
constexpr std::string_view kLogBlanks = " \t";

// "[2026.01.05-10.00.00:001][  0]": time with milliseconds, then the frame.
const RE2& logStampPattern() {
  static const RE2 re(R"(^\[\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d:\d{3}\]\[\s*\d+\])",
                      BytePatternOptions());
  return re;
}

// One category word such as "LogInit: ".
const RE2& logCategoryPattern() {
  static const RE2 re(R"(^Log[A-Za-z0-9_]*:\s+)", BytePatternOptions());
  return re;
}

// The greedy group runs to the last quote that the fixed words follow, so a name with quotes
// inside, as in "My "Best" Ark", is kept whole.
const RE2& startedPattern() {
  static const RE2 re(R"re(^Server:\s*"(.*)" has successfully started!\s*$)re",
                      BytePatternOptions());
  return re;
}

// The greedy name takes everything up to the last " [UniqueNetId:".
const RE2& playerPattern() {
  // The id group admits only shapes that NormalizeAnyPlayerId accepts; playerLineOf dereferences
  // that result unchecked, so widening the group needs a check there.
  static const RE2 re(
      R"(^(.*)\[UniqueNetId:([0-9A-Fa-f]{32}|\d{15,20})\s+Platform:([^\]\s]*)\]\s+(joined|left) this ARK!\s*$)",
      BytePatternOptions());
  return re;
}

// The line's text: without a CR at its end, its stamp and one category word.
std::string_view logText(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  re2::StringPiece rest(line);
  // Consume matches at the front and leaves rest alone on a mismatch, which makes both prefixes
  // optional; the stamp must go first because the category follows it.
  RE2::Consume(&rest, logStampPattern());
  RE2::Consume(&rest, logCategoryPattern());
  return ToView(rest);
}

// The pieces of `text` between the bytes of `separators` that stand outside
// double quotes, leaving out empty pieces.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text,
                                                 std::string_view separators) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] == '"') quoted = !quoted;
    // The end of the text closes a piece even inside an open quote. Quotes stay in the pieces, so
    // a word can be split again: Map?SessionName="A ? B"?Port=1 gives three parts at '?'.
    if (end || (!quoted && separators.find(text[i]) != std::string_view::npos)) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::string withoutQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '"') out += c;
  }
  return out;
}

std::optional<int> nonNegativeNumber(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit and accepts a minus sign, hence the last two tests:
  // "70x" and "-5" are refused, as are 2147483648 and an empty text through ec.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Takes one "Name=Value" option into `out` when it is one Tidewatch reads.
void takeOption(std::string_view option, LogCommandLine& out) {
  const size_t eq = option.find('=');
  if (eq == std::string_view::npos) return;
  const std::string name = AsciiLower(option.substr(0, eq));
  const std::string value = withoutQuotes(option.substr(eq + 1));
  if (name == kSessionNameOption) out.session_name = value;
  // A later unreadable value clears an earlier good one: 70 and then "x" leaves nullopt.
  if (name == kMaxPlayersOption) out.max_players = nonNegativeNumber(value);
}

LogCommandLine commandLineOf(std::string_view args) {
  LogCommandLine out;
  const std::vector<std::string_view> words = splitOutsideQuotes(args, kLogBlanks);
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    if (word.starts_with('-')) {
      // A word of dashes alone gives npos, on which substr would throw.
      const size_t name_start = word.find_first_not_of('-');
      if (name_start != std::string_view::npos) takeOption(word.substr(name_start), out);
      continue;
    }
    if (w != 0) continue;
    const std::vector<std::string_view> parts = splitOutsideQuotes(word, "?");
    if (parts.empty()) continue;
    // A map word that begins with '?' has no map.
    size_t first_option = 0;
    // The splitter drops empty pieces, so "?listen" puts "listen" at index 0, where it would pass
    // for the map.
    if (!word.starts_with('?')) {
      out.map = withoutQuotes(parts[0]);
      first_option = 1;
    }
    for (size_t p = first_option; p < parts.size(); ++p) takeOption(parts[p], out);
  }
  return out;
}

std::optional<LogLine> playerLineOf(std::string_view text) {
  re2::StringPiece name;
  re2::StringPiece id;
  re2::StringPiece platform;
  re2::StringPiece verb;
  if (!RE2::FullMatch(text, playerPattern(), &name, &id, &platform, &verb)) return std::nullopt;
  LogPlayer player{std::string(CutPlayerName(utf8::TrimSpace(ToView(name)))),
                   *NormalizeAnyPlayerId(ToView(id)), std::string(ToView(platform))};
  if (ToView(verb) == "joined") return LogJoin{std::move(player)};
  return LogLeave{std::move(player)};
}

}  // namespace

LogLine ParseLogLine(std::string_view line) {
  const std::string_view text = logText(line);
  if (text.starts_with(kVersionWord)) {
    const std::string_view rest = TrimAscii(text.substr(kVersionWord.size()));
    if (!rest.empty())
      return LogVersion{std::string(rest.substr(0, rest.find_first_of(kLogBlanks)))};
  }
  if (text.starts_with(kCommandLineWord))
    return commandLineOf(text.substr(kCommandLineWord.size()));
  // No return on a mismatch: a player whose name begins with "Server:" still reaches the player
  // test below.
  if (text.starts_with(kStartedWord)) {
    re2::StringPiece name;
    if (RE2::FullMatch(text, startedPattern(), &name)) return LogStarted{std::string(ToView(name))};
  }
  if (TrimAscii(text).ends_with(kPlayerLineEnd)) {
    if (std::optional<LogLine> player = playerLineOf(text)) return *std::move(player);
  }
  return LogOther{};
}

}  // namespace tw::ark
