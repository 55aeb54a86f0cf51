/*
 * Pins the JSON form of an event and the set of event types that are notified by default. Events
 * are marshalled and compared as exact text, then read back and compared as values, so key order,
 * omitted keys and escaping are all fixed.
 */
#include "manager/event.h"

#include <string>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/time_text.h"

namespace tw::manager {
namespace {

// 1740848645 leaves 5 when divided by 60, so with the added 500 ms the seconds are written as
// 05.5.
const WallTime kAt = WallTime(std::chrono::seconds(1'740'848'645)) + std::chrono::milliseconds(500);

TEST(EventTest, JsonKeysInOrderWithEmptiesLeftOut) {
  const std::string t = FormatRFC3339(kAt);
  struct Case {
    const char* name;
    Event event;
    std::string json;
  };
  const Case cases[] = {
      {"every field",
       {7, kAt, "a", kEventChat, "bob", "hi <there> & you", "Bobby", "76561198000000001"},
       R"({"id":7,"time":")" + t +
           R"(","server":"a","type":"chat","actor":"bob","message":"hi \u003cthere\u003e )"
           R"(\u0026 you","detail":"Bobby","steam_id":"76561198000000001"})"},
      {"no server, actor, detail or steam id",
       {1, kAt, "", kEventOnline, "", "", "", ""},
       R"({"id":1,"time":")" + t + R"(","type":"online","message":""})"},
      {"steam id alone",
       {2, kAt, "", kEventBan, "", "m", "", "76561198000000002"},
       R"({"id":2,"time":")" + t +
           R"(","type":"ban","message":"m","steam_id":"76561198000000002"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::Marshal(c.event), c.json);
    Event back;
    ASSERT_TRUE(json::Unmarshal(c.json, back).ok());
    EXPECT_EQ(back, c.event);
  }
}

TEST(EventTest, TimeHasFractionWithoutTrailingZeros) {
  Event e{1, kAt, "", kEventStart, "", "m", "", ""};
  const std::string text = json::Marshal(e);
  EXPECT_NE(text.find(":05.5"), std::string::npos) << text;
}

TEST(EventTest, DefaultSetIsTheTwelveNotifiedTypes) {
  const auto& set = DefaultEvents();
  EXPECT_EQ(set, (std::set<std::string, std::less<>>{"join", "leave", "online", "offline",
                                                     "restart", "start", "ban", "unban", "kick",
                                                     "filter", "watch", "error"}));
  for (const char* quiet :
       {kEventChat, kEventAudit, kEventSchedule, kEventHealth, kEventAdminCommand, kEventTribe}) {
    SCOPED_TRACE(quiet);
    EXPECT_FALSE(set.contains(std::string_view(quiet)));
  }
  // Each call must return the same set object, so callers may hold the reference.
  EXPECT_EQ(&DefaultEvents(), &set);
}

}  // namespace
}  // namespace tw::manager
