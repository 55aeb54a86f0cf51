// One server's actions against the simulated ARK server: the console command
// each action sends, its output and its audit event, the refusals made before
// anything is sent, and the plan actions handing over to restart plans and the
// start command.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "fakeark/fakeark.h"
#include "manager/action.h"
#include "manager/event.h"
#include "manager/instance.h"
#include "support/players.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using fakeark::Reply;
using testing::Rig;

using testing::kActor;
using testing::kAlice;

// What one row of the table expects.
struct Expect {
  // Compared as a whole list with the server's log, so an empty list claims that nothing was sent,
  // and a command too many or out of order fails the row.
  std::vector<std::string> commands;  // Sent to the server, in order.
  std::string output;
  // Empty means the action must succeed. When it is set, the row checks this text exactly and does
  // not look at the output.
  std::string error;
  std::string event_type;  // The one event published; empty for none.
  std::string event_message;
};

// One row of the table. The label goes into the failure trace, since the checks are shared by all
// rows and their line alone would not tell which row failed.
struct Case {
  std::string label;
  Action action;
  Expect want;
};

// For an action that is carried out at once. The message holds the text as the admin typed it,
// while the command holds the cleaned text: `the "big" one` is sent with single quotes but audited
// with its double ones.
Expect audited(std::vector<std::string> commands, std::string output, std::string message) {
  return {std::move(commands), std::move(output), "", kEventAudit, std::move(message)};
}

// A refusal leaves no trace: no command reaches the server and no event is published, not even one
// telling of the attempt.
Expect refused(std::string error) { return {{}, "", std::move(error), "", ""}; }

// Differs from audited() only in the event type: scheduling and cancelling a plan are told as
// restart events. The single command is the announcement to the players, not the stop of the
// server itself.
Expect planned(std::vector<std::string> commands, std::string output, std::string message) {
  return {std::move(commands), std::move(output), "", kEventRestart, std::move(message)};
}

// Each test gets a fresh fixture, so a pending plan, a script or a changed password cannot leak
// from one test to another. Within a test they do last from one action to the next.
class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fakeark::Options options = Rig::PrivateArkOptions();
    // Kept beyond SetUp because a test that changes the server's password has to put this one
    // back.
    password_ = options.password;
    // A fatal assertion inside Init returns only from Init. The wrapper ends SetUp as well, so
    // that no instance is made for a server that did not start.
    ASSERT_NO_FATAL_FAILURE(r_.Init(options));
    // The watch loop does not run, so every command the server receives
    // comes from the actions under test.
    config::Server settings = r_.Settings();
    // The instance must log in with the password the simulated server was started with.
    settings.password = password_;
    r_.Make(settings);
  }

  // Performs each case in turn and checks what reached the server and the hub.
  void RunTable(const std::vector<Case>& cases) {
    // The rows run in order against the same server and instance, so a row may rely on what an
    // earlier one left behind, such as a scheduled restart.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // Cleared before the action, so that the log compared below holds the commands of this row
      // alone.
      r_.ark->ClearLog();
      // The events are not cleared between rows. Their number is noted here, and whatever lies
      // beyond it afterwards belongs to this row.
      const size_t events_before = r_.Events().size();
      Result<std::string> got = r_.inst->Perform(kActor, c.action);
      if (c.want.error.empty()) {
        // Fatal, because the next line reads the value, which a failed result does not have. It
        // returns from RunTable, so the rows after it are not run.
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, c.want.output);
      } else {
        EXPECT_EQ(got.error().message(), c.want.error);
      }
      // Plan announcements are sent by tasks of their own; wait for them.
      EXPECT_TRUE(r_.ark->WaitForCommands(c.want.commands.size(), testing::kSettleTimeout));
      EXPECT_EQ(r_.ark->Commands(), c.want.commands);
      const std::vector<Event> events = r_.Events();
      // Guards the iterator arithmetic of the next line: with fewer events than before, the start
      // of the range would lie past its end.
      ASSERT_GE(events.size(), events_before);
      std::vector<Event> fresh(events.begin() + static_cast<long>(events_before), events.end());
      if (c.want.event_type.empty()) {
        // The streamed message is evaluated only when the check fails, which is when there is a
        // first element to read.
        EXPECT_TRUE(fresh.empty()) << fresh.front().message;
        // A row without an event is finished here; the checks below index the first new event.
        continue;
      }
      // Exactly one, so an action that publishes both an audit and a restart event fails. It is
      // fatal because the lines below read the first element.
      ASSERT_EQ(fresh.size(), 1u);
      EXPECT_EQ(fresh[0].server, testing::kRigServerId);
      EXPECT_EQ(fresh[0].type, c.want.event_type);
      EXPECT_EQ(fresh[0].actor, kActor);
      EXPECT_EQ(fresh[0].message, c.want.event_message);
      // Holds for the player actions too: a kick names its player in the message and leaves this
      // field empty.
      EXPECT_EQ(fresh[0].steam_id, "");
    }
  }

  Rig r_;
  std::string password_;
};

TEST_F(ActionsTest, EveryActionName) {
  // Alice must be online for the kick to answer "Kicked Alice". The later ListPlayers row expects
  // nobody online, so it has to stay behind the kick.
  r_.ark->AddPlayer("Alice", kAlice);
  // An id of 15 to 20 digits is accepted. These four stand on the two bounds and one step outside
  // each: 15 and 20 pass, 14 and 21 are refused.
  const std::string id15(15, '7');
  const std::string id20(20, '7');
  const std::string id14(14, '7');
  const std::string id21(21, '7');
  // Seventeen characters, a length within the bounds, so that only the letter at the end can be
  // the cause of the refusal.
  const std::string lettered = "7656119800000000a";
  // The order of the plan rows matters. The restart leaves a plan pending, which makes the second
  // restart and the stop fail; the cancel removes it, which makes the second cancel fail and lets
  // the next stop through. That stop is cancelled too, so the delays after it are refused for
  // their range and not for a pending plan. The day is inclusive in minutes: 24 * 60 + 0.5 is
  // 1440.5, half a minute too long. In a whisper the id is checked before the message, so a row
  // with both wrong names the id.
  RunTable({
      {"say",
       {.name = "say", .message = "hello all"},
       audited({"ServerChat hello all"}, "", "say: hello all")},
      {"say with quotes",
       {.name = "say", .message = R"(the "big" one)"},
       audited({"ServerChat the 'big' one"}, "", R"(say: the "big" one)")},
      {"say cleaned",
       {.name = "say", .message = "  two\nlines\there  "},
       audited({"ServerChat two lines here"}, "", "say:   two\nlines\there  ")},
      {"say blank", {.name = "say", .message = "   "}, refused("the message is empty")},
      {"say empty", {.name = "say"}, refused("the message is empty")},
      {"broadcast",
       {.name = "broadcast", .message = "Restart soon"},
       audited({"Broadcast Restart soon"}, "", "broadcast: Restart soon")},
      {"broadcast blank",
       {.name = "broadcast", .message = "\n\t"},
       refused("the message is empty")},
      {"motd",
       {.name = "motd", .message = "Welcome \"home\""},
       audited({"SetMessageOfTheDay Welcome 'home'"}, "", "motd: Welcome \"home\"")},
      {"motd empty", {.name = "motd"}, refused("the message is empty")},
      {"whisper",
       {.name = "whisper", .steam_id = kAlice, .message = "psst \"you\""},
       audited({std::string("ServerChatTo \"") + kAlice + "\" psst 'you'"}, "",
               std::string("whisper to ") + kAlice + ": psst \"you\"")},
      {"whisper bad id",
       {.name = "whisper", .steam_id = id14, .message = "psst"},
       refused("not a Steam ID")},
      {"whisper bad id and no message",
       {.name = "whisper", .steam_id = "x"},
       refused("not a Steam ID")},
      {"whisper no message",
       {.name = "whisper", .steam_id = kAlice, .message = " "},
       refused("the message is empty")},
      {"save", {.name = "save"}, audited({"SaveWorld"}, "World Saved", "save")},
      {"destroy_wild_dinos",
       {.name = "destroy_wild_dinos"},
       audited({"DestroyWildDinos"}, "", "destroy_wild_dinos")},
      {"kick",
       {.name = "kick", .steam_id = kAlice},
       audited({std::string("KickPlayer ") + kAlice}, "Kicked Alice",
               std::string("kick ") + kAlice)},
      // The game's refusal is still an answer: it is the output.
      {"kick nobody",
       {.name = "kick", .steam_id = id15},
       audited({"KickPlayer " + id15}, std::string(fakeark::kPlayerNotFound), "kick " + id15)},
      {"kick 20 digits",
       {.name = "kick", .steam_id = id20},
       audited({"KickPlayer " + id20}, std::string(fakeark::kPlayerNotFound), "kick " + id20)},
      {"kick 14 digits", {.name = "kick", .steam_id = id14}, refused("not a Steam ID")},
      {"kick 21 digits", {.name = "kick", .steam_id = id21}, refused("not a Steam ID")},
      {"kick letter", {.name = "kick", .steam_id = lettered}, refused("not a Steam ID")},
      {"kick padded", {.name = "kick", .steam_id = " " + id15}, refused("not a Steam ID")},
      {"kick empty", {.name = "kick"}, refused("not a Steam ID")},
      {"allow",
       {.name = "allow", .steam_id = kAlice},
       audited({std::string("AllowPlayerToJoinNoCheck ") + kAlice}, "",
               std::string("allow ") + kAlice)},
      {"allow bad", {.name = "allow", .steam_id = id21}, refused("not a Steam ID")},
      {"disallow",
       {.name = "disallow", .steam_id = kAlice},
       audited({std::string("DisallowPlayerToJoinNoCheck ") + kAlice}, "",
               std::string("disallow ") + kAlice)},
      {"disallow bad", {.name = "disallow", .steam_id = lettered}, refused("not a Steam ID")},
      {"exec",
       {.name = "exec", .command = "  ListPlayers  "},
       audited({"ListPlayers"}, std::string(fakeark::kNoPlayers), "console:   ListPlayers  ")},
      // A raw command is not cleaned: its quotes reach the console.
      {"exec quotes",
       {.name = "exec", .command = "ServerChat \"hi\""},
       audited({"ServerChat \"hi\""}, "", "console: ServerChat \"hi\"")},
      {"exec empty", {.name = "exec"}, refused("no command given")},
      {"exec blank", {.name = "exec", .command = " \t\n "}, refused("no command given")},
      {"set_time short",
       {.name = "set_time", .time = "6:30"},
       audited({"SetTimeOfDay 6:30:00"}, "", "set time of day to 6:30")},
      {"set_time seconds",
       {.name = "set_time", .time = "23:59:59"},
       audited({"SetTimeOfDay 23:59:59"}, "", "set time of day to 23:59:59")},
      {"set_time 24:00",
       {.name = "set_time", .time = "24:00"},
       refused("time must look like 06:30")},
      {"set_time empty", {.name = "set_time"}, refused("time must look like 06:30")},
      {"set_time words",
       {.name = "set_time", .time = "noon"},
       refused("time must look like 06:30")},
      {"restart",
       {.name = "restart", .reason = "Patch \"42\"", .minutes = 0.5},
       planned({"Broadcast Server restarting in 30 seconds. Patch '42'"}, "scheduled",
               "Scheduled restart in 30 seconds (Patch '42')")},
      {"restart again",
       {.name = "restart", .minutes = 1},
       refused("a restart is already scheduled; cancel it first")},
      {"stop while a restart is pending",
       {.name = "stop", .minutes = 1},
       refused("a restart is already scheduled; cancel it first")},
      {"cancel_restart",
       {.name = "cancel_restart"},
       planned({"Broadcast The scheduled restart was cancelled."}, "cancelled",
               "Scheduled restart cancelled")},
      {"cancel_restart with none", {.name = "cancel_restart"}, refused("no restart is scheduled")},
      {"stop",
       {.name = "stop", .minutes = 20},
       planned({"Broadcast Server shutting down in 20 minutes."}, "scheduled",
               "Scheduled shutdown in 20 minutes")},
      {"cancel the stop",
       {.name = "cancel_restart"},
       planned({"Broadcast The scheduled restart was cancelled."}, "cancelled",
               "Scheduled restart cancelled")},
      {"restart negative",
       {.name = "restart", .minutes = -0.01},
       refused("the delay must be between 0 and 24 hours")},
      {"stop past a day",
       {.name = "stop", .minutes = 24 * 60 + 0.5},
       refused("the delay must be between 0 and 24 hours")},
      {"restart huge",
       {.name = "restart", .minutes = 1e300},
       refused("the delay must be between 0 and 24 hours")},
      {"start without a command",
       {.name = "start"},
       refused("this server has no start command configured")},
      {"dance", {.name = "dance"}, refused(R"(unknown action "dance")")},
      {"empty name", {}, refused(R"(unknown action "")")},
      {"upper case", {.name = "Say", .message = "hi"}, refused(R"(unknown action "Say")")},
      {"padded name", {.name = " say", .message = "hi"}, refused(R"(unknown action " say")")},
      {"escaped name", {.name = "a\"b\n"}, refused(R"(unknown action "a\"b\n")")},
      // Bans belong to the fleet; one server does not know them.
      {"ban", {.name = "ban", .steam_id = kAlice}, refused(R"(unknown action "ban")")},
      {"unban", {.name = "unban", .steam_id = kAlice}, refused(R"(unknown action "unban")")},
  });
}

// White space around a reply is trimmed, and the game's acknowledgement without content counts as
// no output. Other text is kept, also when it tells of a failure in the game.
TEST_F(ActionsTest, TheEmptyAcknowledgementGivesNoOutput) {
  struct Case {
    std::string reply;
    std::string output;
  };
  const Case cases[] = {
      {std::string(fakeark::kNoResponse), ""},
      {"Server received, But no response!!", ""},
      {"Server received, But no response!! \n", ""},
      {"", ""},
      {" \r\n ", ""},
      {"  World Saved\r\n", "World Saved"},
      {"Saving failed: disk full", "Saving failed: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // The script of the case before is removed first, so that this case is answered by its own
    // reply alone.
    r_.ark->ClearScripts();
    r_.ark->ScriptCommand("SaveWorld", Reply().Echo(fakeark::kTypeResponse, c.reply));
    const size_t events_before = r_.Events().size();
    Result<std::string> got = r_.inst->Perform(kActor, {.name = "save"});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.output);
    const std::vector<Event> events = r_.Events();
    // The event is published whatever the reply says: "Saving failed: disk full" is audited like a
    // success, because the server did answer the request.
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().type, kEventAudit);
    EXPECT_EQ(events.back().message, "save");
  }
}

TEST_F(ActionsTest, AFailedRequestIsReturnedAndNotAudited) {
  // The time-out case waits this long for a reply that never comes, for each of its actions. A
  // short limit keeps the test quick.
  r_.inst->Rcon().SetTimeout(300ms);
  struct Case {
    std::string label;
    std::function<void(fakeark::Server&)> fail;
    // A predicate instead of a message, since the cases differ in how much they pin down: a
    // time-out and a wrong password must be recognisable as such, while a closed connection need
    // only be a failure.
    std::function<bool(const Status&)> expected;
  };
  // The empty command in the script stands for any command: the same script has to fail SaveWorld,
  // KickPlayer and ServerChat.
  const Case cases[] = {
      {"time-out", [](fakeark::Server& a) { a.HangCommands(true); },
       [](const Status& st) { return st.IsTimeout(); }},
      {"connection closed", [](fakeark::Server& a) { a.ScriptCommand("", Reply().Close()); },
       [](const Status& st) { return !st.ok(); }},
      {"wrong password", [](fakeark::Server& a) { a.SetPassword("changed"); },
       [](const Status& st) { return st.IsWrongPassword(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A plain command, one with an id and one with a text. All three are valid, so they pass the
    // checks made before sending and fail only at the server.
    for (const Action& action : {Action{.name = "save"}, Action{.name = "kick", .steam_id = kAlice},
                                 Action{.name = "say", .message = "hello"}}) {
      SCOPED_TRACE(action.name);
      // Set anew for each action, because the end of the loop body restores the server.
      c.fail(*r_.ark);
      Result<std::string> got = r_.inst->Perform(kActor, action);
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(c.expected(got.error())) << got.error().message();
      // Nothing clears the events in this test, so this also covers the actions that failed before
      // this one.
      EXPECT_TRUE(r_.Events().empty());
      // All three faults are undone whichever of them was set, so no case needs an undo step of
      // its own.
      r_.ark->HangCommands(false);
      r_.ark->ClearScripts();
      r_.ark->SetPassword(password_);
    }
  }
  // The server answers again: the same action is carried out and audited.
  Result<std::string> got = r_.inst->Perform(kActor, {.name = "save"});
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Exactly one: the nine failures above, three cases of three actions, have left nothing behind.
  EXPECT_EQ(r_.Events().size(), 1u);
}

// SendPlayerCommand is given the console word itself, not an action's name, so BanPlayer goes out
// here although Perform knows no "ban". Nothing is reported for a bad id; the server's log alone
// shows that it was not sent.
TEST_F(ActionsTest, Run1SendsOnlyForAValidSteamID) {
  struct Case {
    std::string word;
    std::string steam_id;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"KickPlayer", kAlice, {std::string("KickPlayer ") + kAlice}},
      {"BanPlayer", std::string(15, '1'), {"BanPlayer " + std::string(15, '1')}},
      {"KickPlayer", std::string(14, '1'), {}},
      {"KickPlayer", std::string(21, '1'), {}},
      {"KickPlayer", "7656119800000000x", {}},
      {"KickPlayer", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + c.steam_id);
    r_.ark->ClearLog();
    r_.inst->SendPlayerCommand(c.word, c.steam_id);
    // Read without waiting, so the command has to have reached the server by the time the call
    // returns.
    EXPECT_EQ(r_.ark->Commands(), c.commands);
  }
  // Nothing is recorded, and a server that does not answer costs no error.
  EXPECT_TRUE(r_.Events().empty());
  r_.ark->ScriptCommand("", Reply().Close());
  r_.inst->SendPlayerCommand("KickPlayer", kAlice);
  EXPECT_TRUE(r_.Events().empty());
}

// Pins the whole table. A new action, or a changed role or kind, must be entered here as well.
TEST(ActionTableTest, EveryNameHasItsLeastRoleAndKind) {
  struct Case {
    std::string name;
    std::string least_role;
    ActionKind kind;
  };
  // Who may take each action and who carries it out, as the web layer,
  // the fleet and the instance decided by name before the table.
  const Case cases[] = {
      {"say", "moderator", ActionKind::kConsole},
      {"broadcast", "moderator", ActionKind::kConsole},
      {"whisper", "moderator", ActionKind::kConsole},
      {"save", "moderator", ActionKind::kConsole},
      {"kick", "moderator", ActionKind::kConsole},
      {"allow", "moderator", ActionKind::kConsole},
      {"disallow", "moderator", ActionKind::kConsole},
      {"ban", "moderator", ActionKind::kBan},
      {"unban", "moderator", ActionKind::kUnban},
      {"motd", "admin", ActionKind::kConsole},
      {"destroy_wild_dinos", "admin", ActionKind::kConsole},
      {"exec", "admin", ActionKind::kConsole},
      {"set_time", "admin", ActionKind::kConsole},
      {"restart", "admin", ActionKind::kRestart},
      {"stop", "admin", ActionKind::kStop},
      {"cancel_restart", "admin", ActionKind::kCancelRestart},
      {"start", "admin", ActionKind::kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ActionEntry* entry = FindAction(c.name);
    // Fatal, because the entry is dereferenced in the lines below.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->least_role, c.least_role);
    EXPECT_EQ(entry->kind, c.kind);
    // The short lookup must agree with the entry found above.
    EXPECT_EQ(ActionKindOf(c.name), c.kind);
    // Exactly the console actions have a builder.
    EXPECT_EQ(entry->build != nullptr, c.kind == ActionKind::kConsole);
  }
  // The table holds these names and no others, each once.
  std::vector<std::string> names;
  for (const ActionEntry& e : Actions()) names.emplace_back(e.name);
  std::vector<std::string> want;
  for (const Case& c : cases) want.push_back(c.name);
  // Both lists are sorted, so the order of the table is free. Duplicates stay in: a name entered
  // twice would give 18 names against the 17 wanted.
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

// No trimming, no folding of case and no matching by prefix. Perform relies on this when it
// refuses "Say" and " say" as unknown.
TEST(ActionTableTest, NamesAreMatchedExactly) {
  // The list holds character pointers; taking each as a std::string by value makes the string that
  // the lookups are given.
  for (const std::string name : {"", "fly", "Save", "SAVE", " save", "save ", "cancel-restart",
                                 "save\n", "commands", "command"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FindAction(name), nullptr);
    EXPECT_EQ(ActionKindOf(name), std::nullopt);
  }
}

TEST(ActionTableTest, OnlyConsoleActionsBuildACommand) {
  for (const ActionEntry& e : Actions()) {
    SCOPED_TRACE(e.name);
    // Every field a builder could need is filled with a valid value, so a failure can come only
    // from the kind of the action and not from a missing argument.
    Result<ConsoleAction> built = BuildConsoleAction({.name = std::string(e.name),
                                                      .steam_id = kAlice,
                                                      .message = "m",
                                                      .command = "c",
                                                      .time = "6:30"});
    if (e.kind == ActionKind::kConsole) {
      EXPECT_TRUE(built.ok()) << built.error().message();
    } else {
      ASSERT_FALSE(built.ok());
      // The names of bans and plans stand in the table, yet the builder calls them unknown. This
      // is the text Perform returns for "ban" on a single server.
      EXPECT_EQ(built.error().message(), "unknown action \"" + std::string(e.name) + "\"");
    }
  }
}

// On an ARK: Survival Ascended server the player actions take an EOS id, in
// either case, and carry it lowered; a Steam ID is refused there.
TEST(ActionTableTest, PlayerActionsTakeTheGamesKindOfId) {
  const ark::GameForms& asa = ark::FormsOf(ark::Game::kAsa);
  // 32 hex digits in upper case. The lowered form below is what must appear both in the command
  // and in the audit text, so that one player is not known by two spellings.
  const std::string typed = "0002ABCDEF0123456789ABCDEF012345";
  const std::string kept = "0002abcdef0123456789abcdef012345";
  struct Case {
    std::string action;
    std::string command;
    std::string audit;
  };
  const Case cases[] = {
      {"kick", "KickPlayer " + kept, "kick " + kept},
      {"allow", "AllowPlayerToJoinNoCheck " + kept, "allow " + kept},
      {"disallow", "DisallowPlayerToJoinNoCheck " + kept, "disallow " + kept},
      {"whisper", "ServerChatTo \"" + kept + "\" hi", "whisper to " + kept + ": hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Result<ConsoleAction> built =
        BuildConsoleAction({.name = c.action, .steam_id = typed, .message = "hi"}, asa);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_EQ(built->command, c.command);
    EXPECT_EQ(built->audit, c.audit);
    // The refusal works both ways: a Steam ID fails under these forms, and the EOS id fails below.
    EXPECT_EQ(BuildConsoleAction({.name = c.action, .steam_id = kAlice, .message = "hi"}, asa)
                  .error()
                  .message(),
              "not an EOS ID");
    // Without the forms argument the builder takes Steam IDs, so a caller serving the other game
    // has to pass its forms.
    EXPECT_EQ(BuildConsoleAction({.name = c.action, .steam_id = typed, .message = "hi"})
                  .error()
                  .message(),
              "not a Steam ID");
  }
}

TEST(ActionTest, JsonKeys) {
  Action a;
  // The action's name is written even when it is empty; the other fields are left out when they
  // hold nothing.
  EXPECT_EQ(json::Marshal(a), R"({"action":""})");
  // Every field is given a value other than its default, so a key lost in writing or reading shows
  // in the comparison at the end.
  a = {.name = "restart",
       .servers = {"a", "b"},
       .steam_id = kAlice,
       .player = "Alice",
       .message = "m",
       .command = "c",
       .time = "6:30",
       .reason = "r",
       .minutes = 0.5};
  const std::string text = json::Marshal(a);
  // The text is compared exactly, so the order of the keys counts as well as their names. The
  // field called name is written as "action".
  EXPECT_EQ(text, R"({"action":"restart","servers":["a","b"],"steam_id":"76561198000000004",)"
                  R"("player":"Alice","message":"m","command":"c","time":"6:30","reason":"r",)"
                  R"("minutes":0.5})");
  Action back;
  ASSERT_TRUE(json::Unmarshal(text, back).ok());
  EXPECT_EQ(back, a);
}

// ActionDelay only converts and does not judge: -1 becomes minus one minute, and the limit of 0 to
// 24 hours is applied elsewhere, as the refused delays in the table of actions show.
TEST(ActionTest, DelayOfMinutes) {
  struct Case {
    double minutes;
    Nanos delay;
  };
  // Half a minute is 0.5 * 60 = 30 seconds. Values too large for the type end at its largest or
  // smallest delay, since converting an out-of-range double to an integer is undefined in C++. NaN
  // becomes the largest delay, which lies outside the allowed day, and not zero, which would mean
  // at once.
  const Case cases[] = {
      {0, Nanos(0)},
      {0.5, std::chrono::seconds(30)},
      {10, std::chrono::minutes(10)},
      {1440, std::chrono::hours(24)},
      {-1, -std::chrono::minutes(1)},
      // 1e-12 minutes is 0.06 ns: truncated, not rounded.
      {1e-12, Nanos(0)},
      {1e300, Nanos::max()},
      {-1e300, Nanos::min()},
      {std::numeric_limits<double>::infinity(), Nanos::max()},
      {-std::numeric_limits<double>::infinity(), Nanos::min()},
      {std::numeric_limits<double>::quiet_NaN(), Nanos::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(ActionDelay(c.minutes), c.delay);
  }
}

}  // namespace
}  // namespace tw::manager
