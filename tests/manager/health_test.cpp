// A server's health from its two answers: the pure table and its events,
// then the watch loop against the simulated server with its query port on
// and off, RCON refusing while the query answers, and both going quiet.

#include "manager/health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "fakeark/fakeark.h"
#include "manager/event.h"
#include "manager/instance.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

using testing::Rig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(HealthOfTest, BothAnswersTogether) {
  struct Case {
    bool online;
    bool has_query;
    bool query_answered;
    std::string_view health;
  };
  const Case cases[] = {
      {true, true, true, kHealthOk},
      {true, false, false, kHealthOk},
      {true, true, false, kHealthQueryDown},
      {false, true, true, kHealthRconDown},
      {false, true, false, kHealthDown},
      {false, false, false, kHealthDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.online << c.has_query << c.query_answered);
    EXPECT_EQ(HealthOf(c.online, c.has_query, c.query_answered), c.health);
  }
}

TEST(HealthMessagesTest, EnteringAndLeavingTheSplitStates) {
  struct Case {
    std::string_view before;
    std::string_view after;
    std::vector<std::string_view> messages;
  };
  const Case cases[] = {
      {kHealthOk, kHealthOk, {}},
      {kHealthRconDown, kHealthRconDown, {}},
      {kHealthOk, kHealthRconDown, {kRconDownMessage}},
      {kHealthDown, kHealthRconDown, {kRconDownMessage}},
      {kHealthRconDown, kHealthOk, {kRconBackMessage}},
      // Both sources gone: the offline event says so, not a health event.
      {kHealthRconDown, kHealthDown, {}},
      {kHealthOk, kHealthQueryDown, {kQueryDownMessage}},
      {kHealthQueryDown, kHealthOk, {kQueryBackMessage}},
      {kHealthQueryDown, kHealthDown, {}},
      {kHealthOk, kHealthDown, {}},
      {kHealthDown, kHealthOk, {}},
      // The two sources trade places: one answers again, the other stops.
      {kHealthRconDown, kHealthQueryDown, {kRconBackMessage, kQueryDownMessage}},
      {kHealthQueryDown, kHealthRconDown, {kQueryBackMessage, kRconDownMessage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " to " + std::string(c.after));
    EXPECT_EQ(HealthMessages(c.before, c.after), c.messages);
  }
}

// "type: message" of the health events and only the type of the online and
// offline events (whose messages other tests check), oldest first.
std::vector<std::string> healthBriefs(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.type == kEventHealth) out.push_back(e.type + ": " + e.message);
    if (e.type == kEventOnline || e.type == kEventOffline) out.push_back(e.type);
  }
  return out;
}

// A watched server whose simulated game answers the query (or has no query
// port at all).
void launch(Rig& r, bool query, bool deaf_console = false) {
  fakeark::Options o = Rig::ArkOptions();
  if (query) o.query_port = 0;
  ASSERT_NO_FATAL_FAILURE(r.Init(o));
  r.ark->RefuseAllPasswords(deaf_console);
  ASSERT_NO_FATAL_FAILURE(r.Launch());
}

TEST(HealthTest, EachRowOfTheTableEnteredOnceAndLeftOnce) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(launch(r, true));
  EXPECT_EQ(r.State().health, kHealthOk);
  EXPECT_THAT(r.Events(), IsEmpty());

  // RCON answers, the query does not (three polls in a row).
  r.ark->ScriptQuery({std::string("garbage"), std::string("garbage"), std::string("garbage")});
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(r.Step());
    EXPECT_EQ(r.State().health, kHealthQueryDown);
    EXPECT_TRUE(r.State().online);
  }
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, kHealthOk);

  // The query answers, RCON does not: a refused password takes the server
  // offline at once, but the game runs.
  r.ark->RefuseAllPasswords(true);
  ASSERT_TRUE(r.inst->Rcon().Close().ok());
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(r.Step());
    EXPECT_EQ(r.State().health, kHealthRconDown);
    EXPECT_FALSE(r.State().online);
  }
  r.ark->RefuseAllPasswords(false);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, kHealthOk);
  EXPECT_TRUE(r.State().online);

  // Neither answers: one failed poll changes nothing yet, the second takes
  // the server offline and down.
  r.ark->Stop();
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, kHealthOk);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, kHealthDown);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  ASSERT_TRUE(r.ark->Start().ok());
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, kHealthOk);

  EXPECT_THAT(healthBriefs(r.Events()),
              ElementsAre("health: The query port is not answering, but RCON answers",
                          "health: The query port answers again", "offline",
                          "health: RCON is not answering, but the game still answers the query",
                          "online", "health: RCON answers again", "offline", "online"));
}

TEST(HealthTest, WithoutAQueryPortOnlyRconCounts) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(launch(r, false));
  EXPECT_EQ(r.State().health, kHealthOk);
  r.ark->RefuseAllPasswords(true);
  ASSERT_TRUE(r.inst->Rcon().Close().ok());
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, kHealthDown);
  r.ark->RefuseAllPasswords(false);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, kHealthOk);
  EXPECT_THAT(healthBriefs(r.Events()), ElementsAre("offline", "online"));
  EXPECT_THAT(r.ark->QueryRequests(), IsEmpty());
}

TEST(HealthTest, AConsoleDeafFromTheFirstPollIsReportedAtOnce) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(launch(r, true, true));
  EXPECT_FALSE(r.State().online);
  EXPECT_EQ(r.State().health, kHealthRconDown);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  // No offline event for a server never seen online, but the split is news.
  EXPECT_THAT(healthBriefs(r.Events()),
              ElementsAre("health: RCON is not answering, but the game still answers the query"));
  // The view carries the key as the API writes it.
  EXPECT_THAT(json::Marshal(r.inst->CurrentView()),
              ::testing::HasSubstr(R"("health":"rcon_down")"));
}

}  // namespace
}  // namespace tw::manager
