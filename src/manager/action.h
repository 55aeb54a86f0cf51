#pragma once

// A named action on one game server as staff or a scheduled job request it
// (send a message, kick, run a console command, plan a restart ...), the
// action table that says for every name who may take it and how it is
// carried out, and the pure part of carrying one out: the console command an
// action sends and the audit message it leaves. The web layer reads the
// least role from the table; the fleet layer takes the ban actions; the
// instance (Instance::Perform) runs the plan actions and sends the command
// of the console actions and publishes their audit. Only the table's lookup
// compares action names.
//
// Action is a plain value, the table is constant and the functions are
// pure. Use them from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ark/game.h"
#include "base/duration.h"
#include "base/json_record.h"
#include "base/status.h"

namespace tw::manager {

// The action names, each with its entry in the action table.
inline constexpr char kActionSay[] = "say";
inline constexpr char kActionBroadcast[] = "broadcast";
inline constexpr char kActionMotd[] = "motd";
inline constexpr char kActionWhisper[] = "whisper";
inline constexpr char kActionSave[] = "save";
inline constexpr char kActionDestroyWildDinos[] = "destroy_wild_dinos";
inline constexpr char kActionKick[] = "kick";
inline constexpr char kActionAllow[] = "allow";
inline constexpr char kActionDisallow[] = "disallow";
inline constexpr char kActionExec[] = "exec";
inline constexpr char kActionSetTime[] = "set_time";
inline constexpr char kActionRestart[] = "restart";
inline constexpr char kActionStop[] = "stop";
inline constexpr char kActionCancelRestart[] = "cancel_restart";
inline constexpr char kActionStart[] = "start";
// Handled by the fleet layer, never by one instance.
inline constexpr char kActionBan[] = "ban";
inline constexpr char kActionUnban[] = "unban";

// The refusal of an exec action whose command is blank.
inline constexpr std::string_view kNoCommand = "no command given";
// The output of a restart or stop that was scheduled, and of a cancel.
inline constexpr std::string_view kScheduledOutput = "scheduled";
inline constexpr std::string_view kCancelledOutput = "cancelled";
// The refusal of a start of a server that answers RCON or the query, unless
// forced.
inline constexpr std::string_view kServerRunning = "the server is running; stop it first";

// An action request. Field order is the order of the JSON keys; all keys but
// "action" are left out when empty.
struct Action {
  std::string name{};                  // Key "action": what to do.
  std::vector<std::string> servers{};  // Target server ids; chosen by the fleet layer.
  std::string steam_id{};              // The player concerned.
  std::string player{};                // The player's name (the ban actions).
  std::string message{};               // Message text.
  std::string command{};               // A raw console command.
  std::string time{};                  // Time of day, hh:mm or hh:mm:ss.
  std::string reason{};                // Shown with a restart, shutdown or ban.
  double minutes = 0;                  // Delay of a restart or shutdown, length of a ban.
  bool when_empty = false;             // A restart or shutdown waits for an empty server.
  double latest = 0;                   // With when_empty: minutes to wait at most.
  bool force = false;                  // Start even a server that seems to run.

  friend bool operator==(const Action&, const Action&) = default;
};

inline auto JsonFields(const Action*) {
  return std::make_tuple(
      json::Req("action", &Action::name), json::Opt("servers", &Action::servers),
      json::Opt("steam_id", &Action::steam_id), json::Opt("player", &Action::player),
      json::Opt("message", &Action::message), json::Opt("command", &Action::command),
      json::Opt("time", &Action::time), json::Opt("reason", &Action::reason),
      json::Opt("minutes", &Action::minutes), json::Opt("when_empty", &Action::when_empty),
      json::Opt("latest", &Action::latest), json::Opt("force", &Action::force));
}

// What carrying out an action gave: its output and its error side by side,
// since a failed start command has both.
struct ActionOutcome {
  std::string output;
  Status status;
};

// What a console action sends, and the message of its audit event (made of
// the request's own texts, not the cleaned ones).
struct ConsoleAction {
  std::string command;
  std::string audit;

  friend bool operator==(const ConsoleAction&, const ConsoleAction&) = default;
};

// How an action is carried out, and so who carries it out.
enum class ActionKind {
  kConsole,        // One console command made by the entry's builder; the instance sends it.
  kRestart,        // Schedules a restart plan on the instance.
  kStop,           // Schedules a shutdown plan on the instance.
  kCancelRestart,  // Cancels the instance's restart or shutdown plan.
  kStart,          // Runs the instance's start command.
  kBan,            // Records a ban and sends it to the servers; the fleet layer's.
  kUnban,          // Lifts a ban on every server; the fleet layer's.
};

// One action name and everything Tidewatch decides by it.
struct ActionEntry {
  std::string_view name;
  std::string_view least_role;  // config::kModerator or config::kAdmin.
  ActionKind kind;
  // The console command and audit of a kConsole action; null for the others.
  Result<ConsoleAction> (*build)(const Action& action, const ark::GameForms& forms);
};

// Every entry of the action table, one per name.
std::span<const ActionEntry> Actions();

// The entry named exactly `name` (lower case, no trimming), or nullptr for a
// name the table does not hold.
const ActionEntry* FindAction(std::string_view name);

// The kind of the action named `name`; nullopt for an unknown name.
std::optional<ActionKind> ActionKindOf(std::string_view name);

// The console command and audit message of an action that sends one to a
// server of `forms`' game; a player's id is taken in the game's kind and
// carried in its stored form (an EOS id lowered). Fails, before anything
// could be sent, with the builders' refusals ("not a Steam ID" or "not an
// EOS ID", "the message is empty", "time must look like 06:30"), kNoCommand, or
// "unknown action \"NAME\"" (the name quoted with escapes) for any name
// without an entry of kind kConsole: unknown names, plan and ban actions.
Result<ConsoleAction> BuildConsoleAction(
    const Action& action, const ark::GameForms& forms = ark::FormsOf(ark::kDefaultGame));

// The delay of a restart or shutdown of `minutes`: minutes times 60 seconds
// in floating point, truncated to whole nanoseconds. Values beyond what
// nanoseconds can hold saturate and NaN gives the largest delay, so that a
// plan refuses them instead of an undefined conversion.
Nanos ActionDelay(double minutes);

}  // namespace tw::manager
