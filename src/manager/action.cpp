#include "manager/action.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "ark/console.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "config/role.h"

namespace tw::manager {
namespace {

constexpr char kSaveWorld[] = "SaveWorld";
constexpr char kDestroyWildDinos[] = "DestroyWildDinos";
constexpr char kKickPlayer[] = "KickPlayer";
constexpr char kAllowPlayer[] = "AllowPlayerToJoinNoCheck";
constexpr char kDisallowPlayer[] = "DisallowPlayerToJoinNoCheck";

// A command built by one of the console builders, audited as `audit`.
Result<ConsoleAction> withAudit(Result<std::string> command, std::string audit) {
  TW_ASSIGN_OR_RETURN(std::string text, std::move(command));
  return ConsoleAction{.command = std::move(text), .audit = std::move(audit)};
}

// A player command: the command word and the id of the game's kind,
// audited as the action's name, a space and the id in its stored form.
Result<ConsoleAction> playerAction(std::string_view word, const Action& a,
                                   const ark::GameForms& forms) {
  Result<std::string> id = forms.NormalizePlayerId(a.steam_id);
  if (!id) return id.error();
  return withAudit(forms.ForPlayer(word, *id), a.name + " " + *id);
}

// A message to everyone: audited as the name, ": " and the message unchanged.
Result<ConsoleAction> messageAction(Result<std::string> command, const Action& a) {
  return withAudit(std::move(command), a.name + ": " + a.message);
}

Result<ConsoleAction> buildSay(const Action& a, const ark::GameForms&) {
  return messageAction(ark::ServerChat(a.message), a);
}

Result<ConsoleAction> buildBroadcast(const Action& a, const ark::GameForms&) {
  return messageAction(ark::Broadcast(a.message), a);
}

Result<ConsoleAction> buildMotd(const Action& a, const ark::GameForms&) {
  return messageAction(ark::SetMOTD(a.message), a);
}

Result<ConsoleAction> buildWhisper(const Action& a, const ark::GameForms& forms) {
  Result<std::string> id = forms.NormalizePlayerId(a.steam_id);
  if (!id) return id.error();
  return withAudit(forms.ServerChatTo(*id, a.message), "whisper to " + *id + ": " + a.message);
}

Result<ConsoleAction> buildSave(const Action& a, const ark::GameForms&) {
  return ConsoleAction{.command = kSaveWorld, .audit = a.name};
}

Result<ConsoleAction> buildDestroyWildDinos(const Action& a, const ark::GameForms&) {
  return ConsoleAction{.command = kDestroyWildDinos, .audit = a.name};
}

Result<ConsoleAction> buildKick(const Action& a, const ark::GameForms& forms) {
  return playerAction(kKickPlayer, a, forms);
}

Result<ConsoleAction> buildAllow(const Action& a, const ark::GameForms& forms) {
  return playerAction(kAllowPlayer, a, forms);
}

Result<ConsoleAction> buildDisallow(const Action& a, const ark::GameForms& forms) {
  return playerAction(kDisallowPlayer, a, forms);
}

Result<ConsoleAction> buildExec(const Action& a, const ark::GameForms&) {
  // A raw command goes to the console as staff typed it, only trimmed.
  std::string command(utf8::TrimSpace(a.command));
  if (command.empty()) return Error(std::string(kNoCommand));
  return ConsoleAction{.command = std::move(command), .audit = "console: " + a.command};
}

Result<ConsoleAction> buildSetTime(const Action& a, const ark::GameForms&) {
  return withAudit(ark::SetTimeOfDay(a.time), "set time of day to " + a.time);
}

// Moderators may message players, save the world, kick, allow, disallow
// and ban; the message of the day, the world itself, raw commands and the
// server's running state are for admins.
constexpr ActionEntry kActions[] = {
    {kActionSay, config::kModerator, ActionKind::kConsole, buildSay},
    {kActionBroadcast, config::kModerator, ActionKind::kConsole, buildBroadcast},
    {kActionWhisper, config::kModerator, ActionKind::kConsole, buildWhisper},
    {kActionSave, config::kModerator, ActionKind::kConsole, buildSave},
    {kActionKick, config::kModerator, ActionKind::kConsole, buildKick},
    {kActionAllow, config::kModerator, ActionKind::kConsole, buildAllow},
    {kActionDisallow, config::kModerator, ActionKind::kConsole, buildDisallow},
    {kActionBan, config::kModerator, ActionKind::kBan, nullptr},
    {kActionUnban, config::kModerator, ActionKind::kUnban, nullptr},
    {kActionMotd, config::kAdmin, ActionKind::kConsole, buildMotd},
    {kActionDestroyWildDinos, config::kAdmin, ActionKind::kConsole, buildDestroyWildDinos},
    {kActionExec, config::kAdmin, ActionKind::kConsole, buildExec},
    {kActionSetTime, config::kAdmin, ActionKind::kConsole, buildSetTime},
    {kActionRestart, config::kAdmin, ActionKind::kRestart, nullptr},
    {kActionStop, config::kAdmin, ActionKind::kStop, nullptr},
    {kActionCancelRestart, config::kAdmin, ActionKind::kCancelRestart, nullptr},
    {kActionStart, config::kAdmin, ActionKind::kStart, nullptr},
};

}  // namespace

std::span<const ActionEntry> Actions() { return kActions; }

const ActionEntry* FindAction(std::string_view name) {
  const auto* entry = std::find_if(std::begin(kActions), std::end(kActions),
                                   [name](const ActionEntry& e) { return e.name == name; });
  return entry == std::end(kActions) ? nullptr : entry;
}

std::optional<ActionKind> ActionKindOf(std::string_view name) {
  const ActionEntry* entry = FindAction(name);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

Result<ConsoleAction> BuildConsoleAction(const Action& a, const ark::GameForms& forms) {
  const ActionEntry* entry = FindAction(a.name);
  if (entry == nullptr || entry->kind != ActionKind::kConsole) {
    return Error("unknown action " + Quote(a.name));
  }
  return entry->build(a, forms);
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
