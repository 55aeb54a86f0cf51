#include "web/api_servers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::web {
namespace {

TEST(ActionRoleTest, ModerationActionsForModeratorsEverythingElseForAdmins) {
  struct Case {
    std::string action;
    std::string role;
  };
  const Case cases[] = {
      {"ban", "moderator"},
      {"say", "moderator"},
      {"kick", "moderator"},
      {"save", "moderator"},
      {"allow", "moderator"},
      {"unban", "moderator"},
      {"whisper", "moderator"},
      {"disallow", "moderator"},
      {"broadcast", "moderator"},
      {"exec", "admin"},
      {"restart", "admin"},
      {"stop", "admin"},
      {"cancel_restart", "admin"},
      {"start", "admin"},
      {"set_time", "admin"},
      {"motd", "admin"},
      {"destroy_wild_dinos", "admin"},
      {"fly", "admin"},
      {"", "admin"},
      // Exact and case-sensitive: neither letter case nor blanks are forgiven.
      {"Kick", "admin"},
      {"kick ", "admin"},
      {"KICK", "admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(ActionRole(c.action).name, c.role);
  }
}

TEST(MinutesTest, BothEndsOfAYearAllowed) {
  struct Case {
    double minutes;
    bool ok;
  };
  const Case cases[] = {
      {0, true},       {0.5, true},       {525600, true},          {1e-9, true},
      {-1, false},     {-0.001, false},   {525600.5, false},       {1e300, false},
      {525601, false}, {-525600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(minutesInRange(c.minutes), c.ok);
  }
}

TEST(ServerIDFromNameTest, RunsOfOtherCharactersBecomeOneDash) {
  struct Case {
    std::string name;
    std::string id;
  };
  const Case cases[] = {
      {"The Island (PvE)", "the-island-pve"},
      {"ark1", "ark1"},
      {"  Ragnarok  ", "ragnarok"},
      {"--a--b--", "a-b"},
      {"Scorched_Earth #2", "scorched-earth-2"},
      {"ÄRK Zwei", "rk-zwei"},  // Ä lower-cases to ä, which is not a-z.
      {"Ab\xC3\xA9" "cd", "ab-cd"},
      {"KELVIN \xE2\x84\xAA", "kelvin-k"},  // U+212A lower-cases to an ASCII k.
      {"()!!", ""},
      {"", ""},
      {"日本", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serverIDFromName(c.name), c.id);
  }
}

config::Server server(std::string id, std::string password = "") {
  return config::Server{.id = id, .name = "Name " + id, .host = "127.0.0.1", .rcon_port = 27020,
                        .password = std::move(password)};
}

TEST(ReplaceServerTest, EmptyPasswordKeepsTheStoredOneOtherFieldsAreReplaced) {
  config::Config cfg;
  cfg.servers = {server("a", "old-a"), server("b", "old-b")};
  cfg.servers[1].query_port = 27015;
  cfg.servers[1].start_command = "start.sh";

  config::Server edited{.id = "b", .name = "Bee", .host = "10.0.0.2", .rcon_port = 27021};
  ASSERT_TRUE(replaceServer(cfg, edited));
  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[0], server("a", "old-a"));
  config::Server want = edited;
  want.password = "old-b";  // Only the password is taken over; the rest is the body's.
  EXPECT_EQ(cfg.servers[1], want);

  edited.password = "new-b";
  ASSERT_TRUE(replaceServer(cfg, edited));
  EXPECT_EQ(cfg.servers[1].password, "new-b");
}

TEST(ReplaceServerTest, UnknownIDChangesNothing) {
  config::Config cfg;
  cfg.servers = {server("a", "pw")};
  const config::Config before = cfg;
  EXPECT_FALSE(replaceServer(cfg, server("zz")));
  EXPECT_EQ(cfg, before);
}

TEST(RemoveServerTest, JobsLosingTheirLastServerAreDisabled) {
  config::Config cfg;
  cfg.servers = {server("a"), server("b"), server("c")};
  cfg.notify = {config::Notify{.name = "n", .kind = "json", .url = "http://x", .servers = {"a"}}};
  cfg.macros = {config::Macro{.name = "m", .commands = {"SaveWorld"}}};
  cfg.jobs = {
      config::Job{.id = "only-a", .enabled = true, .servers = {"a"}},
      config::Job{.id = "a-and-b", .enabled = true, .servers = {"b", "a", "c"}},
      config::Job{.id = "every", .enabled = true, .servers = {}},
      config::Job{.id = "twice-a", .enabled = true, .servers = {"a", "a"}},
      config::Job{.id = "only-b", .enabled = true, .servers = {"b"}},
      config::Job{.id = "off-a", .enabled = false, .servers = {"a"}},
  };
  const config::Config before = cfg;

  removeServer(cfg, "a");

  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[0].id, "b");
  EXPECT_EQ(cfg.servers[1].id, "c");
  struct Want {
    std::vector<std::string> servers;
    bool enabled;
  };
  const Want want[] = {
      {{}, false}, {{"b", "c"}, true}, {{}, true}, {{}, false}, {{"b"}, true}, {{}, false},
  };
  ASSERT_EQ(cfg.jobs.size(), std::size(want));
  for (size_t i = 0; i < cfg.jobs.size(); ++i) {
    SCOPED_TRACE(cfg.jobs[i].id);
    EXPECT_EQ(cfg.jobs[i].servers, want[i].servers);
    EXPECT_EQ(cfg.jobs[i].enabled, want[i].enabled);
  }
  EXPECT_EQ(cfg.notify, before.notify);
  EXPECT_EQ(cfg.macros, before.macros);
}

TEST(RemoveServerTest, UnknownIDChangesNothing) {
  config::Config cfg;
  cfg.servers = {server("a")};
  cfg.jobs = {config::Job{.id = "j", .enabled = true, .servers = {"a"}}};
  const config::Config before = cfg;
  removeServer(cfg, "zz");
  EXPECT_EQ(cfg, before);
}

}  // namespace
}  // namespace tw::web
