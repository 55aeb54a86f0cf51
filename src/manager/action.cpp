#include "manager/action.h"

#include <cmath>
#include <limits>

#include "ark/console.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace tw::manager {
namespace {

constexpr char kSaveWorld[] = "SaveWorld";
constexpr char kDestroyWildDinos[] = "DestroyWildDinos";
constexpr char kKickPlayer[] = "KickPlayer";
constexpr char kAllowPlayer[] = "AllowPlayerToJoinNoCheck";
constexpr char kDisallowPlayer[] = "DisallowPlayerToJoinNoCheck";

// A command built by one of the console builders, audited as `audit`.
Result<ConsoleAction> withAudit(Result<std::string> command, std::string audit) {
  if (!command) return command.error();
  return ConsoleAction{.command = std::move(*command), .audit = std::move(audit)};
}

// A player command: the command word and the Steam ID, audited as the
// action's name, a space and the ID.
Result<ConsoleAction> playerAction(std::string_view word, const Action& a) {
  return withAudit(ark::ForPlayer(word, a.steam_id), a.name + " " + a.steam_id);
}

// A message to everyone: audited as the name, ": " and the message unchanged.
Result<ConsoleAction> messageAction(Result<std::string> command, const Action& a) {
  return withAudit(std::move(command), a.name + ": " + a.message);
}

}  // namespace

bool IsPlanAction(std::string_view name) {
  return name == kActionRestart || name == kActionStop || name == kActionCancelRestart ||
         name == kActionStart;
}

Result<ConsoleAction> BuildConsoleAction(const Action& a) {
  const std::string_view name = a.name;
  if (name == kActionSay) return messageAction(ark::ServerChat(a.message), a);
  if (name == kActionBroadcast) return messageAction(ark::Broadcast(a.message), a);
  if (name == kActionMotd) return messageAction(ark::SetMOTD(a.message), a);
  if (name == kActionWhisper) {
    return withAudit(ark::ServerChatTo(a.steam_id, a.message),
                     "whisper to " + a.steam_id + ": " + a.message);
  }
  if (name == kActionSave) return ConsoleAction{.command = kSaveWorld, .audit = a.name};
  if (name == kActionDestroyWildDinos) {
    return ConsoleAction{.command = kDestroyWildDinos, .audit = a.name};
  }
  if (name == kActionKick) return playerAction(kKickPlayer, a);
  if (name == kActionAllow) return playerAction(kAllowPlayer, a);
  if (name == kActionDisallow) return playerAction(kDisallowPlayer, a);
  if (name == kActionExec) {
    // A raw command goes to the console as staff typed it, only trimmed.
    std::string command(utf8::TrimSpace(a.command));
    if (command.empty()) return Error(std::string(kNoCommand));
    return ConsoleAction{.command = std::move(command), .audit = "console: " + a.command};
  }
  if (name == kActionSetTime) {
    return withAudit(ark::SetTimeOfDay(a.time), "set time of day to " + a.time);
  }
  return Error("unknown action " + Quote(a.name));
}

Nanos ActionDelay(double minutes) {
  const double ns = minutes * 60e9;  // One minute is 60e9 nanoseconds.
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(ns) || ns >= kLimit) return Nanos::max();
  if (ns < -kLimit) return Nanos::min();
  return Nanos(static_cast<Nanos::rep>(ns));
}

}  // namespace tw::manager
