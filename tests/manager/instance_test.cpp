// The watch loop against the simulated ARK server on 127.0.0.1: the state
// table row by row, leaves, play-time credit, joins, the welcome whisper and
// bans on sight. Time is stepped by the tests (StepClock); the RCON and query
// exchanges are real.

#include "manager/instance.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json_record.h"
#include "fakeark/fakeark.h"
#include "manager/ban_db.h"
#include "manager/event.h"
#include "manager/health.h"
#include "manager/hub.h"
#include "manager/player_db.h"
#include "manager/welcome.h"
#include "support/eventually.h"
#include "support/manager_fixture.h"
#include "support/players.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using fakeark::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kRigServerId;
using testing::Rig;
using ::testing::UnorderedElementsAre;

using testing::kAlice;
using testing::kBob;
using testing::kCara;
using testing::kDan;
using testing::kEve;

// "type: message" for comparing events briefly; the Steam ID, when set,
// follows in brackets.
std::string brief(const Event& e) {
  std::string s = e.type + ": " + e.message;
  if (!e.steam_id.empty()) s += " [" + e.steam_id + "]";
  // The actor comes last, as in "kick: Removed banned player Bob (banned) by tidewatch". Since
  // whole strings are compared, an expected text without " by " also checks that the event has no
  // actor, and one without brackets that it has no Steam ID.
  if (!e.actor.empty()) s += " by " + e.actor;
  return s;
}

// Starts at index `from`, so that a test can pass the event count it noted earlier and see just
// what was added since. A `from` at or past the end gives an empty list.
std::vector<std::string> briefs(const std::vector<Event>& events, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < events.size(); ++i) out.push_back(brief(events[i]));
  return out;
}

// Keeps the order of the state's player list, which the tests compare with ElementsAre, so a
// change of order there fails them.
std::vector<std::string> names(const State& st) {
  std::vector<std::string> out;
  for (const PlayerView& p : st.players) out.push_back(p.player.name);
  return out;
}

// The error text of a dial to a port where nobody listens. It is built from the server's own
// address because the tests compare the error whole; several tests call it while the server is
// stopped.
std::string refused(const fakeark::Server& ark) {
  return "dial tcp " + ark.RconAddr() + ": connect: connection refused";
}

// Gives each test its own rig, initialised but not launched. Players, bans and settings can
// therefore be put in place before Launch, which runs the first poll. Tests that need other server
// options or a new rig per case use plain TEST and build the Rig themselves.
class InstanceTest : public ::testing::Test {
 protected:
  // A fatal failure inside Init returns from Init alone. The wrapper passes it on to SetUp, and
  // GoogleTest then skips the test body instead of running it on a half-built rig.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(r_.Init()); }

  // Reads the stored record afresh at each call. A missing record is reported as a failure but
  // yields an empty one, because ASSERT macros cannot be used in a function that returns a value;
  // the comparisons after it still run.
  PlayerRecord Record(const std::string& steam_id) {
    std::optional<PlayerRecord> rec = r_.env->players().Get(steam_id);
    EXPECT_TRUE(rec.has_value()) << steam_id;
    return rec.value_or(PlayerRecord{});
  }

  // Builds a ban without storing it; the caller adds it to the ban database. With no servers and
  // no expiry set it applies on the rig's server for good, and tests narrow it by filling those
  // fields.
  Ban MakeBan(const std::string& steam_id, std::string reason) {
    Ban b;
    b.steam_id = steam_id;
    b.reason = std::move(reason);
    b.by = "mod";
    b.at = r_.clock.Now();
    return b;
  }

  Rig r_;
};

TEST_F(InstanceTest, FirstPollAdoptsWhoeverIsOnlineWithoutEvents) {
  r_.ark->AddPlayer("Alice", kAlice);
  r_.ark->AddPlayer("Bob", kBob);
  r_.ark->AddPlayer("Cara", kCara);
  // Read before Launch because the stepped clock stands still during the first poll, so its times
  // can be compared for equality.
  const WallTime t0 = r_.clock.Now();
  ASSERT_NO_FATAL_FAILURE(r_.Launch());

  State st = r_.State();
  EXPECT_TRUE(st.online);
  EXPECT_EQ(st.since, t0);
  EXPECT_EQ(st.last_seen, t0);
  EXPECT_EQ(st.offline_since, std::nullopt);
  EXPECT_EQ(st.last_error, "");
  EXPECT_EQ(st.peak, 3);
  ASSERT_THAT(names(st), ElementsAre("Alice", "Bob", "Cara"));
  EXPECT_EQ(st.players[1].player.steam_id, kBob);
  for (const PlayerView& p : st.players) EXPECT_EQ(p.joined_at, t0) << p.player.name;
  EXPECT_THAT(r_.Events(), IsEmpty());
  // Adopted players do get a record with the server they are on, but no join is counted and no
  // play time credited: nobody knows how long they were on before the first poll.
  for (const char* id : {kAlice, kBob, kCara}) {
    PlayerRecord rec = Record(id);
    EXPECT_EQ(rec.joins, 0) << id;
    EXPECT_EQ(rec.seconds, 0) << id;
    EXPECT_EQ(rec.last_on, kRigServerId) << id;
  }

  // The next poll credits the period and still counts no join.
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_THAT(r_.Events(), IsEmpty());
  // One default step is the rig's poll period of ten seconds, and all of it is credited because
  // Alice was on both lists.
  EXPECT_EQ(Record(kAlice).seconds, 10);
  EXPECT_EQ(Record(kAlice).joins, 0);
  EXPECT_EQ(r_.State().players[0].joined_at, t0);
}

// A single failed poll must change nothing but last_error: the players, last_seen and online stay
// as they were. Each case is healed by a good poll before the next, or two failures would follow
// each other and take the server offline.
TEST_F(InstanceTest, OneFailedPollKeepsTheServerOnline) {
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  struct Case {
    const char* name;
    std::function<void(fakeark::Server&)> fail;
    std::function<void(fakeark::Server&)> heal;
    std::string error;
  };
  const Case cases[] = {
      {"server down", [](fakeark::Server& a) { a.Stop(); },
       [](fakeark::Server& a) { ASSERT_TRUE(a.Start().ok()); }, refused(*r_.ark)},
      {"broken reply",
       [](fakeark::Server& a) {
         // A length of 9 is one below the smallest RCON packet, which holds two four-byte numbers
         // and two zero bytes, so the client must refuse it by its length even though nine bytes
         // do follow.
         a.ScriptCommand("ListPlayers", Reply().Raw(fakeark::Int32LE(9) + std::string(9, '\0')));
       },
       [](fakeark::Server& a) { a.ClearScripts(); }, "rcon: bad packet length 9"},
      {"connection dropped",
       [](fakeark::Server& a) { a.ScriptCommand("ListPlayers", Reply().Close()); },
       [](fakeark::Server& a) { a.ClearScripts(); }, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time of the last good poll. After the failed step the clock is ten seconds further on,
    // so equality below shows that the failure did not move last_seen.
    const WallTime seen = r_.State().last_seen.value_or(WallTime{});
    c.fail(*r_.ark);
    ASSERT_NO_FATAL_FAILURE(r_.Step());
    State st = r_.State();
    EXPECT_TRUE(st.online);
    EXPECT_EQ(st.last_error, c.error);
    EXPECT_THAT(names(st), ElementsAre("Alice"));
    EXPECT_EQ(st.last_seen, seen);
    EXPECT_EQ(st.offline_since, std::nullopt);

    c.heal(*r_.ark);
    ASSERT_NO_FATAL_FAILURE(r_.Step());
    st = r_.State();
    EXPECT_TRUE(st.online);
    EXPECT_EQ(st.last_error, "");
    EXPECT_EQ(st.last_seen, r_.clock.Now());
    EXPECT_THAT(r_.Events(), IsEmpty());
  }
}

// The two polls fail in different ways, first with a dropped connection and then with a refused
// one, so that the text of the offline event shows which of the errors it carries.
TEST_F(InstanceTest, TwoFailedPollsTakeTheServerOffline) {
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  const WallTime t0 = r_.clock.Now();

  r_.ark->ScriptCommand("ListPlayers", Reply().Close());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  r_.ark->Stop();
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  // The server counts as offline from the second failure, ten seconds after the first, while
  // last_seen stays at t0, twenty seconds back.
  const WallTime down = r_.clock.Now();

  State st = r_.State();
  EXPECT_FALSE(st.online);
  EXPECT_THAT(st.players, IsEmpty());
  EXPECT_EQ(st.since, std::nullopt);
  EXPECT_EQ(st.info, std::nullopt);
  EXPECT_EQ(st.offline_since, down);
  EXPECT_EQ(st.last_seen, t0);
  EXPECT_EQ(st.last_error, refused(*r_.ark));
  // The second error names the cause.
  EXPECT_THAT(briefs(r_.Events()),
              ElementsAre("offline: Server went offline: " + refused(*r_.ark)));
  EXPECT_EQ(r_.Events()[0].server, kRigServerId);

  // Still down: nothing new, the first time offline is kept.
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(r_.State().offline_since, down);
  EXPECT_EQ(r_.Events().size(), 1u);

  // Back: one online event; Alice is a new visit, so she joins.
  ASSERT_TRUE(r_.ark->Start().ok());
  // The script that drops the connection on ListPlayers is still in place after the restart.
  // Without clearing it the next poll would fail too and the server would stay offline.
  r_.ark->ClearScripts();
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  st = r_.State();
  EXPECT_TRUE(st.online);
  EXPECT_EQ(st.since, r_.clock.Now());
  EXPECT_EQ(st.offline_since, std::nullopt);
  // Skips the offline event checked above. The online event must come before the joins. Alice
  // joins although she never left the simulated server, because going offline emptied the player
  // list.
  EXPECT_THAT(
      briefs(r_.Events(), 1),
      ElementsAre("online: Server is online", std::string("join: Alice joined [") + kAlice + "]"));
}

TEST_F(InstanceTest, WrongPasswordTakesTheServerOfflineAtOnce) {
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->SetPassword("changed");
  // The password is checked when a connection logs in, so a connection already open would go on
  // working. Closing it makes the next poll log in again and meet the changed password.
  ASSERT_TRUE(r_.inst->Rcon().Close().ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());

  State st = r_.State();
  EXPECT_FALSE(st.online);
  EXPECT_THAT(st.players, IsEmpty());
  EXPECT_EQ(st.last_error, "rcon: wrong password");
  // A refused login needs no second failure: the very first poll that meets it sets offline_since.
  EXPECT_EQ(st.offline_since, r_.clock.Now());
  EXPECT_THAT(briefs(r_.Events()),
              ElementsAre("offline: Server went offline: rcon: wrong password"));
}

// With no earlier state there is nothing to go offline from, so the failed first poll sets the
// state quietly. One failure is enough here, since the server was not online before.
TEST_F(InstanceTest, FirstPollThatFailsGivesOfflineWithoutAnEvent) {
  r_.ark->Stop();
  const WallTime t0 = r_.clock.Now();
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  State st = r_.State();
  EXPECT_FALSE(st.online);
  EXPECT_EQ(st.offline_since, t0);
  EXPECT_EQ(st.since, std::nullopt);
  EXPECT_EQ(st.last_seen, std::nullopt);
  EXPECT_EQ(st.last_error, refused(*r_.ark));
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  // A further failure keeps the time of the first one; offline_since marks the start of the
  // outage, not the latest try.
  EXPECT_EQ(r_.State().offline_since, t0);
  EXPECT_THAT(r_.Events(), IsEmpty());

  ASSERT_TRUE(r_.ark->Start().ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  st = r_.State();
  EXPECT_TRUE(st.online);
  EXPECT_EQ(st.since, r_.clock.Now());
  EXPECT_EQ(st.offline_since, std::nullopt);
  EXPECT_EQ(st.last_error, "");
  // Coming online is announced even though the start of the outage was not. Nobody is on the
  // server, so no join follows.
  EXPECT_THAT(briefs(r_.Events()), ElementsAre("online: Server is online"));
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(r_.Events().size(), 1u);
}

// A visit is tied to the Steam ID and not to the name. The player is removed and added again
// between two polls, so the loop sees the same ID under another name, without a list that lacks
// it.
TEST_F(InstanceTest, ANameChangeKeepsTheVisit) {
  r_.ark->AddPlayer("Alice", kAlice);
  const WallTime t0 = r_.clock.Now();
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  r_.ark->RemovePlayer(kAlice);
  r_.ark->AddPlayer("Alicia", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Step());

  State st = r_.State();
  ASSERT_THAT(names(st), ElementsAre("Alicia"));
  EXPECT_EQ(st.players[0].joined_at, t0);
  EXPECT_THAT(r_.Events(), IsEmpty());
  EXPECT_EQ(Record(kAlice).name, "Alicia");
  EXPECT_EQ(Record(kAlice).joins, 0);
}

TEST_F(InstanceTest, PlayersWhoLeaveGiveLeaveEvents) {
  r_.ark->AddPlayer("Alice", kAlice);
  r_.ark->AddPlayer("Bob", kBob);
  r_.ark->AddPlayer("Cara", kCara);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->RemovePlayer(kAlice);
  r_.ark->RemovePlayer(kBob);
  // The jump of two hours is a single poll. Both visits run from the first poll to the one that
  // misses the players, which gives "2 hours".
  ASSERT_NO_FATAL_FAILURE(r_.Step(2h));

  EXPECT_THAT(names(r_.State()), ElementsAre("Cara"));
  std::vector<Event> events = r_.Events();
  // The order of two leaves found by the same poll is not fixed by this test.
  EXPECT_THAT(briefs(events), UnorderedElementsAre("leave: Alice left after 2 hours",
                                                   "leave: Bob left after 2 hours"));
  for (const Event& e : events) EXPECT_EQ(e.server, kRigServerId);

  // One who stayed a minute and a half.
  ASSERT_NO_FATAL_FAILURE(r_.Step(90s));
  r_.ark->RemovePlayer(kCara);
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  // Cara's visit runs from the launch: two hours, then 90 seconds, then the ten of the last step,
  // 7300 seconds in all. The text rounds down to the largest unit and drops the remaining 100
  // seconds.
  EXPECT_EQ(brief(r_.Events().back()), "leave: Cara left after 2 hours");
}

// A reply that does not say who is on is no empty server: nobody leaves
// (and joins again a poll later, splitting their visit), the server stays
// online with its health, and the poll counts as failed, not as an RCON
// error. The next readable list credits the time since the last one read.
TEST_F(InstanceTest, AnUnreadablePlayerListKeepsTheLastList) {
  struct Case {
    std::string name;
    std::string reply;
  };
  const Case cases[] = {
      {"no-response text", "Server received, But no response!! "},
      {"empty reply", ""},
      {"garbage", "\x01\x02 not a list"},
  };
  r_.ark->AddPlayer("Alice", kAlice);
  r_.ark->AddPlayer("Bob", kBob);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  const WallTime t0 = r_.clock.Now();
  // The total Alice should have on record. It grows by 20 for each case, ten seconds from the
  // unreadable poll and ten from the readable one after it, so it ends at 60.
  int64_t credited = 0;
  int unreadable = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script answers one request and is then used up, so the following poll gets the real list
    // without a call to ClearScripts.
    r_.ark->ScriptCommand("ListPlayers", Reply().Echo(fakeark::kTypeResponse, c.reply), 1);
    ASSERT_NO_FATAL_FAILURE(r_.Step());
    ++unreadable;
    State st = r_.State();
    EXPECT_TRUE(st.online);
    EXPECT_EQ(st.health, Health::kOk);
    EXPECT_EQ(st.last_error, "the player list is unreadable");
    // Unlike a poll that gets no answer, this one moves last_seen: the server did reply, just not
    // with a list.
    EXPECT_EQ(st.last_seen, r_.clock.Now());
    ASSERT_THAT(names(st), ElementsAre("Alice", "Bob"));
    EXPECT_EQ(st.players[0].joined_at, t0);
    // Nothing is credited yet, because the list does not show whether Alice is still on. The time
    // is held back, not lost.
    EXPECT_EQ(Record(kAlice).seconds, credited);

    ASSERT_NO_FATAL_FAILURE(r_.Step());
    credited += 20;
    st = r_.State();
    EXPECT_EQ(st.last_error, "");
    ASSERT_THAT(names(st), ElementsAre("Alice", "Bob"));
    EXPECT_EQ(st.players[1].joined_at, t0);
    EXPECT_EQ(Record(kAlice).seconds, credited);
    EXPECT_EQ(Record(kAlice).joins, 0);
    EXPECT_THAT(r_.Events(), IsEmpty());
  }
  const std::string metrics = r_.env->hub().Counts().Render();
  // The doubled braces are fmt's way to write single ones. The text looked for ends in 3, one
  // failed poll for each case.
  EXPECT_NE(metrics.find(fmt::format(R"(tidewatch_polls_total{{server="{}",result="failed"}} {})",
                                     kRigServerId, unreadable)),
            std::string::npos)
      << metrics;
  // The opening brace in the search text picks out a counted sample, so a help or type line for
  // the metric would not trip this check.
  EXPECT_EQ(metrics.find("tidewatch_rcon_errors_total{"), std::string::npos) << metrics;
}

// Names from the list are cut to kMaxPlayerNameCodePoints; a chat line from
// such a player, whose sender is cut further on, still finds its speaker.
TEST_F(InstanceTest, ASpeakerWithALongNameIsFoundByTheCutName) {
  // The run of 300 letters must be at least as long as the cut, or part of " the Long" would
  // survive and the two players would no longer share a name.
  const std::string long_name = std::string(300, 'L') + " the Long";
  r_.ark->AddPlayer(long_name, kAlice);
  r_.ark->AddPlayer(std::string(ark::kMaxPlayerNameCodePoints, 'L') + "x", kBob);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  ASSERT_THAT(names(r_.State()), ElementsAre(std::string(ark::kMaxPlayerNameCodePoints, 'L'),
                                             std::string(ark::kMaxPlayerNameCodePoints, 'L')));
  // Two players share the cut name: neither is the speaker.
  r_.ark->Say(long_name, "", "who am I");
  // Three seconds fetch the chat but are too few for the next player poll, so the speaker is
  // looked up in the list read at the launch.
  ASSERT_NO_FATAL_FAILURE(r_.Step(3s));
  ASSERT_EQ(r_.Events().size(), 1u);
  // The chat line still gives an event; it just carries no Steam ID, since guessing between Alice
  // and Bob could blame the wrong one.
  EXPECT_EQ(r_.Events()[0].steam_id, "");

  r_.ark->RemovePlayer(kBob);
  // Three seconds and these seven make the ten of a poll period, so this step reads the list
  // without Bob. From here the cut name belongs to Alice alone.
  ASSERT_NO_FATAL_FAILURE(r_.Step(7s));
  r_.ark->Say(long_name, "", "hello");
  // Twelve seconds after the launch: chat is fetched again, and the player list in use is the one
  // read at ten.
  ASSERT_NO_FATAL_FAILURE(r_.Step(2s));
  std::vector<Event> events = r_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, kEventChat);
  EXPECT_EQ(events.back().message, "hello");
  EXPECT_EQ(events.back().steam_id, kAlice);
}

// Credit for a gap is the gap itself, up to three times the poll period. With a period of 10 a gap
// of 25 seconds counts in full, while 600 seconds count as 30; with a period of 5 they count as
// 15. A long stall therefore cannot be booked as play time.
TEST(InstanceCreditTest, PlayTimeIsCappedAtThreePeriods) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds gap;
    int64_t poll_seconds_now;  // The setting when the gap ends.
    int64_t credited;
  };
  const Case cases[] = {
      {"one period", 10s, 10, 10},
      {"a late tick", 25s, 10, 25},
      {"three periods", 30s, 10, 30},
      {"a ten-minute stall", 10min, 10, 30},
      {"a stall after the setting was lowered", 10min, 5, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so that Alice's record starts at zero and the credited seconds can
    // be compared directly.
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Init());
    r.ark->AddPlayer("Alice", kAlice);
    ASSERT_NO_FATAL_FAILURE(r.Launch());
    // Changed after the first poll, so the gap begins under the old setting and ends under the new
    // one. The cap must follow the new one.
    r.env->Configure([&](config::Config& cfg) { cfg.poll_seconds = c.poll_seconds_now; });
    ASSERT_NO_FATAL_FAILURE(r.Step(c.gap));
    std::optional<PlayerRecord> rec = r.env->players().Get(kAlice);
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->seconds, c.credited);
  }
}

// Polls that come a little late and a little early, as replies that take
// their time make them: forty one-second polls are forty seconds of play.
TEST(InstanceCreditTest, FortyOneSecondPollsCreditFortySeconds) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.Init());
  r.env->Configure([](config::Config& cfg) {
    cfg.poll_seconds = 1;
    cfg.chat_seconds = 1;
  });
  r.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r.Launch());
  constexpr int kPolls = 40;
  for (int i = 0; i < kPolls; ++i) {
    // Each pair of steps is two seconds long, so twenty pairs make forty. Cutting every gap to
    // whole seconds would credit 1 and 0 for a pair and end at twenty; the fractions have to be
    // carried over.
    ASSERT_NO_FATAL_FAILURE(r.Step(i % 2 == 0 ? 1250ms : 750ms));
  }
  // One poll from the launch and one for each step. This makes sure that no short step passed
  // without a poll, which would leave the sum untested.
  EXPECT_EQ(r.Commands("ListPlayers").size(), static_cast<size_t>(kPolls + 1));
  std::optional<PlayerRecord> rec = r.env->players().Get(kAlice);
  ASSERT_TRUE(rec.has_value());
  // One second either way is allowed, as a fraction may still be waiting to be credited after the
  // last poll.
  EXPECT_GE(rec->seconds, kPolls - 1);
  EXPECT_LE(rec->seconds, kPolls + 1);
}

TEST_F(InstanceTest, NoCreditForThePollThatBringsTheServerBack) {
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(Record(kAlice).seconds, 10);
  r_.ark->SetPassword("changed");
  ASSERT_TRUE(r_.inst->Rcon().Close().ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  ASSERT_FALSE(r_.State().online);
  r_.ark->SetPassword(testing::RigPassword());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  ASSERT_TRUE(r_.State().online);
  // The gap before this poll was spent offline, so it earns nothing. The poll starts a new visit,
  // and credit resumes with the next one, from 10 to 20.
  EXPECT_EQ(Record(kAlice).seconds, 10);
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_EQ(Record(kAlice).seconds, 20);
}

TEST_F(InstanceTest, PeakRisesAndNeverFalls) {
  r_.ark->AddPlayer("Alice", kAlice);
  r_.ark->AddPlayer("Bob", kBob);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  // One poll with what changes before it: players who come and go, and whether the server refuses
  // the login. `listed` and `peak` are what the state must show afterwards.
  struct Step {
    std::vector<std::pair<std::string, std::string>> add;
    std::vector<std::string> remove;
    bool down;
    int listed;
    int peak;
  };
  const Step steps[] = {
      {{{"Cara", kCara}, {"Dan", kDan}}, {}, false, 4, 4},
      {{}, {kAlice, kBob, kCara}, false, 1, 4},
      {{}, {}, true, 0, 4},
      {{{"Eve", kEve}}, {}, false, 2, 4},
  };
  // The first poll already sets the peak, from the players it adopts.
  EXPECT_EQ(r_.State().peak, 2);
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    for (const auto& [name, id] : s.add) r_.ark->AddPlayer(name, id);
    for (const auto& id : s.remove) r_.ark->RemovePlayer(id);
    if (s.down) {
      // A wrong password takes the server offline in one poll, where stopping it would take two.
      // The players stay on the simulated server meanwhile, so Dan is listed again in the last
      // step and makes two with Eve.
      r_.ark->SetPassword("changed");
      ASSERT_TRUE(r_.inst->Rcon().Close().ok());
    } else {
      // Undoes the "down" step. In the other steps the password is already right and setting it
      // again changes nothing.
      r_.ark->SetPassword(testing::RigPassword());
    }
    ASSERT_NO_FATAL_FAILURE(r_.Step());
    EXPECT_EQ(r_.State().players.size(), static_cast<size_t>(s.listed));
    EXPECT_EQ(r_.State().peak, s.peak);
  }
}

TEST_F(InstanceTest, ViewJsonWritesEmptyPlayerListsAsArrays) {
  const std::string port = std::to_string(r_.ark->RconPort());
  // The fields that are the same in all the views below. The port is put in at run time, as the
  // simulated server's port is not fixed.
  const std::string head = R"({"id":"island","name":"Island One","host":"127.0.0.1","rcon_port":)" +
                           port + R"(,"query_port":0,)";

  // Never answered.
  r_.ark->Stop();
  config::Server settings = r_.Settings();
  // The view tells no more of the command than that there is one, as can_start; the text of the
  // command does not appear in the JSON.
  settings.start_command = "start-island.sh";
  settings.auto_start = true;
  ASSERT_NO_FATAL_FAILURE(r_.Launch(settings));
  const std::string t0 = FormatRFC3339(r_.clock.Now());
  // Comparing the whole text fixes the order of the fields and which ones are left out. A server
  // that has not answered yet has no "since" and no "last_seen", while "players" is there as an
  // empty array, not null.
  EXPECT_EQ(json::Marshal(r_.inst->CurrentView()),
            head + R"("can_start":true,"auto_start":true,"online":false,"offline_since":")" + t0 +
                R"(","last_error":")" + refused(*r_.ark) +
                R"(","rtt_ms":0,"players":[],"held":false,"peak":0,"health":"down"})");

  // Online with nobody on it.
  ASSERT_TRUE(r_.ark->Start().ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  const std::string t1 = FormatRFC3339(r_.clock.Now());
  // Once online, "offline_since" and "last_error" disappear and "since" and "last_seen" take their
  // place.
  EXPECT_EQ(json::Marshal(r_.inst->CurrentView()),
            head + R"("can_start":true,"auto_start":true,"online":true,"since":")" + t1 +
                R"(","last_seen":")" + t1 +
                R"(","rtt_ms":0,"players":[],"held":false,"peak":0,"health":"ok"})");

  // Gone offline after players were on: the list is emptied, still an array.
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  r_.ark->SetPassword("changed");
  ASSERT_TRUE(r_.inst->Rcon().Close().ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_THAT(json::Marshal(r_.inst->CurrentView()), ::testing::HasSubstr(R"("players":[],)"));
}

TEST(InstanceInfoTest, InformationComesFromTheQueryPortWhenOneIsSet) {
  Rig r;
  fakeark::Options o = Rig::ArkOptions();
  // Zero means different things in two places: in these options the simulated server does answer
  // queries, while in the manager's settings further down it means that there is no query port to
  // ask.
  o.query_port = 0;
  o.name = "Island One (v358.24)";
  o.map = "TheIsland";
  o.max_players = 50;
  ASSERT_NO_FATAL_FAILURE(r.Init(o));
  r.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r.Launch());
  std::optional<ark::Info> info = r.State().info;
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "Island One (v358.24)");
  EXPECT_EQ(info->map, "TheIsland");
  EXPECT_EQ(info->max_players, 50);
  // The test gives the version nowhere but in the server name, as "(v358.24)"; it is expected
  // without the "v".
  EXPECT_EQ(info->version, "358.24");

  // A failed query makes the information absent and the health
  // query_down, and nothing else.
  r.ark->ScriptQuery({std::string("not an answer")});
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_TRUE(r.State().online);
  EXPECT_EQ(r.State().info, std::nullopt);
  EXPECT_EQ(r.State().last_error, "");
  EXPECT_EQ(r.State().health, Health::kQueryDown);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_TRUE(r.State().info.has_value());
  EXPECT_EQ(r.State().health, Health::kOk);
  std::vector<std::string> events;
  for (const Event& e : r.Events()) events.push_back(e.type + ": " + e.message);
  EXPECT_THAT(events, ElementsAre("health: The query port is not answering, but RCON answers",
                                  "health: The query port answers again"));

  // Without a query port in the settings nobody asks.
  Rig plain;
  // The same options as before, so a query port is there to be asked. The empty request list at
  // the end is then due to the settings alone.
  ASSERT_NO_FATAL_FAILURE(plain.Init(o));
  config::Server settings = plain.Settings();
  settings.query_port = 0;
  ASSERT_NO_FATAL_FAILURE(plain.Launch(settings));
  EXPECT_TRUE(plain.State().online);
  EXPECT_EQ(plain.State().info, std::nullopt);
  EXPECT_THAT(plain.ark->QueryRequests(), IsEmpty());
}

TEST_F(InstanceTest, JoinsOfWatchedAndUnwatchedPlayers) {
  // The first poll finds an empty server, so everyone added later is a newcomer and not an adopted
  // player.
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  struct Case {
    const char* name;
    std::string steam_id;
    bool watch;
    std::string notes;
    // The events of the join in order: the watch event follows the join event, and empty notes
    // leave out the brackets.
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"Eve",
       kEve,
       true,
       "griefer",
       {std::string("join: Eve joined [") + kEve + "]",
        "watch: Watched player Eve joined (griefer)"}},
      {"Dan",
       kDan,
       true,
       "",
       {std::string("join: Dan joined [") + kDan + "]", "watch: Watched player Dan joined"}},
      {"Cara", kCara, false, "builds bases", {std::string("join: Cara joined [") + kCara + "]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cara has notes but is not watched, which shows that notes alone raise no watch event. They
    // still appear in her player view.
    if (c.watch || !c.notes.empty())
      EXPECT_TRUE(r_.env->players().Annotate(c.steam_id, c.notes, c.watch).ok());
    const size_t before = r_.Events().size();
    r_.ark->AddPlayer(c.name, c.steam_id);
    // The time at which the coming step will poll. A player counts as joined when a poll first
    // lists them, not when they came to the server.
    const WallTime at = r_.clock.Now() + testing::kRigPoll;
    ASSERT_NO_FATAL_FAILURE(r_.Step());
    std::vector<Event> events = r_.Events();
    EXPECT_THAT(briefs(events, before), ::testing::ElementsAreArray(c.events));
    for (size_t i = before; i < events.size(); ++i) EXPECT_EQ(events[i].server, kRigServerId);
    EXPECT_EQ(Record(c.steam_id).joins, 1);
    const State st = r_.State();
    ASSERT_FALSE(st.players.empty());
    // The newcomer is taken from the end of the list, as the simulated server lists players in the
    // order they were added.
    const PlayerView& p = st.players.back();
    EXPECT_EQ(p.player.name, c.name);
    EXPECT_EQ(p.joined_at, at);
    EXPECT_EQ(p.watch, c.watch);
    EXPECT_EQ(p.notes, c.notes);
    EXPECT_FALSE(p.banned);
  }
}

// The start of the whisper command the simulated server receives for
// `steam_id`.
std::string whisperTo(const std::string& steam_id) { return "ServerChatTo \"" + steam_id + "\""; }

TEST_F(InstanceTest, DefaultWelcomeIsWhisperedFifteenSecondsAfterTheJoin) {
  r_.env->Configure([](config::Config& c) { c.welcome.enabled = true; });
  r_.ark->AddPlayer("Alice", kAlice);
  r_.ark->AddPlayer("Bob", kBob);
  r_.ark->AddPlayer("Cara", kCara);
  r_.ark->AddPlayer("Dan", kDan);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  // Four adopted players and this one make the "5 online" of the message. Being new after the
  // first poll is what earns the welcome.
  r_.ark->AddPlayer("Name", kEve);
  ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 2));  // The loop and the welcome task.

  // 14 seconds on, with a poll between: not yet.
  ASSERT_NO_FATAL_FAILURE(r_.Step(14s, 2));
  EXPECT_THAT(r_.Commands("ServerChatTo"), IsEmpty());

  // This second makes fifteen since the join. One waiter is expected from now on, because the
  // welcome task ends after its whisper and leaves the loop alone on the clock.
  ASSERT_NO_FATAL_FAILURE(r_.Step(1s, 1));
  EXPECT_EQ(r_.AwaitCommand("ServerChatTo"),
            whisperTo(kEve) + " Welcome to Island One, Name! 5 online.");
  // Nobody present at the first poll is welcomed, and the newcomer only once.
  ASSERT_NO_FATAL_FAILURE(r_.Step(30s, 1));
  EXPECT_EQ(r_.Commands("ServerChatTo").size(), 1u);
}

TEST_F(InstanceTest, CustomWelcomeTemplateIsFilledIn) {
  r_.env->Configure([](config::Config& c) {
    c.welcome.enabled = true;
    c.welcome.message = "Hi {name} on {server} ({players}) {unknown} {name";
  });
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  // A player name that looks like a placeholder must come out as it is. Filling the template again
  // after putting the name in would turn it into the server's name.
  r_.ark->AddPlayer("{server}", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 2));
  // The delay is longer than a poll period, so a poll also falls due in this step, and the welcome
  // comes out with the loop as the one waiter left.
  ASSERT_NO_FATAL_FAILURE(r_.Step(kWelcomeDelay, 1));
  EXPECT_EQ(r_.AwaitCommand("ServerChatTo"),
            whisperTo(kAlice) + " Hi {server} on Island One (1) {unknown} {name");
}

TEST_F(InstanceTest, NoWhisperWhenTheWelcomeIsOffOrCannotBeMade) {
  struct Case {
    const char* name;
    bool enabled;
    std::string message;
  };
  const Case cases[] = {
      {"disabled", false, "Welcome!"},
      {"nothing left after cleaning", true, " \t\r\n "},
  };
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  const char* ids[] = {kAlice, kBob};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r_.env->Configure([&](config::Config& cfg) {
      cfg.welcome.enabled = c.enabled;
      cfg.welcome.message = c.message;
    });
    // The ID differs for each case, because a player still on the list from the case before would
    // not join again.
    const std::string id = ids[i++];
    r_.ark->AddPlayer(c.name, id);
    ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 1));  // No welcome task waits.
    // The join itself is reported as usual; just the whisper is left out.
    EXPECT_EQ(brief(r_.Events().back()), std::string("join: ") + c.name + " joined [" + id + "]");
    ASSERT_NO_FATAL_FAILURE(r_.Step(30s, 1));
    EXPECT_THAT(r_.Commands("ServerChatTo"), IsEmpty());
  }
}

TEST_F(InstanceTest, StoppingBeforeTheWelcomeIsDueSendsNothing) {
  r_.env->Configure([](config::Config& c) { c.welcome.enabled = true; });
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 2));
  // Ten of the fifteen seconds have passed, and two waiters show that the welcome task is still
  // asleep when Stop is called.
  ASSERT_NO_FATAL_FAILURE(r_.Step(10s, 2));
  r_.inst->Stop();
  // No waiter may be left on the clock: Stop has to end the sleeping welcome task as well as the
  // loop.
  EXPECT_TRUE(r_.clock.Settle(0));
  // Goes far past the time when the welcome was due, so a task that had outlived Stop would wake
  // and send it.
  r_.clock.Advance(1h);
  EXPECT_THAT(r_.Commands("ServerChatTo"), IsEmpty());
  EXPECT_EQ(brief(r_.Events().back()), std::string("join: Alice joined [") + kAlice + "]");
}

TEST_F(InstanceTest, StoppingTheParentEndsTheLoopAndItsTasks) {
  r_.env->Configure([](config::Config& c) { c.welcome.enabled = true; });
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Step(testing::kRigPoll, 2));
  // Ends the instance through the token it was started with, without a call to its own Stop.
  r_.parent.request_stop();
  ASSERT_TRUE(r_.clock.Settle(0));
  // Counted after the loop has left the clock, so no poll can slip in between and change the
  // number.
  const size_t polls = r_.Commands("ListPlayers").size();
  r_.clock.Advance(1h);
  // Stop is also called on a loop that has already ended, and has to return all the same.
  r_.inst->Stop();
  EXPECT_EQ(r_.Commands("ListPlayers").size(), polls);
  EXPECT_THAT(r_.Commands("ServerChatTo"), IsEmpty());
}

TEST_F(InstanceTest, StopWaitsForAPollInProgressAndClosesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  // The loop keeps one connection open between polls, so there is something for Stop to close.
  EXPECT_EQ(r_.ark->Counts().open_connections, 1u);
  r_.inst->Rcon().SetTimeout(500ms);  // Keeps the hung exchange short.
  r_.ark->HangCommands(true);
  const size_t polls = r_.Commands("ListPlayers").size();
  // The clock is advanced directly, without waiting for the loop to settle, since the poll that
  // this starts will hang.
  r_.clock.Advance(testing::kRigPoll);
  // Waits until the server has received the command. Otherwise Stop could come before the poll
  // began, and the test would pass without testing anything.
  ASSERT_TRUE(r_.ark->WaitForCommands(polls + 1, testing::kSettleTimeout));
  r_.inst->Stop();  // Returns once the hung exchange has timed out.
  // The hung poll was carried to its end and recorded as a failure before Stop returned.
  EXPECT_NE(r_.State().last_error, "");
  // The server notices the closed connection on its own time, so the count is awaited.
  EXPECT_TRUE(testing::Eventually([&] { return r_.ark->Counts().open_connections == 0; },
                                  testing::kSettleTimeout));
  EXPECT_EQ(r_.ark->Counts().open_connections, 0u);
}

TEST_F(InstanceTest, BannedPlayersAreRemovedInsteadOfJoining) {
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  struct Case {
    const char* name;
    std::string steam_id;
    std::string reason;
    std::vector<std::string> servers;
    // Time left when the poll runs; no value means that the ban has no end.
    std::optional<std::chrono::seconds> expires_in;
    std::string event;  // The one event of the join.
  };
  const Case cases[] = {
      {"Alice",
       kAlice,
       "cheating",
       {},
       std::nullopt,
       "kick: Removed banned player Alice (cheating) by tidewatch"},
      {"Bob", kBob, "", {}, std::nullopt, "kick: Removed banned player Bob (banned) by tidewatch"},
      {"Cara",
       kCara,
       "spam",
       {"other", "island"},
       1h,
       "kick: Removed banned player Cara (spam) by tidewatch"},
      {"Dan",
       kDan,
       "elsewhere",
       {"other"},
       std::nullopt,
       std::string("join: Dan joined [") + kDan + "]"},
      {"Eve", kEve, "over", {}, 0s, std::string("join: Eve joined [") + kEve + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ban b = MakeBan(c.steam_id, c.reason);
    b.servers = c.servers;
    // Counted from the coming poll, ten seconds ahead. With 0s the ban ends at the very moment of
    // the poll and no longer applies, so Eve joins; with 1h it still holds for Cara.
    if (c.expires_in) b.expires = r_.clock.Now() + testing::kRigPoll + *c.expires_in;
    EXPECT_TRUE(r_.env->bans().Add(b).ok());
    const size_t before = r_.Events().size();
    r_.ark->AddPlayer(c.name, c.steam_id);
    ASSERT_NO_FATAL_FAILURE(r_.Step());
    // Exactly one event: a banned player gives a kick in place of the join. A ban that names just
    // other servers is ignored, and an empty reason reads "banned".
    EXPECT_THAT(briefs(r_.Events(), before), ElementsAre(c.event));
    // The join is counted either way.
    EXPECT_EQ(Record(c.steam_id).joins, 1);
    const bool banned = c.event.starts_with("kick");
    EXPECT_EQ(r_.State().players.back().banned, banned);
    EXPECT_EQ(r_.Commands("BanPlayer " + c.steam_id).size(), banned ? 1u : 0u);
    // The game's ban command removes the player.
    EXPECT_EQ(r_.ark->RemovePlayer(c.steam_id), !banned);
    // Lets the loop see that the player is gone. The leave event then falls before the next case's
    // count and does not mix with its events.
    ASSERT_NO_FATAL_FAILURE(r_.Step());
  }
}

TEST_F(InstanceTest, ABannedPlayerPresentAtStartIsRemovedAtTheFirstPoll) {
  EXPECT_TRUE(r_.env->bans().Add(MakeBan(kAlice, "griefing")).ok());
  r_.ark->AddPlayer("Alice", kAlice);
  r_.ark->AddPlayer("Bob", kBob);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  EXPECT_THAT(briefs(r_.Events()),
              ElementsAre("kick: Removed banned player Alice (griefing) by tidewatch"));
  EXPECT_EQ(r_.Events()[0].server, kRigServerId);
  // The kick event names the player in its message and leaves the Steam ID field empty, which is
  // why its brief form has no brackets.
  EXPECT_EQ(r_.Events()[0].steam_id, "");
  EXPECT_THAT(r_.ark->Bans(), ElementsAre(kAlice));
  State st = r_.State();
  // The state holds the list as it was read, before the ban command went out, so Alice is still on
  // it and marked as banned.
  ASSERT_THAT(names(st), ElementsAre("Alice", "Bob"));
  EXPECT_TRUE(st.players[0].banned);
  EXPECT_FALSE(st.players[1].banned);
  EXPECT_EQ(Record(kAlice).joins, 0);
}

TEST_F(InstanceTest, ABanIsEnforcedAtEveryPollWhileTheServerListsThePlayer) {
  // The server answers the ban command but keeps listing the player.
  r_.ark->ScriptCommand(std::string("BanPlayer ") + kAlice,
                        Reply().Echo(fakeark::kTypeResponse, "Banned"));
  EXPECT_TRUE(r_.env->bans().Add(MakeBan(kAlice, "cheating")).ok());
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  const std::string kick = "kick: Removed banned player Alice (cheating) by tidewatch";
  // Three polls, the launch and two steps, each send the command and report it. Earlier success is
  // not remembered, as the list is what counts.
  EXPECT_THAT(briefs(r_.Events()), ElementsAre(kick, kick, kick));
  EXPECT_EQ(r_.Commands("BanPlayer").size(), 3u);
}

TEST_F(InstanceTest, ARefusedBanCommandIsSentAgainAtTheNextPoll) {
  r_.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->ScriptCommand(std::string("BanPlayer ") + kAlice, Reply().Close());
  EXPECT_TRUE(r_.env->bans().Add(MakeBan(kAlice, "cheating")).ok());
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  // The number of tries within one poll is left open, because a dropped connection may be tried
  // again. The test compares with this count instead of a fixed one.
  const size_t tries = r_.Commands("BanPlayer").size();
  EXPECT_GE(tries, 1u);
  // A removal is reported once the command has been answered. Until then the ban shows in the
  // player view alone.
  EXPECT_THAT(r_.Events(), IsEmpty());
  EXPECT_THAT(r_.ark->Bans(), IsEmpty());
  EXPECT_TRUE(r_.State().players[0].banned);

  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_GT(r_.Commands("BanPlayer").size(), tries);
  EXPECT_THAT(r_.Events(), IsEmpty());

  r_.ark->ClearScripts();
  // With the script gone the command gets through, and the one kick event comes now, without any
  // for the failed tries.
  ASSERT_NO_FATAL_FAILURE(r_.Step());
  EXPECT_THAT(briefs(r_.Events()),
              ElementsAre("kick: Removed banned player Alice (cheating) by tidewatch"));
  EXPECT_THAT(r_.ark->Bans(), ElementsAre(kAlice));
}

// The template is read once from left to right, and what is put in is not read again. In
// "{{name}}" the first brace matches nothing and is kept, "{name}" becomes "Ann" and the last
// brace is kept, giving "{Ann}". Placeholders are case-sensitive, and unknown or unclosed ones
// stay as written.
TEST(FillWelcomeTest, OnePassOverTheTemplate) {
  struct Case {
    std::string tmpl;
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"Welcome to {server}, {name}! {players} online.", "Name",
       "Welcome to Island One, Name! 5 online."},
      {"Hello there", "Name", "Hello there"},
      {"{other} {NAME} {name", "Name", "{other} {NAME} {name"},
      {"{name}{name}{players}{server}", "Ann", "AnnAnn5Island One"},
      {"{{name}}", "Ann", "{Ann}"},
      {"Hi {name}", "{server}", "Hi {server}"},
      {"Hi {name}", "{players}", "Hi {players}"},
      {"", "Ann", ""},
      {"{", "Ann", "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl + " / " + c.name);
    EXPECT_EQ(FillWelcome(c.tmpl, c.name, "Island One", 5), c.want);
  }
}

// The loop on the real clock with a one-second period: a join, a leave,
// going offline and coming back, each within a generous bound.
TEST(InstanceRealTimeTest, PollsEverySecondOnTheRealClock) {
  testing::ManagerEnv env(Clock::Real());
  env.Configure([](config::Config& c) {
    c.poll_seconds = 1;
    c.chat_seconds = 1;
  });
  auto ark = fakeark::Server::Start(Rig::ArkOptions());
  ASSERT_TRUE(ark.ok()) << ark.error().message();
  fakeark::Server& server = **ark;
  server.AddPlayer("Alice", kAlice);
  // Subscribed before the instance starts, so that no event can be missed.
  std::shared_ptr<Subscription> sub = env.hub().Subscribe();

  config::Server settings;
  settings.id = kRigServerId;
  settings.name = testing::kRigServerName;
  settings.host = "127.0.0.1";
  settings.rcon_port = server.RconPort();
  settings.password = testing::RigPassword();
  // Declared after the environment whose services it uses, and so destroyed before it.
  Instance inst(env.services(), env.peers(), settings);
  std::stop_source parent;
  inst.Start(parent.get_token());

  // Waits for the next event up to a limit. When none comes it returns a text that matches no
  // expectation, so the failure shows what was missing instead of hanging the test.
  auto next = [&]() -> std::string {
    std::optional<Event> e =
        sub->WaitPop(std::stop_token(), std::chrono::steady_clock::now() + testing::kSettleTimeout);
    return e ? brief(*e) : "(no event)";
  };
  // Bob comes after the first poll has adopted Alice.
  EXPECT_TRUE(testing::Eventually([&] { return !inst.CurrentView().state.players.empty(); },
                                  testing::kSettleTimeout));
  ASSERT_THAT(names(inst.CurrentView().state), ElementsAre("Alice"));
  server.AddPlayer("Bob", kBob);
  EXPECT_EQ(next(), std::string("join: Bob joined [") + kBob + "]");
  server.RemovePlayer(kBob);
  // The length of the visit depends on real time, so just the start of the message is compared.
  EXPECT_THAT(next(), ::testing::StartsWith("leave: Bob left after "));
  server.Stop();
  EXPECT_EQ(next(), "offline: Server went offline: " + refused(server));
  ASSERT_TRUE(server.Start().ok());
  EXPECT_EQ(next(), "online: Server is online");
  // Alice was adopted silently at the start but joins now, since the outage ended her first visit.
  EXPECT_EQ(next(), std::string("join: Alice joined [") + kAlice + "]");
  inst.Stop();
  // Checked after Stop, when the loop can publish nothing more: every event has been taken by the
  // calls above, and there were no others.
  EXPECT_EQ(sub->Size(), 0u);
  // On the loopback a round trip can take less than a millisecond, so zero is a valid result here.
  EXPECT_GT(inst.CurrentView().state.rtt_ms, -1);
}

}  // namespace
}  // namespace tw::manager
