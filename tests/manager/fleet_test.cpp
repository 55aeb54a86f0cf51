// The fleet operations against simulated ARK servers on 127.0.0.1: target
// lists, one action on several servers at once, bans and unbans with their
// events and console commands, macros and player notes. The RCON exchanges
// are real; the clock is a StepClock so ban times are exact.

#include "manager/fleet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json_record.h"
#include "fakeark/fakeark.h"
#include "manager/action.h"
#include "manager/ban_db.h"
#include "manager/event.h"
#include "manager/fleet_rig.h"
#include "manager/player_db.h"
#include "support/eventually.h"
#include "support/players.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using fakeark::Reply;
using testing::Brief;
using ::testing::ElementsAre;
using testing::FleetRig;
using ::testing::IsEmpty;
using testing::Lines;

using testing::kActor;
using testing::kAlice;
using testing::kAnn;
using testing::kKai;
using testing::kKaiTyped;
using testing::kRex;

// Leaving out the servers gives an empty list, which Do takes as every configured server.
Action named(std::string name, std::vector<std::string> servers = {}) {
  Action a;
  a.name = std::move(name);
  a.servers = std::move(servers);
  return a;
}

// Minutes may be a fraction, and zero or less makes the ban permanent.
Action banOf(std::string steam_id, double minutes, std::vector<std::string> servers = {}) {
  Action a = named(kActionBan, std::move(servers));
  a.steam_id = std::move(steam_id);
  a.minutes = minutes;
  return a;
}

// The rig starts out empty, so fleet(), bans() and players() may be used only after Init has
// succeeded; before that they would dereference null pointers. Each test calls Init itself because
// the ids, and their order, are part of what it checks.
class FleetTest : public ::testing::Test {
 protected:
  void Init(const std::vector<std::string>& ids, const std::vector<std::string>& asa = {}) {
    ASSERT_NO_FATAL_FAILURE(r_.Init(ids, asa));
  }

  Fleet& fleet() { return *r_.fleet; }
  BanDB& bans() { return r_.env->bans(); }
  PlayerDB& players() { return r_.env->players(); }

  // Results of an operation that must not fail as a whole.
  std::vector<std::string> Ok(const Result<ServerResults>& res) {
    EXPECT_TRUE(res.ok()) << res.error().message();
    // A failed operation is already recorded by the check above; the empty list keeps the caller
    // from dereferencing a result that holds an error.
    return res.ok() ? Lines(*res) : std::vector<std::string>{};
  }

  FleetRig r_;
};

// A console exchange of a fleet operation that fails counts against its
// server in tidewatch_rcon_errors_total, as a watch loop's own failures do.
TEST_F(FleetTest, FailedExchangesOfBansUnbansAndMacrosAreCounted) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  // Server a turns down every login, so each exchange with it fails, while b keeps working.
  r_.Ark("a").RefuseAllPasswords(true);
  const config::Macro macro{.name = "tidy", .commands = {"SaveWorld", "DestroyWildDinos"}};
  struct Step {
    const char* name;
    std::function<Result<ServerResults>()> run;
    const char* want_a;  // tidewatch_rcon_errors_total of a afterwards
  };
  // The wanted values are a running total across the steps, so their order matters. The macro has
  // two commands but adds just one, from 2 to 3, because a macro stops at its first failure.
  const Step steps[] = {
      {"ban", [&] { return fleet().Ban("bob", kAlice, "", "", 0s, {}); }, "1"},
      {"unban", [&] { return fleet().Unban("bob", kAlice); }, "2"},
      {"macro", [&] { return fleet().RunMacro("bob", "a", macro); }, "3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::vector<std::string> lines = Ok(s.run());
    // front() on an empty vector is undefined, so the test has to stop here if no result came
    // back.
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), ::testing::StartsWith("a error "));
    const std::string counts = r_.env->hub().Counts().Render();
    // The closing newline is part of the text looked for, so a count of 1 is not mistaken for the
    // start of 10. The doubled braces are how fmt writes single ones.
    EXPECT_THAT(counts, ::testing::HasSubstr(fmt::format(
                            "tidewatch_rcon_errors_total{{server=\"a\"}} {}\n", s.want_a)));
    // b answered every exchange.
    EXPECT_THAT(counts,
                ::testing::Not(::testing::HasSubstr("tidewatch_rcon_errors_total{server=\"b\"}")));
  }
}

TEST(ServerResultTest, JsonKeysWithEmptyOutputAndErrorLeftOut) {
  struct Case {
    ServerResult r;
    std::string json;
  };
  // The ok key is written even when false, as the last case shows, so a reader can rely on it;
  // output and error appear only when they have text.
  const Case cases[] = {
      {{.server = "a", .ok = true}, R"({"server":"a","ok":true})"},
      {{.server = "a", .ok = true, .output = "World Saved"},
       R"({"server":"a","ok":true,"output":"World Saved"})"},
      {{.server = "b", .ok = false, .error = "rcon: wrong password"},
       R"({"server":"b","ok":false,"error":"rcon: wrong password"})"},
      {{.server = "b"}, R"({"server":"b","ok":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json::Marshal(c.r), c.json);
  }
}

TEST_F(FleetTest, StarAndEmptyListMeanEveryServerInConfigurationOrder) {
  // The ids are configured out of alphabetical order, so results sorted by id would not pass.
  ASSERT_NO_FATAL_FAILURE(Init({"c", "a", "b"}));
  const std::vector<std::vector<std::string>> lists = {{}, {"*"}};
  for (const auto& servers : lists) {
    SCOPED_TRACE(servers.size());
    EXPECT_THAT(Ok(fleet().Do(kActor, named(kActionSave, servers))),
                ElementsAre("c ok World Saved", "a ok World Saved", "b ok World Saved"));
  }
  // Two saves per server, one from the empty list and one from the star.
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_THAT(r_.Commands(id), ElementsAre("SaveWorld", "SaveWorld")) << id;
  }
  // The unban goes to every server in the same order.
  const std::string unbanned = std::string(" ok Unbanned ") + kRex;
  EXPECT_THAT(Ok(fleet().Unban(kActor, kRex)),
              ElementsAre("c" + unbanned, "a" + unbanned, "b" + unbanned));
}

TEST_F(FleetTest, ResultsFollowTheTargetOrderNotTheAnswerOrder) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  // b takes its time, so a's answer comes back first.
  r_.Ark("b").ScriptCommand(
      "SaveWorld", Reply().Pause(500ms).Echo(fakeark::kTypeResponse, "World Saved slowly"));
  // The order asked for differs both from the configured order, a then b, and from the order of
  // the answers, so the results can match only if they follow the target list.
  EXPECT_THAT(Ok(fleet().Do(kActor, named(kActionSave, {"b", "a"}))),
              ElementsAre("b ok World Saved slowly", "a ok World Saved"));
}

TEST_F(FleetTest, AtMost64TargetsAreWorkedOnAtOnceAndResultsKeepTheirOrder) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // 150 servers, all on the one simulated server, each with a connection of
  // its own; every save is answered only after a pause, so the saves that
  // have arrived while the first ones wait are the ones in flight.
  constexpr size_t kTargets = 150;
  // The instances made below all point at this one port, which lets a single command log count the
  // saves of the whole fleet. They are added to the rig without being configured; naming them in
  // the action is enough for the fleet to find them.
  const uint16_t port = r_.Ark("a").RconPort();
  std::vector<std::string> ids;
  for (size_t i = 0; i < kTargets; ++i) {
    // The ids run from s150 down to s001, the reverse of their sorted order, so results put in id
    // order would fail the comparison at the end.
    std::string id = fmt::format("s{:03}", kTargets - i);  // listed backwards
    r_.Add(config::Server{.id = id,
                          .name = id,
                          .host = "127.0.0.1",
                          .rcon_port = port,
                          .password = testing::kFleetPassword});
    ids.push_back(std::move(id));
  }
  constexpr auto kPause = 1s;
  r_.Ark("a").ScriptCommand("SaveWorld",
                            Reply().Pause(kPause).Echo(fakeark::kTypeResponse, "World Saved"));
  // Do blocks until every target has answered, so it runs on its own thread while this one watches
  // the server. If a check below ends the test early, the future's destructor still waits for Do,
  // which keeps the captured ids alive long enough.
  auto running =
      std::async(std::launch::async, [&] { return fleet().Do(kActor, named(kActionSave, ids)); });
  // Waits until the limit is reached; the check after the pause then shows that it is not
  // exceeded.
  ASSERT_TRUE(r_.Ark("a").WaitForCommands(kMaxTargetsInFlight, testing::kSettleTimeout));
  // Well before the first answer, nothing more has started.
  std::this_thread::sleep_for(kPause / 3);
  // The first answer comes after 1 s and this check about a third of a second after the limit was
  // reached, so no finished save has yet made room for another. A larger count would mean a target
  // was started beyond the limit.
  EXPECT_EQ(r_.Commands("a", "SaveWorld").size(), kMaxTargetsInFlight);

  auto res = running.get();
  ASSERT_TRUE(res.ok()) << res.error().message();
  ASSERT_EQ(res->size(), kTargets);
  for (size_t i = 0; i < kTargets; ++i) {
    EXPECT_EQ((*res)[i], (ServerResult{.server = ids[i], .ok = true, .output = "World Saved"}));
  }
  // With 64 at once, the 150 targets need at least three rounds, 64 + 64 + 22, and each target
  // must still get exactly one save.
  EXPECT_EQ(r_.Commands("a", "SaveWorld").size(), kTargets);
}

TEST_F(FleetTest, RepeatedIdsAreNotMerged) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  // A target list is worked through entry by entry, so naming a server twice runs the action twice
  // and gives two results.
  EXPECT_THAT(Ok(fleet().Do(kActor, named(kActionSave, {"a", "a"}))),
              ElementsAre("a ok World Saved", "a ok World Saved"));
  EXPECT_THAT(r_.Commands("a"), ElementsAre("SaveWorld", "SaveWorld"));
  EXPECT_THAT(r_.Commands("b"), IsEmpty());
}

TEST_F(FleetTest, AnUnknownIdFailsEverythingBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  r_.Drop("b");  // Configured, but its loop no longer runs.
  struct Case {
    std::vector<std::string> servers;
    std::string error;
  };
  // The first unknown id in list order is the one reported: x for the list x, y. The star means
  // every server only when it stands alone; next to another id it is looked up like an ordinary id
  // and fails. The id is quoted with escapes, so a line break in it cannot split the message.
  const Case cases[] = {
      {{"a", "nope"}, R"(unknown server "nope")"}, {{"nope", "a"}, R"(unknown server "nope")"},
      {{"a", "b"}, R"(unknown server "b")"},       {{"x", "y"}, R"(unknown server "x")"},
      {{"*", "a"}, R"(unknown server "*")"},       {{"we\"ird\n"}, R"(unknown server "we\"ird\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A ban is tried as well as a save because it also writes to the ban list and publishes an
    // event; neither may happen when a target is unknown.
    for (const char* name : {kActionSave, kActionBan}) {
      SCOPED_TRACE(name);
      Action a = named(name, c.servers);
      a.steam_id = kRex;
      auto res = fleet().Do(kActor, a);
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().message(), c.error);
    }
  }
  // Server a is a valid target in several of the cases, so an empty log shows that the whole list
  // is resolved before the first command goes out.
  EXPECT_THAT(r_.Commands("a"), IsEmpty());
  EXPECT_THAT(r_.Commands("b"), IsEmpty());
  EXPECT_THAT(r_.Events(), IsEmpty());
  EXPECT_THAT(bans().List(), IsEmpty());
}

TEST_F(FleetTest, NoServerConfigured) {
  ASSERT_NO_FATAL_FAILURE(Init({}));
  // With nobody to act on, Do fails as a whole instead of returning an empty list, and a ban
  // leaves no record behind.
  for (const char* name : {kActionSave, kActionBan}) {
    SCOPED_TRACE(name);
    Action a = named(name);
    a.steam_id = kRex;
    auto res = fleet().Do(kActor, a);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message(), "no servers are configured");
  }
  EXPECT_THAT(bans().List(), IsEmpty());
  EXPECT_THAT(r_.Events(), IsEmpty());
  // An unban has nobody to tell, but still lifts and announces.
  EXPECT_THAT(Ok(fleet().Unban(kActor, kRex)), IsEmpty());
  EXPECT_THAT(r_.Events(),
              ElementsAre(std::string("unban: Unbanned ") + kRex + " [" + kRex + "] by alice"));
}

TEST_F(FleetTest, AServerThatFailsCostsTheOthersNothing) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b", "c"}));
  // Stopping the server makes connections to it fail, while its instance stays known to the fleet.
  // It therefore remains a valid target and gets a failed result of its own.
  r_.Ark("b").Stop();
  auto res = fleet().Do(kActor, named(kActionSave));
  ASSERT_TRUE(res.ok()) << res.error().message();
  ASSERT_EQ(res->size(), 3u);
  // Each server keeps its place in the results whatever happens to the others, so b's failure sits
  // between the two successes.
  EXPECT_EQ((*res)[0], (ServerResult{.server = "a", .ok = true, .output = "World Saved"}));
  EXPECT_EQ((*res)[1].server, "b");
  EXPECT_FALSE((*res)[1].ok);
  EXPECT_THAT((*res)[1].error, ::testing::HasSubstr("connection refused"));
  EXPECT_EQ((*res)[2], (ServerResult{.server = "c", .ok = true, .output = "World Saved"}));

  // A refusal by Perform is one failed result per server, nothing sent.
  Action say = named(kActionSay, {"a", "c"});
  // The message is only spaces, which counts as empty.
  say.message = "   ";
  EXPECT_THAT(Ok(fleet().Do(kActor, say)),
              ElementsAre("a error the message is empty", "c error the message is empty"));
  // The single save is from the first action; the refused message added nothing to the log.
  EXPECT_THAT(r_.Commands("a"), ElementsAre("SaveWorld"));
}

// A cancel that comes once the restart is being carried out is refused like
// any other action: a failed result for that server, not a failed request.
TEST_F(FleetTest, ALateCancelIsAFailedResult) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // The slow answer holds the restart in its saving step, giving the cancel time to arrive while
  // the restart is under way.
  r_.Ark("a").ScriptCommand("SaveWorld",
                            Reply().Pause(500ms).Echo(fakeark::kTypeResponse, "World Saved"));
  Action restart = named(kActionRestart, {"a"});
  // With zero minutes there is no countdown, so the restart goes straight to saving.
  restart.minutes = 0;
  EXPECT_THAT(Ok(fleet().Do(kActor, restart)), ElementsAre("a ok scheduled"));
  // Do returns as soon as the restart is scheduled. Waiting for SaveWorld to arrive makes sure the
  // restart has really begun; a cancel sent earlier could still be in time.
  ASSERT_TRUE(r_.Ark("a").WaitForCommands(1, testing::kSettleTimeout));
  EXPECT_THAT(Ok(fleet().Do(kActor, named(kActionCancelRestart, {"a"}))),
              ElementsAre("a error the restart is already under way"));
  // The refused cancel must leave the restart in place, and the events below show that it
  // announces nothing either.
  EXPECT_TRUE(r_.Lookup("a")->CurrentView().state.restart.has_value());
  EXPECT_THAT(r_.Events(), ElementsAre("restart: Scheduled restart in 0 seconds @a by alice",
                                       "restart: Saving and restarting now @a by alice"));
}

TEST_F(FleetTest, BanLengths) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  struct Case {
    double minutes;
    std::string words;
    std::optional<std::chrono::nanoseconds> lasts;
  };
  // The words are rounded down but the ban is not: 1.5 minutes reads "for 1 minute" and still
  // lasts 90 s. A length below a minute is given in seconds, so 0.25 becomes 15 seconds.
  const Case cases[] = {
      {0, "permanently", std::nullopt}, {-5, "permanently", std::nullopt},
      {30, "for 30 minutes", 30min},    {1.5, "for 1 minute", 90s},
      {0.25, "for 15 seconds", 15s},    {120, "for 2 hours", 2h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Moving the clock gives each ban its own start, so a time left over from the previous ban
    // would show up below.
    r_.clock.Advance(1h);
    const WallTime now = r_.clock.Now();
    Action a = banOf(kRex, c.minutes);
    a.player = "Rex";
    a.reason = "griefing";
    const std::string banned = std::string(" ok Banned ") + kRex;
    EXPECT_THAT(Ok(fleet().Do(kActor, a)), ElementsAre("a" + banned, "b" + banned));
    std::vector<Ban> all = bans().List();
    ASSERT_EQ(all.size(), 1u);  // Each ban replaces the one before.
    EXPECT_EQ(all[0].steam_id, kRex);
    EXPECT_EQ(all[0].name, "Rex");
    EXPECT_EQ(all[0].reason, "griefing");
    EXPECT_EQ(all[0].by, kActor);
    EXPECT_EQ(all[0].at, now);
    EXPECT_THAT(all[0].servers, IsEmpty());
    if (c.lasts) {
      ASSERT_TRUE(all[0].expires.has_value());
      EXPECT_EQ(*all[0].expires, now + *c.lasts);
    } else {
      EXPECT_FALSE(all[0].expires.has_value());
    }
    std::vector<Event> events = r_.EventsOf(kEventBan);
    ASSERT_FALSE(events.empty());
    const Event& e = events.back();
    EXPECT_EQ(e.message, std::string("Banned Rex (") + kRex + ") " + c.words + " (griefing)");
    EXPECT_EQ(e.actor, kActor);
    EXPECT_EQ(e.steam_id, kRex);
    // A fleet ban is published once for all servers, so its event names none.
    EXPECT_EQ(e.server, "");
  }
  for (const char* id : {"a", "b"}) {
    // Replacing a ban sends the command again, so each server has received one per case.
    EXPECT_EQ(r_.Commands(id).size(), std::size(cases)) << id;
    EXPECT_EQ(r_.Commands(id).front(), std::string("BanPlayer ") + kRex);
  }
}

TEST_F(FleetTest, ABanTooLongToRepresentEndsAtTheLastMomentThereIs) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // 1e15 minutes is far beyond what nanoseconds hold: the length saturates
  // and so does the end, instead of wrapping round into the past.
  ASSERT_TRUE(fleet().Do(kActor, banOf(kRex, 1e15)).ok());
  std::optional<Ban> b = bans().Active(kRex, "a");
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(b->expires.has_value());
  EXPECT_EQ(*b->expires, WallTime::max());
  // The largest length, 9223372036854775807 ns, is a little under 2562048 hours, and the words
  // round it down to 2562047.
  EXPECT_EQ(r_.EventsOf(kEventBan).back().message,
            std::string("Banned ") + kRex + " for 2562047 hours");
}

TEST_F(FleetTest, BanNamesAndReasons) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // Puts Rex into the player store, so a ban that gives no name can take it from there; Ann is
  // left out on purpose to play the stranger.
  players().Seen(kRex, "Rex", "a", 0s, true);
  struct Case {
    std::string steam_id;
    std::string name;
    std::string reason;
    std::string stored_name;
    std::string stored_reason;
    std::string message;
  };
  const std::string rex = kRex;
  const std::string ann = kAnn;
  // Cleaning turns double quotes into single ones and a tab into a space, drops the control
  // character and trims the ends, so the reason with spaces, a tab and a \x01 is stored as "spam
  // bots". The stored ban and the announcement both use the cleaned text.
  const Case cases[] = {
      // The player store knows the name.
      {rex, "", "", "Rex", "", "Banned Rex (" + rex + ") permanently"},
      // A name given wins over the stored one.
      {rex, "Rexy", "", "Rexy", "", "Banned Rexy (" + rex + ") permanently"},
      // A stranger is shown by the bare Steam ID.
      {ann, "", "spam", "", "spam", "Banned " + ann + " permanently (spam)"},
      // Names and reasons are cleaned.
      {ann, " Re\"x\n", "  spam\tbots\x01 ", "Re'x", "spam bots",
       "Banned Re'x (" + ann + ") permanently (spam bots)"},
      // A reason that cleans to nothing gives no brackets.
      {ann, "Ann", " \t ", "Ann", "", "Banned Ann (" + ann + ") permanently"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A length of 0s given directly to Ban is permanent, just as zero minutes are in an action.
    auto res = fleet().Ban(kActor, c.steam_id, c.name, c.reason, 0s, {});
    ASSERT_TRUE(res.ok()) << res.error().message();
    std::optional<Ban> b = bans().Active(c.steam_id, "a");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->name, c.stored_name);
    EXPECT_EQ(b->reason, c.stored_reason);
    EXPECT_EQ(r_.EventsOf(kEventBan).back().message, c.message);
  }
}

TEST_F(FleetTest, ABanLimitedToOneServerIsSentAndEnforcedThereOnly) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  EXPECT_THAT(Ok(fleet().Do(kActor, banOf(kRex, 0, {"a"}))),
              ElementsAre(std::string("a ok Banned ") + kRex));
  EXPECT_THAT(r_.Commands("a"), ElementsAre(std::string("BanPlayer ") + kRex));
  EXPECT_THAT(r_.Commands("b"), IsEmpty());
  std::vector<Ban> all = bans().List();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_THAT(all[0].servers, ElementsAre("a"));
  // Active answers for one player on one server, which is how the limit in the stored ban takes
  // effect.
  EXPECT_TRUE(bans().Active(kRex, "a").has_value());
  EXPECT_FALSE(bans().Active(kRex, "b").has_value());

  // The watch loops enforce it where it covers the server: the player is
  // removed from a and left alone on b.
  r_.Ark("a").ClearLog();
  // Rex is put on both servers before the loops start, so the first poll of each already sees him.
  r_.Ark("a").AddPlayer("Rex", kRex);
  r_.Ark("b").AddPlayer("Rex", kRex);
  std::stop_source stop;
  r_.Lookup("a")->Start(stop.get_token());
  r_.Lookup("b")->Start(stop.get_token());
  ASSERT_TRUE(r_.AwaitEvents(kEventKick, 1));
  // The kick on a says nothing about b. Without waiting for b's loop to see its server online, the
  // checks on b could pass merely because it had not polled yet.
  EXPECT_TRUE(testing::Eventually([&] { return r_.Lookup("b")->CurrentView().state.online; },
                                  testing::kSettleTimeout));
  // Both loops are stopped before the logs and the state are read, so no later poll can change
  // them between the checks.
  r_.Lookup("a")->Stop();
  r_.Lookup("b")->Stop();
  EXPECT_EQ(r_.EventsOf(kEventKick).front().server, "a");
  // The loop enforces the ban by sending BanPlayer again, and publishes that as a kick.
  EXPECT_THAT(r_.Commands("a", "BanPlayer"), ElementsAre(std::string("BanPlayer ") + kRex));
  const State b = r_.Lookup("b")->CurrentView().state;
  ASSERT_TRUE(b.online);
  ASSERT_EQ(b.players.size(), 1u);
  EXPECT_FALSE(b.players[0].banned);
  EXPECT_THAT(r_.Commands("b", "BanPlayer"), IsEmpty());
}

TEST_F(FleetTest, ABanOnEveryServerStoresNoServerList) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  const std::string banned = std::string(" ok Banned ") + kRex;
  EXPECT_THAT(Ok(fleet().Do(kActor, banOf(kRex, 0, {"*"}))),
              ElementsAre("a" + banned, "b" + banned));
  std::vector<Ban> all = bans().List();
  ASSERT_EQ(all.size(), 1u);
  // The star is stored as an empty list, not as a and b, because an empty list is how a ban says
  // it covers every server.
  EXPECT_THAT(all[0].servers, IsEmpty());
}

TEST_F(FleetTest, ABanReachesTheServersOneAfterAnotherWhetherTheyAnswerOrNot) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b", "c"}));
  // The stopped server is put in the middle of the target list, so c comes before the failure and
  // a after it; both must still be told.
  r_.Ark("b").Stop();
  auto res = fleet().Ban(kActor, kRex, "Rex", "", 30min, {"c", "b", "a"});
  ASSERT_TRUE(res.ok()) << res.error().message();
  ASSERT_EQ(res->size(), 3u);
  const std::string banned = std::string("Banned ") + kRex;
  EXPECT_EQ((*res)[0], (ServerResult{.server = "c", .ok = true, .output = banned}));
  EXPECT_EQ((*res)[1].server, "b");
  EXPECT_FALSE((*res)[1].ok);
  EXPECT_FALSE((*res)[1].error.empty());
  EXPECT_EQ((*res)[2], (ServerResult{.server = "a", .ok = true, .output = banned}));
  // Recorded and announced even though one server was away.
  EXPECT_TRUE(bans().Active(kRex, "b").has_value());
  // One event for the whole ban, not one per server.
  EXPECT_THAT(r_.EventsOf(kEventBan), ::testing::SizeIs(1));
}

TEST_F(FleetTest, UnbanOfANeverBannedIdStillAnnouncesAndReachesEveryServer) {
  ASSERT_NO_FATAL_FAILURE(Init({"b", "a"}));
  const std::string unbanned = std::string(" ok Unbanned ") + kRex;
  // No ban is on record here, yet the command still goes to each server and counts as a success.
  EXPECT_THAT(Ok(fleet().Unban(kActor, kRex)), ElementsAre("b" + unbanned, "a" + unbanned));
  EXPECT_THAT(r_.Events(),
              ElementsAre(std::string("unban: Unbanned ") + kRex + " [" + kRex + "] by alice"));
  EXPECT_THAT(r_.Commands("a"), ElementsAre(std::string("UnbanPlayer ") + kRex));
  EXPECT_THAT(r_.Commands("b"), ElementsAre(std::string("UnbanPlayer ") + kRex));
}

TEST_F(FleetTest, UnbanNamesTheBanAndIgnoresTheServerList) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  ASSERT_TRUE(fleet().Ban("bob", kRex, "Rex", "", 0s, {"a"}).ok());
  // The ban was limited to a and the unban names a too, but the results show b being told as well:
  // an unban is for the whole fleet.
  Action a = named(kActionUnban, {"a"});
  a.steam_id = kRex;
  const std::string unbanned = std::string(" ok Unbanned ") + kRex;
  EXPECT_THAT(Ok(fleet().Do(kActor, a)), ElementsAre("a" + unbanned, "b" + unbanned));
  EXPECT_THAT(bans().List(), IsEmpty());
  // The unban action carries no name; Rex is the name given with the ban. The actor is the one who
  // lifts the ban, alice, not bob who made it.
  EXPECT_EQ(Brief(r_.EventsOf(kEventUnban).back()),
            std::string("unban: Unbanned Rex (") + kRex + ") [" + kRex + "] by alice");
}

// An id that is neither a Steam ID nor an EOS id is refused by every fleet
// operation; a ban of one server asks for its game's kind of id.
TEST_F(FleetTest, IdsOfNeitherKindAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  const std::string ids[] = {
      "76561198000000",                     // 14 digits
      "765611980000000000001",              // 21 digits
      "7656119800000000x",                  // 17 with a letter
      " 76561198000000001",                 // not trimmed
      "0002abcdef0123456789abcdef01234",    // 31 hex digits
      "0002abcdef0123456789abcdef0123456",  // 33 hex digits
      "0002abcdef0123456789abcdef01234g",   // 32 with a letter that is no hex digit
      "",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    // Each bad id goes through every entry point, by direct call and through Do, and must be
    // refused with the same words each time.
    std::vector<Status> got;
    got.push_back(fleet().Ban(kActor, id, "Rex", "", 0s, {}).error());
    got.push_back(fleet().Unban(kActor, id).error());
    got.push_back(fleet().Annotate(id, "notes", true));
    Action ban = banOf(id, 0);
    got.push_back(fleet().Do(kActor, ban).error());
    // The same action is used again as an unban; only its name changes.
    ban.name = kActionUnban;
    got.push_back(fleet().Do(kActor, ban).error());
    for (const Status& st : got) EXPECT_EQ(st.message(), "not a Steam or EOS ID");
    // A ban that names just one server is checked against that server's game, so the message asks
    // for a Steam ID alone, a being an Evolved server.
    EXPECT_EQ(fleet().Do(kActor, banOf(id, 0, {"a"})).error().message(), "not a Steam ID");
  }
  EXPECT_THAT(r_.Commands("a"), IsEmpty());
  EXPECT_THAT(r_.Events(), IsEmpty());
  EXPECT_THAT(bans().List(), IsEmpty());
  // Annotate makes a record for a player it does not know, so an empty store shows that the id was
  // checked first.
  EXPECT_THAT(players().List(), IsEmpty());
}

// In a fleet of both games a ban goes only to the servers of its id's game:
// ase1 and ase2 play ARK: Survival Evolved, asa1 and asa2 ARK: Survival
// Ascended.
class MixedFleetTest : public FleetTest {
 protected:
  // The two games alternate in the configuration, so picking out the servers of one game has to
  // skip over the others and keep the order. Tests of this fixture find the fleet ready and must
  // not call Init again.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Init({"ase1", "asa1", "ase2", "asa2"}, {"asa1", "asa2"}));
  }

  // The ban and unban commands each server received.
  std::vector<std::string> playerCommands() {
    // Grouped by server in configuration order, not in the order the commands were sent, so the
    // lists compared with it follow the configuration even when a ban was given its targets in
    // another order.
    std::vector<std::string> out;
    for (const char* id : {"ase1", "asa1", "ase2", "asa2"}) {
      for (const std::string& c : r_.Commands(id)) out.push_back(std::string(id) + " " + c);
    }
    return out;
  }
};

TEST_F(MixedFleetTest, ASteamBanReachesOnlyTheEvolvedServers) {
  // The servers of the other game are left out of the results altogether; they are not reported as
  // failures.
  EXPECT_THAT(
      Ok(fleet().Do(kActor, banOf(kRex, 0))),
      ElementsAre(std::string("ase1 ok Banned ") + kRex, std::string("ase2 ok Banned ") + kRex));
  EXPECT_THAT(playerCommands(), ElementsAre(std::string("ase1 BanPlayer ") + kRex,
                                            std::string("ase2 BanPlayer ") + kRex));
  // A fleet-wide ban still covers every server, as the ban list shows it.
  ASSERT_EQ(bans().List().size(), 1u);
  EXPECT_THAT(bans().List()[0].servers, IsEmpty());
}

TEST_F(MixedFleetTest, AnEosBanReachesOnlyTheAscendedServersAndIsKeptInLowerCase) {
  // The id is given as typed, and the answers already show the lower-case form. ase1 is accepted
  // in the list but gets no command and no result, while asa2 and asa1 keep the order asked for.
  EXPECT_THAT(
      Ok(fleet().Do(kActor, banOf(kKaiTyped, 0, {"ase1", "asa2", "asa1"}))),
      ElementsAre(std::string("asa2 ok Banned ") + kKai, std::string("asa1 ok Banned ") + kKai));
  EXPECT_THAT(playerCommands(), ElementsAre(std::string("asa1 BanPlayer ") + kKai,
                                            std::string("asa2 BanPlayer ") + kKai));
  std::vector<Ban> all = bans().List();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].steam_id, kKai);
  // The stored list keeps all the servers named, including ase1, although nothing was sent there.
  EXPECT_THAT(all[0].servers, ElementsAre("ase1", "asa2", "asa1"));
  EXPECT_EQ(Brief(r_.EventsOf(kEventBan).back()),
            fmt::format("ban: Banned {0} permanently [{0}] by alice", kKai));

  const std::string unbanned = std::string(" ok Unbanned ") + kKai;
  // The typed form finds the ban stored in lower case. An unban does not follow the ban's list, so
  // asa1 now comes before asa2.
  EXPECT_THAT(Ok(fleet().Unban(kActor, kKaiTyped)),
              ElementsAre("asa1" + unbanned, "asa2" + unbanned));
  EXPECT_THAT(bans().List(), IsEmpty());
}

TEST_F(MixedFleetTest, ABanCoveringOnlyServersOfTheOtherGameIsRefused) {
  struct Case {
    std::string id;
    std::vector<std::string> servers;
    std::string error;
  };
  const std::string kNoEvolved =
      "no server the ban covers runs ARK: Survival Evolved, the game of this player's id";
  const std::string kNoAscended =
      "no server the ban covers runs ARK: Survival Ascended, the game of this player's id";
  // With several servers of the wrong game the id itself is valid and the error is about coverage.
  // With a single server the kind of id is checked first, so the error is about the id.
  const Case cases[] = {
      {kRex, {"asa1", "asa2"}, kNoEvolved},
      {kKai, {"ase2", "ase1"}, kNoAscended},
      // A ban of one server takes that server's game's kind of id.
      {kRex, {"asa1"}, "not an EOS ID"},
      {kKai, {"ase1"}, "not a Steam ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " on " + ::testing::PrintToString(c.servers));
    // The refusal has to be the same through Do and through a direct Ban.
    EXPECT_EQ(fleet().Do(kActor, banOf(c.id, 0, c.servers)).error().message(), c.error);
    EXPECT_EQ(fleet().Ban(kActor, c.id, "", "", 0s, c.servers).error().message(), c.error);
  }
  EXPECT_THAT(playerCommands(), IsEmpty());
  EXPECT_THAT(bans().List(), IsEmpty());
  EXPECT_THAT(r_.Events(), IsEmpty());
}

TEST_F(MixedFleetTest, ABanOfEveryServerWhereOnlyTheOtherGameRunsIsRefused) {
  // Dropping the instances leaves the servers in the configuration. A ban of every server passes
  // over them without an "unknown server" error, finds just the two Evolved servers, and is then
  // refused because none of them fits the id.
  r_.Drop("asa1");
  r_.Drop("asa2");
  EXPECT_EQ(fleet().Do(kActor, banOf(kKai, 0)).error().message(),
            "no server the ban covers runs ARK: Survival Ascended, the game of this player's id");
  EXPECT_THAT(bans().List(), IsEmpty());
  // An unban has nobody to tell and answers an empty list.
  EXPECT_THAT(Ok(fleet().Unban(kActor, kKai)), IsEmpty());
}

TEST_F(MixedFleetTest, NotesTakeEitherKindOfId) {
  ASSERT_TRUE(fleet().Annotate(kKaiTyped, "on PS5", true).ok());
  ASSERT_TRUE(fleet().Annotate(kRex, "", true).ok());
  std::optional<PlayerRecord> kai = players().Get(kKai);
  ASSERT_TRUE(kai.has_value());
  EXPECT_EQ(kai->notes, "on PS5");
  // Annotate stored the record in lower case and Get looks up the exact text, so code that reads
  // the store directly must pass the lower-case form.
  EXPECT_FALSE(players().Get(kKaiTyped).has_value());
  EXPECT_TRUE(players().Get(kRex).has_value());
}

TEST_F(FleetTest, AMacroStopsAfterItsFirstFailingCommand) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // The server closes the connection instead of answering, which makes this command fail.
  r_.Ark("a").ScriptCommand("Broken", Reply().Close());
  config::Macro m{.name = "tidy up", .commands = {"SaveWorld", "Broken", "DestroyWildDinos"}};
  auto res = fleet().RunMacro(kActor, "a", m);
  ASSERT_TRUE(res.ok()) << res.error().message();
  // A macro gives one result per command that was tried: the save, the broken one, and none for
  // the command that was not reached.
  ASSERT_EQ(res->size(), 2u);
  EXPECT_EQ((*res)[0], (ServerResult{.server = "a", .ok = true, .output = "World Saved"}));
  EXPECT_EQ((*res)[1].server, "a");
  EXPECT_FALSE((*res)[1].ok);
  EXPECT_FALSE((*res)[1].error.empty());
  EXPECT_THAT(r_.Commands("a", "DestroyWildDinos"), IsEmpty());
  EXPECT_THAT(r_.Events(), ElementsAre("audit: ran macro tidy up @a by alice"));
}

TEST_F(FleetTest, MacroCommandsGoOutExactlyAsConfigured) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // Outer spaces, double quotes and even an empty command must reach the server unchanged, unlike
  // names, reasons and notes, which are cleaned.
  config::Macro m{.name = "hello", .commands = {"  Broadcast  \"hi\"  ", "ServerChat x", ""}};
  EXPECT_THAT(Ok(fleet().RunMacro(kActor, "a", m)),
              ElementsAre("a ok Server received, But no response!!",
                          "a ok Server received, But no response!!",
                          "a ok Server received, But no response!!"));
  EXPECT_THAT(r_.Commands("a"), ElementsAre("  Broadcast  \"hi\"  ", "ServerChat x", ""));
}

TEST_F(FleetTest, AMacroIsAuditedBeforeItsCommandsRun) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // With the server gone no command can succeed, so the audit event cannot depend on one that did.
  r_.Ark("a").Stop();
  config::Macro m{.name = "nightly", .commands = {"SaveWorld", "DestroyWildDinos"}};
  auto res = fleet().RunMacro(kActor, "a", m);
  ASSERT_TRUE(res.ok()) << res.error().message();
  // Two commands are configured, but the first already fails and ends the macro.
  ASSERT_EQ(res->size(), 1u);
  EXPECT_FALSE((*res)[0].ok);
  EXPECT_THAT(r_.Events(), ElementsAre("audit: ran macro nightly @a by alice"));

  // An empty macro is still audited.
  EXPECT_THAT(Ok(fleet().RunMacro(kActor, "a", config::Macro{.name = "nothing"})), IsEmpty());
  EXPECT_EQ(r_.Events().back(), "audit: ran macro nothing @a by alice");
}

TEST_F(FleetTest, AMacroOnAnUnknownServer) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  auto res = fleet().RunMacro(kActor, "zz", config::Macro{.name = "m", .commands = {"SaveWorld"}});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), R"(unknown server "zz")");
  // The server is looked up before the audit event is published, so a macro that cannot start
  // leaves no trace.
  EXPECT_THAT(r_.Events(), IsEmpty());
  EXPECT_THAT(r_.Commands("a"), IsEmpty());
}

TEST_F(FleetTest, AnnotateStoresCleanedNotesAndTheWatchMark) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  players().Seen(kRex, "Rex", "a", 0s, true);
  struct Case {
    std::string steam_id;
    std::string notes;
    bool watch;
    std::string stored;
  };
  // In the first case the double quotes turn into single ones, the line break and the tab each
  // become a space, and the space at the end goes. The second case shows that a call replaces both
  // values: empty notes and false clear what the first one set.
  const Case cases[] = {
      {kRex, "likes \"boats\"\nand\ttrees ", true, "likes 'boats' and trees"},
      {kRex, "", false, ""},
      {kAnn, "  new here", true, "new here"},  // No record yet: one is made.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    EXPECT_TRUE(fleet().Annotate(c.steam_id, c.notes, c.watch).ok());
    std::optional<PlayerRecord> rec = players().Get(c.steam_id);
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->notes, c.stored);
    EXPECT_EQ(rec->watch, c.watch);
  }
  // Changing the notes leaves the rest of the record alone, here the name learned when the player
  // was seen.
  EXPECT_EQ(players().Get(kRex)->name, "Rex");
}

TEST_F(FleetTest, AChangeThatCannotBeSavedIsInForceButNotAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // A directory where the temporary file goes stops every write, even for
  // root, whom permission bits would not stop.
  const std::filesystem::path data = r_.env->data_dir();
  // Each store writes to its .tmp file first, and opening a directory for writing fails.
  ASSERT_TRUE(std::filesystem::create_directory(data / "bans.json.tmp"));
  ASSERT_TRUE(std::filesystem::create_directory(data / "players.json.tmp"));
  const std::string rex(kRex);
  struct Case {
    std::string name;
    std::function<Status()> run;
    std::string error;  // Its start; the write's own error follows.
    std::string event;  // The start of the error event, in the brief form.
    std::string file;
  };
  // The cases run in order on the same fleet: the ban made by the first is lifted by the second,
  // and the checks after the loop count on both having happened.
  const Case cases[] = {
      {"ban", [&] { return fleet().Do(kActor, banOf(kRex, 0)).error(); },
       "the ban is in force but could not be saved: open ",
       "error: The ban is in force but could not be saved: open ", "bans.json.tmp"},
      {"unban",
       [&] {
         Action unban = named(kActionUnban);
         unban.steam_id = kRex;
         return fleet().Do(kActor, unban).error();
       },
       "the unban is in force but could not be saved: open ",
       "error: The unban is in force but could not be saved: open ", "bans.json.tmp"},
      {"notes", [&] { return fleet().Annotate(kRex, "griefer", true); },
       "the notes are in force but could not be saved: open ",
       "error: The notes are in force but could not be saved: open ", "players.json.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = r_.Events().size();
    Status st = c.run();
    ASSERT_FALSE(st.ok());
    // This kind of error is how a caller tells a change that took effect but was not written from
    // one that was refused.
    EXPECT_TRUE(st.IsNotSaved());
    EXPECT_THAT(st.message(), ::testing::StartsWith(c.error));
    EXPECT_THAT(st.message(), ::testing::HasSubstr(c.file));
    std::vector<std::string> events = r_.Events();
    // The error event must be new, not one left from the previous case. It is the last one
    // published, so it follows the ban or unban event of the same change.
    ASSERT_GT(events.size(), before);
    EXPECT_THAT(events.back(), ::testing::StartsWith(c.event));
    EXPECT_THAT(events.back(), ::testing::HasSubstr(c.file));
    // Annotate is not told who made the change, so its error event has no actor and the brief form
    // ends with the Steam ID.
    const std::string by = c.name == "notes" ? "" : std::string(" by ") + kActor;
    EXPECT_THAT(events.back(), ::testing::EndsWith(" [" + rex + "]" + by));
  }
  // Each change is in force all the same: the ban was recorded and sent,
  // then lifted and sent; the notes are kept.
  EXPECT_THAT(r_.Commands("a"), ElementsAre("BanPlayer " + rex, "UnbanPlayer " + rex));
  EXPECT_THAT(bans().List(), IsEmpty());
  EXPECT_EQ(players().Get(kRex)->notes, "griefer");
  EXPECT_THAT(r_.EventsOf(kEventBan), ::testing::SizeIs(1));
  EXPECT_THAT(r_.EventsOf(kEventUnban), ::testing::SizeIs(1));
}

TEST(ManagerFleetTest, TheManagersOperationsFindItsLoops) {
  testing::ManagerRig m;
  // The manager builds its own instances here, unlike the other rig, so these calls show that its
  // Do and RunMacro reach the servers it watches.
  ASSERT_NO_FATAL_FAILURE(m.Start());
  auto res = m.mgr->Do(kActor, named(kActionSave, {"a"}));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_THAT(Lines(*res), ElementsAre("a ok World Saved"));
  res = m.mgr->RunMacro(kActor, "a", config::Macro{.name = "m", .commands = {"SaveWorld"}});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_THAT(Lines(*res), ElementsAre("a ok World Saved"));
  // Only server a is configured, so b is unknown.
  auto gone = m.mgr->Do(kActor, named(kActionSave, {"b"}));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), R"(unknown server "b")");
}

TEST(ManagerFleetTest, HousekeepingLiftsExpiredBansThroughUnban) {
  testing::ManagerRig m;
  ASSERT_NO_FATAL_FAILURE(m.Start());
  // One minute is exactly two housekeeping ticks of 30 s.
  auto res = m.mgr->Ban(kActor, kRex, "Rex", "", 1min, {});
  ASSERT_TRUE(res.ok()) << res.error().message();
  // Forgets the BanPlayer command, so the log compared at the end holds just what housekeeping
  // sent.
  m.ark->ClearLog();

  // The first tick, 30 s after the start, finds the ban still running.
  ASSERT_NO_FATAL_FAILURE(m.Step(30s));
  EXPECT_EQ(m.mgr->Bans().List().size(), 1u);
  EXPECT_THAT(m.EventsOf(kEventUnban), IsEmpty());

  // The second comes at the moment it ends and lifts it everywhere.
  ASSERT_NO_FATAL_FAILURE(m.Step(30s));
  // At 30 + 30 = 60 s the clock stands exactly on the ban's end, so a ban must count as over at
  // that moment, not just after it.
  EXPECT_THAT(m.mgr->Bans().List(), IsEmpty());
  std::vector<Event> unbans = m.EventsOf(kEventUnban);
  ASSERT_EQ(unbans.size(), 1u);
  // Housekeeping lifts the ban in the program's own name, so the actor is tidewatch and not alice,
  // who made it.
  EXPECT_EQ(Brief(unbans[0]),
            std::string("unban: Unbanned Rex (") + kRex + ") [" + kRex + "] by tidewatch");
  EXPECT_THAT(m.ark->Commands(), ElementsAre(std::string("UnbanPlayer ") + kRex));
}

TEST(ManagerFleetTest, HousekeepingWritesWhatCouldNotBeSaved) {
  testing::ManagerRig m;
  ASSERT_NO_FATAL_FAILURE(m.Start());
  const std::filesystem::path data = m.root / "data";
  // Directories in place of the temporary files make the writes of both stores fail while the
  // changes still take effect in memory.
  for (const char* tmp : {"bans.json.tmp", "players.json.tmp"}) {
    ASSERT_TRUE(std::filesystem::create_directory(data / tmp));
  }
  auto banned = m.mgr->Ban(kActor, kRex, "Rex", "", 0s, {});
  EXPECT_TRUE(banned.error().IsNotSaved()) << banned.error().message();
  EXPECT_TRUE(m.mgr->Annotate(kAnn, "griefer", true).IsNotSaved());
  auto onDisk = [&](const char* file, std::string_view what) {
    // A file that does not exist counts as not holding the text, and is not opened.
    return std::filesystem::exists(data / file) &&
           testing::ReadWhole(data / file).find(what) != std::string::npos;
  };

  // A tick while the writes still fail leaves the files as they were.
  ASSERT_NO_FATAL_FAILURE(m.Step(30s));
  EXPECT_FALSE(onDisk("bans.json", kRex));
  EXPECT_FALSE(onDisk("players.json", "griefer"));

  // The next tick after the cause is gone writes both.
  for (const char* tmp : {"bans.json.tmp", "players.json.tmp"}) {
    // Once the directories are gone the temporary files can be created again. No further change is
    // made, so a successful write at the next tick must come from housekeeping remembering what is
    // unsaved.
    std::filesystem::remove(data / tmp);
  }
  ASSERT_NO_FATAL_FAILURE(m.Step(30s));
  EXPECT_TRUE(onDisk("bans.json", kRex));
  EXPECT_TRUE(onDisk("players.json", "griefer"));
  // Reported once, at the change, not at every failed tick.
  EXPECT_THAT(m.EventsOf(kEventError), ::testing::SizeIs(2));
}

}  // namespace
}  // namespace tw::manager
