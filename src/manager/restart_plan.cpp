#include "manager/restart_plan.h"

#include <fmt/format.h>

#include "ark/console.h"

namespace tw::manager {

std::string_view PlanWord(const RestartPlan& plan) { return plan.stop ? "shutdown" : "restart"; }

std::string_view PlanVerb(const RestartPlan& plan) {
  return plan.stop ? "shutting down" : "restarting";
}

std::string ScheduledMessage(const RestartPlan& plan, Nanos delay) {
  return fmt::format("Scheduled {} in {}{}", PlanWord(plan), ark::Duration(delay),
                     plan.reason.empty() ? "" : " (" + plan.reason + ")");
}

std::string AnnouncementText(const RestartPlan& plan, Nanos remaining) {
  std::string text = fmt::format("Server {} in {}.", PlanVerb(plan), ark::Duration(remaining));
  if (!plan.reason.empty()) text += " " + plan.reason;
  return text;
}

std::string SavingMessage(const RestartPlan& plan) {
  return fmt::format("Saving and {} now", PlanVerb(plan));
}

Countdown CountdownFor(Nanos remaining) {
  Countdown c;
  c.announce_now = remaining >= kLeastAnnounced;
  for (Nanos w : countdownWarnings) {
    if (w < remaining - kWarningMargin) c.warnings.push_back(w);
  }
  return c;
}

}  // namespace tw::manager
