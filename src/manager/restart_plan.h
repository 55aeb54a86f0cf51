#pragma once

// A scheduled restart or shutdown of one game server, as a server's state
// shows it, and the fixed parts of carrying one out: its bounds and timings,
// the countdown the players are warned by, and the texts of its events and
// in-game announcements. The instance (Instance::ScheduleRestart) runs the
// plans; everything here is pure.
//
// A plain value and pure functions: use them freely, from any thread.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/duration.h"
#include "base/json_record.h"
#include "base/time_text.h"

namespace tw::manager {

struct RestartPlan {
  WallTime at{};       // When the world is saved and the server told to exit.
  std::string by{};    // Who scheduled it (the actor).
  std::string reason{};  // Shown with the announcements; already cleaned.
  bool stop = false;   // A shutdown (the server is held down) rather than a restart.

  friend bool operator==(const RestartPlan&, const RestartPlan&) = default;
};

inline auto JsonFields(const RestartPlan*) {
  return std::make_tuple(json::Req("at", &RestartPlan::at), json::Req("by", &RestartPlan::by),
                         json::Opt("reason", &RestartPlan::reason),
                         json::Req("stop", &RestartPlan::stop));
}

// The times before a plan's moment at which players are warned, longest
// first.
inline constexpr std::array<Nanos, 8> countdownWarnings = {
    std::chrono::minutes(30), std::chrono::minutes(15), std::chrono::minutes(10),
    std::chrono::minutes(5),  std::chrono::minutes(2),  std::chrono::minutes(1),
    std::chrono::seconds(30), std::chrono::seconds(10)};
// The longest delay a plan may have (0 and exactly this are allowed).
inline constexpr Nanos kMaxPlanDelay = std::chrono::hours(24);
// A plan this close to its moment is not announced when it starts.
inline constexpr Nanos kLeastAnnounced = std::chrono::seconds(15);
// A warning is given only if it falls more than this after the plan starts.
inline constexpr Nanos kWarningMargin = std::chrono::seconds(5);
// The pause between saving the world and telling the server to exit.
inline constexpr Nanos kSavePause = std::chrono::seconds(2);
// After a restart's exit: how long to watch for the server going offline,
// how often to look, and the further pause before the start command.
inline constexpr Nanos kOfflineWatch = std::chrono::seconds(180);
inline constexpr Nanos kOfflineLook = std::chrono::seconds(1);
inline constexpr Nanos kStartPause = std::chrono::seconds(5);

// Refusals and fixed texts of plans.
inline constexpr std::string_view kDelayOutOfRange = "the delay must be between 0 and 24 hours";
inline constexpr std::string_view kPlanPending = "a restart is already scheduled; cancel it first";
inline constexpr std::string_view kNoPlan = "no restart is scheduled";
inline constexpr std::string_view kPlanUnderWay = "the restart is already under way";
inline constexpr std::string_view kCancelledBroadcast = "The scheduled restart was cancelled.";
inline constexpr std::string_view kCancelledMessage = "Scheduled restart cancelled";
// The error event of a restart whose server still answers after its exit.
inline constexpr std::string_view kDidNotStopMessage =
    "Server did not stop after DoExit; not starting another copy";

// "shutdown" or "restart": the plan's word in the scheduling event.
std::string_view PlanWord(const RestartPlan& plan);
// "shutting down" or "restarting": the verb of announcements and of the
// event that reports the save.
std::string_view PlanVerb(const RestartPlan& plan);

// The scheduling event's message: "Scheduled restart in 10 minutes", with
// " (REASON)" after it when the plan has a reason.
std::string ScheduledMessage(const RestartPlan& plan, Nanos delay);
// An in-game announcement `remaining` before the plan's moment: "Server
// restarting in 5 minutes.", with one space and the reason after it when the
// plan has one. Not yet cleaned for the console.
std::string AnnouncementText(const RestartPlan& plan, Nanos remaining);
// The event published when the plan is carried out: "Saving and restarting
// now" or "Saving and shutting down now".
std::string SavingMessage(const RestartPlan& plan);

// What players hear of a plan that starts `remaining` before its moment:
// whether it is announced at once, and the warnings (taken from
// countdownWarnings, longest first) that fall more than kWarningMargin
// after the start.
struct Countdown {
  bool announce_now = false;
  std::vector<Nanos> warnings;

  friend bool operator==(const Countdown&, const Countdown&) = default;
};
Countdown CountdownFor(Nanos remaining);

}  // namespace tw::manager
