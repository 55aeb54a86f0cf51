// A server's health from its two answers: the pure table and its events,
// then the watch loop against the simulated server with its query port on
// and off, RCON refusing while the query answers, and both going quiet.

#include "manager/health.h"
#include "manager/view.h"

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

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Rig;

TEST(HealthOfTest, BothAnswersTogether) {
  struct Case {
    bool online;
    bool has_query;
    bool query_answered;
    Health health;
  };
  const Case cases[] = {
      {true, true, true, Health::kOk},         {true, false, false, Health::kOk},
      {true, true, false, Health::kQueryDown}, {false, true, true, Health::kRconDown},
      {false, true, false, Health::kDown},     {false, false, false, Health::kDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.online << c.has_query << c.query_answered);
    EXPECT_EQ(HealthOf(c.online, c.has_query, c.query_answered), c.health);
  }
}

TEST(HealthByLogTest, TheLogStandsInForTheQuery) {
  EXPECT_EQ(HealthByLog(true, true), Health::kOk);
  EXPECT_EQ(HealthByLog(true, false), Health::kOk);
  EXPECT_EQ(HealthByLog(false, true), Health::kRconDown);
  EXPECT_EQ(HealthByLog(false, false), Health::kDown);
  EXPECT_EQ(HealthMessages(Health::kDown, Health::kRconDown, kRconDownByLogMessage),
            std::vector<std::string_view>{kRconDownByLogMessage});
  EXPECT_EQ(HealthMessages(Health::kRconDown, Health::kOk, kRconDownByLogMessage),
            std::vector<std::string_view>{kRconBackMessage});
}

// The view writes each health as its text and reads it back; anything else
// is refused.
TEST(HealthNameTest, EachHealthHasItsTextInTheView) {
  const std::pair<Health, const char*> cases[] = {{Health::kOk, "ok"},
                                                  {Health::kQueryDown, "query_down"},
                                                  {Health::kRconDown, "rcon_down"},
                                                  {Health::kDown, "down"}};
  for (const auto& [health, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(HealthName(health), text);
    EXPECT_EQ(ToJsonValue(health), boost::json::value(text));
    Health back = health == Health::kOk ? Health::kDown : Health::kOk;
    ASSERT_TRUE(FromJsonValue(boost::json::value(text), back).ok());
    EXPECT_EQ(back, health);
  }
  Health kept = Health::kRconDown;
  EXPECT_FALSE(FromJsonValue(boost::json::value("up"), kept).ok());
  EXPECT_FALSE(FromJsonValue(boost::json::value(1), kept).ok());
  EXPECT_EQ(kept, Health::kRconDown);
}

TEST(HealthMessagesTest, EnteringAndLeavingTheSplitStates) {
  struct Case {
    Health before;
    Health after;
    std::vector<std::string_view> messages;
  };
  const Case cases[] = {
      {Health::kOk, Health::kOk, {}},
      {Health::kRconDown, Health::kRconDown, {}},
      {Health::kOk, Health::kRconDown, {kRconDownMessage}},
      {Health::kDown, Health::kRconDown, {kRconDownMessage}},
      {Health::kRconDown, Health::kOk, {kRconBackMessage}},
      // Both sources gone: the offline event says so, not a health event.
      {Health::kRconDown, Health::kDown, {}},
      {Health::kOk, Health::kQueryDown, {kQueryDownMessage}},
      {Health::kQueryDown, Health::kOk, {kQueryBackMessage}},
      {Health::kQueryDown, Health::kDown, {}},
      {Health::kOk, Health::kDown, {}},
      {Health::kDown, Health::kOk, {}},
      // The two sources trade places: one answers again, the other stops.
      {Health::kRconDown, Health::kQueryDown, {kRconBackMessage, kQueryDownMessage}},
      {Health::kQueryDown, Health::kRconDown, {kQueryBackMessage, kRconDownMessage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(HealthName(c.before)) + " to " + std::string(HealthName(c.after)));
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
  EXPECT_EQ(r.State().health, Health::kOk);
  EXPECT_THAT(r.Events(), IsEmpty());

  // RCON answers, the query does not (three polls in a row).
  r.ark->ScriptQuery({std::string("garbage"), std::string("garbage"), std::string("garbage")});
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(r.Step());
    EXPECT_EQ(r.State().health, Health::kQueryDown);
    EXPECT_TRUE(r.State().online);
  }
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, Health::kOk);

  // The query answers, RCON does not: a refused password takes the server
  // offline at once, but the game runs.
  r.ark->RefuseAllPasswords(true);
  ASSERT_TRUE(r.inst->Rcon().Close().ok());
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(r.Step());
    EXPECT_EQ(r.State().health, Health::kRconDown);
    EXPECT_FALSE(r.State().online);
  }
  r.ark->RefuseAllPasswords(false);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, Health::kOk);
  EXPECT_TRUE(r.State().online);

  // Neither answers: one failed poll changes nothing yet, the second takes
  // the server offline and down.
  r.ark->Stop();
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, Health::kOk);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, Health::kDown);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  ASSERT_TRUE(r.ark->Start().ok());
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, Health::kOk);

  EXPECT_THAT(healthBriefs(r.Events()),
              ElementsAre("health: The query port is not answering, but RCON answers",
                          "health: The query port answers again", "offline",
                          "health: RCON is not answering, but the game still answers the query",
                          "online", "health: RCON answers again", "offline", "online"));
}

TEST(HealthTest, WithoutAQueryPortOnlyRconCounts) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(launch(r, false));
  EXPECT_EQ(r.State().health, Health::kOk);
  r.ark->RefuseAllPasswords(true);
  ASSERT_TRUE(r.inst->Rcon().Close().ok());
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, Health::kDown);
  r.ark->RefuseAllPasswords(false);
  ASSERT_NO_FATAL_FAILURE(r.Step());
  EXPECT_EQ(r.State().health, Health::kOk);
  EXPECT_THAT(healthBriefs(r.Events()), ElementsAre("offline", "online"));
  EXPECT_THAT(r.ark->QueryRequests(), IsEmpty());
}

TEST(HealthTest, AConsoleDeafFromTheFirstPollIsReportedAtOnce) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(launch(r, true, true));
  EXPECT_FALSE(r.State().online);
  EXPECT_EQ(r.State().health, Health::kRconDown);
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
