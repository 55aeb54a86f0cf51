/*
 * Strips a chat line of its decoration and tries the known forms from the most specific to the
 * loosest, so a line ends up in exactly one kind of entry. The order matters because admin and
 * tribe lines also contain ": " and would pass the speaker test. Matches are views into the
 * undecorated text, and each helper copies its parts into strings before that text goes away.
 */
#include "ark/chat_classify.h"

#include <re2/re2.h>

#include "ark/player_id.h"
#include "ark/reply_text.h"
#include "base/utf8.h"

namespace tw::ark {
namespace {

constexpr std::string_view kAdminCommandWord = "AdminCmd:";
constexpr std::string_view kJoinedSuffix = " joined this ARK!";
constexpr std::string_view kLeftSuffix = " left this ARK!";

// The log's "[DATE-TIME:MS][FRAME]" (or the older "[DATE-TIME]"), then the
// game's "DATE_TIME: ", each optional.
const RE2& chatLineStampPattern() {
  // Both parts and the blanks are optional, so this also matches nothing at all and an unstamped
  // line passes through unchanged. With both, "[2026.01.14-22.50.19:410][852]2026.01.14_22.50.19:
  // Bob: hi" leaves "Bob: hi".
  static const RE2 re(R"(^(?:\[\d{4}\.\d\d\.\d\d[-_]\d\d\.\d\d\.\d\d(?::\d{3})?\](?:\[\s*\d+\])?)?)"
                      R"((?:\d{4}\.\d\d\.\d\d[-_]\d\d\.\d\d\.\d\d:)?\s*)",
                      BytePatternOptions());
  return re;
}

const RE2& richColorTagPattern() {
  static const RE2 re(R"((?i)<RichColor[^>]*>|</>)", BytePatternOptions());
  return re;
}

// The bracketed part the game puts after an admin's command. The greedy
// command and name take everything up to the last "(PlayerName:" and the
// last ", ARKID:", so a command or a name may hold those words itself.
const RE2& adminCommandPattern() {
  static const RE2 re(
      R"(^(.*)\(PlayerName:\s*(.*),\s*ARKID:\s*(\d+),\s*(?:SteamID|EOSID):\s*([0-9A-Za-z]*)\s*\)\s*$)",
      BytePatternOptions());
  return re;
}

// The tribe's name is the shortest that is followed by ", ID N: ".
const RE2& tribeLogPattern() {
  // In "Tribe A, ID 1: B, ID 2: x" the name is "A", the number "1" and the text "B, ID 2: x"; a
  // greedy name would swallow the first number.
  static const RE2 re(R"(^Tribe (.*?), ID (\d+): (.*)$)", BytePatternOptions());
  return re;
}

// The line without NULs and blanks at its ends, its stamp and its rich-colour
// tags.
std::string undecoratedChatLine(std::string_view line) {
  // The length is given because a plain "\0" would be read as an empty string.
  static constexpr std::string_view kNul("\0", 1);
  const size_t first = line.find_first_not_of(kNul);
  if (first == std::string_view::npos) return {};
  line = line.substr(first, line.find_last_not_of(kNul) - first + 1);
  re2::StringPiece rest(utf8::TrimSpace(line));
  RE2::Consume(&rest, chatLineStampPattern());
  std::string text(ToView(rest));
  RE2::GlobalReplace(&text, richColorTagPattern(), "");
  // Trimmed again, since removing tags can bare blanks that stood inside them.
  return std::string(utf8::TrimSpace(text));
}

AdminCommand adminCommandOf(std::string_view rest) {
  AdminCommand cmd;
  re2::StringPiece command;
  re2::StringPiece admin;
  re2::StringPiece ark_id;
  re2::StringPiece admin_id;
  // The match is all or nothing: if one bracketed field has another form, the whole rest is kept
  // as the command.
  if (!RE2::FullMatch(rest, adminCommandPattern(), &command, &admin, &ark_id, &admin_id)) {
    cmd.command = std::string(utf8::TrimSpace(rest));
    return cmd;
  }
  cmd.command = std::string(utf8::TrimSpace(ToView(command)));
  cmd.admin = std::string(utf8::TrimSpace(ToView(admin)));
  cmd.ark_id = std::string(ToView(ark_id));
  // An id that does not normalize leaves only this field empty; the command, name and number stay.
  if (Result<std::string> id = NormalizeAnyPlayerId(ToView(admin_id)); id) cmd.admin_id = *id;
  return cmd;
}

std::optional<TribeLog> tribeLogOf(std::string_view line) {
  re2::StringPiece tribe;
  re2::StringPiece tribe_id;
  re2::StringPiece text;
  if (!RE2::FullMatch(line, tribeLogPattern(), &tribe, &tribe_id, &text)) return std::nullopt;
  return TribeLog{std::string(ToView(tribe)), std::string(ToView(tribe_id)),
                  std::string(ToView(text))};
}

std::optional<JoinLeave> joinLeaveOf(std::string_view line) {
  const bool joined = line.ends_with(kJoinedSuffix);
  if (!joined && !line.ends_with(kLeftSuffix)) return std::nullopt;
  const std::string_view name =
      line.substr(0, line.size() - (joined ? kJoinedSuffix : kLeftSuffix).size());
  // A ": " before the suffix means somebody typed these words: "Bob: Ann joined this ARK!" falls
  // through and becomes chat.
  if (name.empty() || name.find(": ") != std::string_view::npos) return std::nullopt;
  return JoinLeave{std::string(CutPlayerName(name)), joined};
}

// Uses the same test as ParseChat, so a line starting with ": " has no speaker.
bool hasSpeaker(std::string_view line) {
  const size_t colon = line.find(": ");
  return colon != std::string_view::npos && colon > 0;
}

}  // namespace

std::optional<ChatEntry> ClassifyChatLine(std::string_view line) {
  const std::string text = undecoratedChatLine(line);
  if (text.empty() || std::string_view(text).starts_with(kNoResponse)) return std::nullopt;
  if (std::string_view(text).starts_with(kAdminCommandWord)) {
    return adminCommandOf(std::string_view(text).substr(kAdminCommandWord.size()));
  }
  if (std::optional<TribeLog> tribe = tribeLogOf(text)) return *std::move(tribe);
  if (std::optional<JoinLeave> join = joinLeaveOf(text)) return *std::move(join);
  if (hasSpeaker(text)) return ParseChatLine(text);
  return OtherLine{text};
}

std::vector<ChatEntry> ClassifyChat(std::string_view reply) {
  std::vector<ChatEntry> entries;
  ForEachLine(reply, [&](std::string_view line) {
    if (std::optional<ChatEntry> entry = ClassifyChatLine(line))
      entries.push_back(*std::move(entry));
  });
  return entries;
}

}  // namespace tw::ark
