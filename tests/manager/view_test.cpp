// The JSON forms of a server's view as the API writes them: key order,
// left-out empties, the player's and the state's fields at the level of the
// record that holds them, and reading them back.

#include "manager/view.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_record.h"
#include "base/time_text.h"
#include "manager/restart_plan.h"

namespace tw::manager {
namespace {

// The 250 milliseconds matter: if the fraction were lost in writing or reading, the View read back
// below would not equal the one written.
const WallTime kAt = WallTime(std::chrono::seconds(1'740'848'645)) + std::chrono::milliseconds(250);

TEST(ViewTest, RestartPlanAndPlayerViewKeys) {
  // The expected times come from the same formatter, so these tests fix where a time stands in the
  // JSON and not how it is spelled. The quotes around it belong to the raw strings on either side.
  const std::string t = FormatRFC3339(kAt);
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"restart with a reason",
       json::Marshal(RestartPlan{.at = kAt, .by = "ann", .reason = "patch <1>", .stop = false}),
       R"({"at":")" + t + R"(","by":"ann","reason":"patch \u003c1\u003e","stop":false})"},
      {"shutdown without a reason",
       json::Marshal(RestartPlan{.at = kAt, .by = "job: nightly", .reason = "", .stop = true}),
       R"({"at":")" + t + R"(","by":"job: nightly","stop":true})"},
      {"plain player",
       json::Marshal(PlayerView{.player = {.name = "Alice", .steam_id = "76561198000000001"},
                                .joined_at = kAt}),
       R"({"name":"Alice","steam_id":"76561198000000001","joined_at":")" + t + R"("})"},
      {"watched, noted, banned player",
       json::Marshal(PlayerView{.player = {.name = "Bob", .steam_id = "76561198000000002"},
                                .joined_at = kAt,
                                .watch = true,
                                .notes = "griefer",
                                .banned = true}),
       R"({"name":"Bob","steam_id":"76561198000000002","joined_at":")" + t +
           R"(","watch":true,"notes":"griefer","banned":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ViewTest, StateFieldsFollowTheSettingsAtTheSameLevel) {
  const std::string t = FormatRFC3339(kAt);
  // Some fields are empty on purpose: offline_since, last_error, the info's version and the
  // restart's reason must leave no key in the text below. auto_start is false and must still be
  // written.
  View full{.id = "island",
            .name = "Island One",
            .host = "10.0.0.5",
            .rcon_port = 27020,
            .query_port = 27015,
            .can_start = true,
            .auto_start = false,
            .state = {
                .online = true,
                .since = kAt,
                .offline_since = std::nullopt,
                .last_seen = kAt,
                .last_error = "",
                .rtt_ms = 12,
                .players = {{.player = {.name = "Alice", .steam_id = "76561198000000001"},
                             .joined_at = kAt}},
                .info = ark::Info{.name = "Island",
                                  .map = "TheIsland",
                                  .game = "ARK",
                                  .version = "",
                                  .players = 1,
                                  .max_players = 70,
                                  .ping_ms = 3},
                .held = true,
                .restart = RestartPlan{.at = kAt, .by = "ann", .reason = "", .stop = false},
                .peak = 9,
                .health = Health::kOk,
            }};
  // The comparison is of whole strings, so key order counts. The state has no key of its own:
  // "online" follows directly after "auto_start". Its `info` and `restart` do stay nested objects.
  const std::string want =
      R"({"id":"island","name":"Island One","host":"10.0.0.5","rcon_port":27020,)"
      R"("query_port":27015,"can_start":true,"auto_start":false,"online":true,"since":")" +
      t + R"(","last_seen":")" + t +
      R"(","rtt_ms":12,"players":[{"name":"Alice","steam_id":"76561198000000001","joined_at":")" +
      t +
      R"("}],"info":{"name":"Island","map":"TheIsland","game":"ARK","players":1,"max_players":70,)"
      R"("ping_ms":3},"held":true,"restart":{"at":")" +
      t + R"(","by":"ann","stop":false},"peak":9,"health":"ok"})";
  EXPECT_EQ(json::Marshal(full), want);

  // Reads the expected text, not Marshal's result, so reading is tested on its own even when the
  // comparison above fails. Equality also needs the left-out keys to come back as their empty
  // values, such as "" for last_error and no value for offline_since.
  View back;
  ASSERT_TRUE(json::Unmarshal(want, back).ok());
  EXPECT_EQ(back, full);

  // An offline server with nothing known: only the required keys, players [].
  View empty{.id = "a", .name = "a", .host = "h", .rcon_port = 1, .query_port = 0};
  // These two are the only state fields set here, so the rest of the text shows the defaults, down
  // to a health of "down". Zero numbers such as query_port, rtt_ms and peak are written, whereas
  // the unset since, last_seen, info and restart are left out.
  empty.state.offline_since = kAt;
  empty.state.last_error = "EOF";
  EXPECT_EQ(json::Marshal(empty),
            R"({"id":"a","name":"a","host":"h","rcon_port":1,"query_port":0,"can_start":false,)"
            R"("auto_start":false,"online":false,"offline_since":")" +
                t +
                R"(","last_error":"EOF","rtt_ms":0,"players":[],"held":false,"peak":0,)"
                R"("health":"down"})");
}

}  // namespace
}  // namespace tw::manager
