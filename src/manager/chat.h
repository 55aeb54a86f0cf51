#pragma once

// The pure parts of the chat log and the chat filter: who a chat line is
// from, whether a message holds one of the filter's words, how a strike is
// counted, and the texts the filter whispers and publishes. The watch loop
// (Instance) reads the chat, keeps the strike table and acts; nothing here
// keeps state or takes a lock, so any thread may call it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ark/console.h"
#include "base/clock.h"

namespace tw::manager {

// The actor of a chat line from the server itself without a sender.
inline constexpr char kServerSender[] = "SERVER";
// The chat filter's ban reason, and its command for a kick.
inline constexpr char kChatFilterReason[] = "chat filter";
inline constexpr char kKickCommand[] = "KickPlayer";
// The filter's measures at the limit besides a warning, as the
// configuration names them.
inline constexpr char kFilterKick[] = "kick";
inline constexpr char kFilterBan[] = "ban";
// Strikes further apart than this start counting again at 1.
inline constexpr std::chrono::hours kStrikeWindow{1};
// The whisper once the limit is reached with the warn action.
inline constexpr char kFinalWarning[] = "Please keep chat friendly.";
// The most code points kept of a chat line's message, sender and character
// name each: a server cannot make one line cost more than that.
inline constexpr size_t kMaxChatLine = 2000;

// One player's strikes on one server.
struct Strike {
  int n = 0;           // Strikes counted so far.
  Clock::Mono last{};  // When the latest one came.
};

// Calls `fn` with each chat line of a GetChat reply in order (as
// ark::ParseChat reads them), each text cut to kMaxChatLine code points,
// ready to be published and filtered. The lines are parsed one at a time,
// so a reply of a great many short lines costs no more memory than one.
void ForEachChatLine(std::string_view reply, const std::function<void(const ark::ChatLine&)>& fn);

// The actor of a chat event: the line's sender, or kServerSender for a
// line without one.
std::string ChatActor(const ark::ChatLine& line);

// Whether `message` holds one of `words` anywhere as a plain substring,
// letter case ignored (both lower-cased). Words are trimmed of white space
// first; words left empty never match.
bool ChatHit(const std::vector<std::string>& words, std::string_view message);

// A strike at `now` after `prev` (none: no strike yet): one more than
// prev's count when prev's latest strike is at most kStrikeWindow ago,
// else 1.
Strike NextStrike(const std::optional<Strike>& prev, Clock::Mono now);

// The whisper for strike `n` of `limit`: the counted warning below the
// limit, kFinalWarning at or above it.
std::string WarningText(int64_t n, int64_t limit);

// The filter events' messages.
std::string WarnedMessage(std::string_view name, int64_t n, int64_t limit);
std::string KickedMessage(std::string_view name, int64_t strikes);
std::string BannedMessage(std::string_view name, int64_t minutes);
// The filter event of a hit whose speaker's name several online players
// share, so that no measure was taken.
std::string NamesakeMessage(std::string_view name);

}  // namespace tw::manager
