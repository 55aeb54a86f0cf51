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
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/duration.h"
#include "base/json_record.h"
#include "base/time_text.h"

namespace tw::manager {

struct RestartPlan {
  WallTime at{};                     // When the world is saved and the server told to exit; for a
                                     // plan that waits for an empty server, the latest such moment.
  std::string by{};                  // Who scheduled it (the actor).
  std::string reason{};              // Shown with the announcements; already cleaned.
  bool stop = false;                 // A shutdown (the server is held down) rather than a restart.
  bool when_empty = false;           // Waits for the server to have nobody online.
  std::optional<WallTime> latest{};  // With when_empty: when the wait ends and the
                                     // countdown begins if players are still online.

  friend bool operator==(const RestartPlan&, const RestartPlan&) = default;
};

inline auto JsonFields(const RestartPlan*) {
  return std::make_tuple(
      json::Req("at", &RestartPlan::at), json::Req("by", &RestartPlan::by),
      json::Opt("reason", &RestartPlan::reason), json::Req("stop", &RestartPlan::stop),
      json::Opt("when_empty", &RestartPlan::when_empty), json::Opt("latest", &RestartPlan::latest));
}

// How a plan waits for an empty server before it is carried out: `on` makes
// it wait, for at most `latest`; then the countdown of the plan's delay
// begins if players are still online.
struct EmptyWait {
  bool on = false;
  Nanos latest{};
};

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
// The bounds of a plan's wait for an empty server (both allowed).
inline constexpr Nanos kLeastEmptyWait = std::chrono::minutes(1);
inline constexpr Nanos kMostEmptyWait = std::chrono::minutes(1440);
inline constexpr std::string_view kLatestOutOfRange = "latest must be between 1 and 1440 minutes";
inline constexpr std::string_view kLatestNeedsWhenEmpty = "latest needs when_empty";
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

// The scheduling event of a plan that waits for an empty server: "Restart
// scheduled for when the server is empty (at the latest 14:30)", with
// " (REASON)" after it when the plan has a reason. The time is the plan's
// latest, in local time.
std::string WhenEmptyScheduledMessage(const RestartPlan& plan);
// The event of a waiting plan carried out on an empty server: "Server is
// empty; restarting now" or "...; shutting down now".
std::string EmptyNowMessage(const RestartPlan& plan);
// The event of a waiting plan whose latest moment came with `players` still
// online at `now`: "Still 3 players online at 14:30; starting the 5-minute
// countdown", the minutes of `countdown` without needless decimals.
std::string StillOnlineMessage(int players, WallTime now, Nanos countdown);
// The whisper to a player who joins while the plan waits: "This server
// restarts when it is empty, at the latest at 14:30" (or "shuts down").
std::string WhenEmptyWhisper(const RestartPlan& plan);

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
