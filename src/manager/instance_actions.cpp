// The Instance's actions on its server, and its plans and starts handed to
// its PlanRunner (declared in instance.h).

#include "manager/instance.h"

#include <optional>
#include <string>
#include <utility>

#include "ark/console.h"
#include "ark/game.h"
#include "config/config.h"
#include "base/utf8.h"
#include "manager/action.h"
#include "manager/event.h"
#include "manager/hub.h"

namespace tw::manager {

// Flattens PerformOutcome into one result. On failure only the status survives, so text that a
// start returns beside a failed status reaches only direct callers of PerformOutcome.
Result<std::string> Instance::Perform(std::string_view actor, const Action& action) {
  ActionOutcome outcome = PerformOutcome(actor, action);
  // A member of a local is not moved implicitly on return; without std::move the compiler would
  // copy it.
  if (!outcome.status.ok()) return std::move(outcome.status);
  return std::move(outcome.output);
}

ActionOutcome Instance::PerformOutcome(std::string_view actor, const Action& action) {
  // May be empty: an empty optional equals none of the kinds tested below, so such a name falls
  // through to the console actions.
  const std::optional<ActionKind> kind = ActionKindOf(action.name);
  if (kind == ActionKind::kRestart || kind == ActionKind::kStop) {
    // A latest time without when_empty is refused rather than ignored: latest = 30 with when_empty
    // false ends here, before any plan is made.
    if (!action.when_empty && action.latest != 0) {
      return {.output = "", .status = Error(std::string(kLatestNeedsWhenEmpty))};
    }
    const EmptyWait wait{.on = action.when_empty, .latest = ActionDelay(action.latest)};
    // Restart and stop share this path and differ only in the shutdown flag. Success means the
    // plan was accepted, not that the server has gone down.
    Status st = ScheduleRestart(actor, ActionDelay(action.minutes), action.reason,
                                kind == ActionKind::kStop, wait);
    if (!st.ok()) return {.output = "", .status = std::move(st)};
    return {.output = std::string(kScheduledOutput), .status = Status()};
  }
  if (kind == ActionKind::kCancelRestart) {
    Status st = CancelRestart(actor);
    if (!st.ok()) return {.output = "", .status = std::move(st)};
    return {.output = std::string(kCancelledOutput), .status = Status()};
  }
  // Passed on unchanged, so output and a failed status can arrive together here, unlike in the
  // other branches.
  if (kind == ActionKind::kStart) return StartStopped(actor, action.force);

  // Console actions; BuildConsoleAction refuses every other name.
  Result<ConsoleAction> console = BuildConsoleAction(action, ark::FormsOf(config::GameOf(cfg_)));
  if (!console) return {.output = "", .status = console.error()};
  Result<std::string> reply = Send(console->command);
  if (!reply) return {.output = "", .status = reply.error()};
  // Reached only once Send has succeeded, so a failed command leaves no audit event.
  audit(actor, std::move(console->audit));
  if (ark::IsEmptyReply(*reply)) return {.output = "", .status = Status()};
  return {.output = std::string(utf8::TrimSpace(*reply)), .status = Status()};
}

Status Instance::ScheduleRestart(std::string_view actor, Nanos delay, std::string_view reason,
                                 bool shutdown, EmptyWait when_empty) {
  return plans_.Schedule(actor, delay, reason, shutdown, when_empty);
}

Status Instance::CancelRestart(std::string_view actor) { return plans_.Cancel(actor); }

ActionOutcome Instance::StartStopped(std::string_view actor, bool force) {
  return plans_.StartStopped(actor, force);
}

ActionOutcome Instance::Start(std::string_view actor, StartCheck check) {
  return plans_.Start(actor, check);
}

void Instance::SendPlayerCommand(std::string_view command_word, std::string_view steam_id) {
  Result<std::string> command =
      ark::FormsOf(config::GameOf(cfg_)).ForPlayer(command_word, steam_id);
  // A command that cannot be built for this player is dropped silently, and nothing is sent.
  if (!command) return;
  // The chat filter acts again at the next offence; a failed send is not
  // reported.
  (void)Send(*command);
}

void Instance::audit(std::string_view actor, std::string message) {
  Event e;
  e.server = cfg_.id;
  e.type = kEventAudit;
  // The event owns a copy, since the view may not outlive this call.
  e.actor = std::string(actor);
  e.message = std::move(message);
  svc_.hub.Publish(std::move(e));
}

}  // namespace tw::manager
