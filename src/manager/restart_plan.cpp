/*
 * Words the events and announcements of a plan and picks its countdown warnings. The plan's stop
 * flag selects the wording, mostly through PlanWord and PlanVerb, so a change to either shows in
 * several texts. Moments and delays come in as arguments, and clock times are rendered in local
 * time.
 */
#include "manager/restart_plan.h"

#include <fmt/format.h>

#include "ark/console.h"
#include "base/platform/local_time.h"

namespace tw::manager {
namespace {

// "14:30": the hour and minute of `t` on the local clock. The calendar
// fails only for moments beyond its range, which no plan has; those read
// "00:00".
std::string localHourMinute(WallTime t) {
  // Seconds are cut off, not rounded: 14:30:59 reads "14:30".
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  platform::CalendarFields local{.hour = 0, .minute = 0};
  platform::LocalFields(secs, local);
  return fmt::format("{:02d}:{:02d}", local.hour, local.minute);
}

// The latest moment of a waiting plan; its `at` for a plan without one.
WallTime latestOf(const RestartPlan& plan) { return plan.latest.value_or(plan.at); }

// An empty reason adds nothing, so no text ends in "()".
std::string withReason(std::string text, const RestartPlan& plan) {
  if (!plan.reason.empty()) text += " (" + plan.reason + ")";
  return text;
}

}  // namespace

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

std::string WhenEmptyScheduledMessage(const RestartPlan& plan) {
  return withReason(
      fmt::format("{} scheduled for when the server is empty (at the latest {})",
                  plan.stop ? "Shutdown" : "Restart", localHourMinute(latestOf(plan))),
      plan);
}

std::string EmptyNowMessage(const RestartPlan& plan) {
  return fmt::format("Server is empty; {} now", PlanVerb(plan));
}

std::string StillOnlineMessage(int players, WallTime now, Nanos countdown) {
  // A floating-point count keeps part minutes: 90 seconds reads "1.5", where a cast to whole
  // minutes would give 1.
  const double minutes = std::chrono::duration<double, std::ratio<60>>(countdown).count();
  return fmt::format("Still {} {} online at {}; starting the {}-minute countdown", players,
                     players == 1 ? "player" : "players", localHourMinute(now), minutes);
}

std::string WhenEmptyWhisper(const RestartPlan& plan) {
  return fmt::format("This server {} when it is empty, at the latest at {}",
                     plan.stop ? "shuts down" : "restarts", localHourMinute(latestOf(plan)));
}

std::string SavingMessage(const RestartPlan& plan) {
  return fmt::format("Saving and {} now", PlanVerb(plan));
}

// A plan starting 5 minutes ahead is announced at once and then warned at 2 minutes, 1 minute, 30
// and 10 seconds. At 12 seconds it gets neither an announcement nor a warning.
Countdown CountdownFor(Nanos remaining) {
  Countdown c;
  c.announce_now = remaining >= kLeastAnnounced;
  for (Nanos w : countdownWarnings) {
    // The comparison is strict: with 15 seconds remaining the bound is 10 seconds, so the
    // 10-second warning is left out; with 16 it is kept. The loop keeps the longest-first order of
    // countdownWarnings.
    if (w < remaining - kWarningMargin) c.warnings.push_back(w);
  }
  return c;
}

}  // namespace tw::manager
