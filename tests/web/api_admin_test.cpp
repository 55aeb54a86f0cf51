#include "web/api_admin.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "config/credentials.h"

namespace tw::web {
namespace {

TEST(NewJobIDTest, EightLowerCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = newJobID();
    ASSERT_TRUE(id.ok()) << id.error().message();
    ASSERT_EQ(id->size(), 8u) << *id;
    for (char c : *id) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
    }
    seen.insert(*id);
  }
  // 64 draws from 2^32 values: a repeat would mean the bytes are not random.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(SettingsTest, KeysInOrderAndListsAlwaysArrays) {
  Settings empty;
  EXPECT_EQ(json::Marshal(empty),
            R"({"jobs":[],"macros":[],"notify":[],"welcome":{"enabled":false,"message":""},)"
            R"("chat_filter":{"enabled":false,"words":[],"action":"","strikes":0,)"
            R"("ban_minutes":0}})");
}

TEST(SettingsTest, ApplyReplacesAllFivePartsAndNothingElse) {
  config::Config cfg;
  cfg.listen = "127.0.0.1:1";
  cfg.servers = {config::Server{.id = "a", .host = "h"}};
  cfg.users = {config::User{.name = "root", .role = "admin", .hash = "x"}};
  cfg.jobs = {config::Job{.id = "old"}};
  cfg.macros = {config::Macro{.name = "old", .commands = {"SaveWorld"}}};
  cfg.notify = {config::Notify{.name = "old"}};
  cfg.welcome = {.enabled = true, .message = "hi"};
  cfg.chat_filter = {.enabled = true, .words = {"x"}};

  Settings next{.jobs = {config::Job{.id = "new"}}};
  config::Config want = cfg;
  want.jobs = next.jobs;
  want.macros.clear();
  want.notify.clear();
  want.welcome = {};
  want.chat_filter = {};
  applySettings(cfg, next);
  EXPECT_EQ(cfg, want);
  EXPECT_EQ(settingsOf(cfg), next);
}

TEST(AccountsTest, NamesAndRolesOnlyInOrder) {
  config::Config cfg;
  cfg.users = {config::User{.name = "b", .role = "viewer", .hash = "pbkdf2$1$x$y"},
               config::User{.name = "a", .role = "admin", .hash = "pbkdf2$1$x$z"}};
  cfg.tokens = {config::Token{.name = "ci", .role = "moderator", .hash = std::string(64, 'f')}};
  EXPECT_EQ(json::Marshal(usersOf(cfg)),
            R"([{"name":"b","role":"viewer"},{"name":"a","role":"admin"}])");
  EXPECT_EQ(json::Marshal(tokensOf(cfg)), R"([{"name":"ci","role":"moderator"}])");
  EXPECT_EQ(json::Marshal(tokensOf(config::Config{})), "[]");
}

config::Config withUsers(std::vector<std::pair<std::string, std::string>> users) {
  config::Config cfg;
  for (auto& [name, role] : users) {
    cfg.users.push_back(config::User{.name = name, .role = role, .hash = "old-" + name});
  }
  return cfg;
}

PasswordChange noPassword() { return preparePassword(""); }

TEST(SaveUserTest, Table) {
  const std::string long_pw = "long enough";
  const PasswordChange good = preparePassword(long_pw);
  ASSERT_TRUE(good.error.ok());
  ASSERT_TRUE(config::CheckPassword(good.hash, long_pw));
  const PasswordChange seven = preparePassword("1234567");
  EXPECT_TRUE(seven.given);
  EXPECT_TRUE(seven.too_short);
  EXPECT_TRUE(seven.hash.empty());  // Not worth hashing.

  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> users;
    std::string name;
    std::string role;
    PasswordChange password;
    std::string error;
    // Users after the change (name, role, hash), when it succeeded.
    std::vector<std::tuple<std::string, std::string, std::string>> want = {};
  };
  const Case cases[] = {
      {"only admin demoted", {{"root", "admin"}, {"v", "viewer"}}, "root", "moderator",
       noPassword(), kLastAdmin},
      {"only admin demoted, short password", {{"root", "admin"}}, "root", "viewer", seven,
       kLastAdmin},
      {"one of two admins demoted", {{"root", "admin"}, {"b", "admin"}}, "root", "moderator",
       noPassword(), "", {{"root", "moderator", "old-root"}, {"b", "admin", "old-b"}}},
      {"only admin stays admin", {{"root", "admin"}}, "root", "admin", good, "",
       {{"root", "admin", good.hash}}},
      {"existing, empty password keeps hash", {{"root", "admin"}, {"v", "viewer"}}, "v",
       "moderator", noPassword(), "", {{"root", "admin", "old-root"}, {"v", "moderator", "old-v"}}},
      {"existing, short password", {{"root", "admin"}, {"v", "viewer"}}, "v", "viewer", seven,
       kShortPassword},
      {"new user", {{"root", "admin"}}, "new", "viewer", good, "",
       {{"root", "admin", "old-root"}, {"new", "viewer", good.hash}}},
      {"new user, seven bytes", {{"root", "admin"}}, "new", "viewer", seven, kShortPassword},
      {"new user, no password", {{"root", "admin"}}, "new", "viewer", noPassword(),
       kShortPassword},
      {"names compared exactly", {{"root", "admin"}}, "Root", "viewer", good, "",
       {{"root", "admin", "old-root"}, {"Root", "viewer", good.hash}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    config::Config cfg = withUsers(c.users);
    Status st = saveUser(cfg, c.name, config::Role(c.role), c.password);
    EXPECT_EQ(st.message(), c.error);
    if (!st.ok()) continue;
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& u : cfg.users) got.emplace_back(u.name, u.role.name, u.hash);
    EXPECT_EQ(got, c.want);
  }
}

TEST(SaveUserTest, PasswordOfEightBytesCountsUTF8Bytes) {
  // Four two-byte letters are eight bytes, enough; three are six, not.
  EXPECT_FALSE(preparePassword("\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4").too_short);
  EXPECT_TRUE(preparePassword("\xC3\xA4\xC3\xA4\xC3\xA4").too_short);
  EXPECT_FALSE(preparePassword("12345678").too_short);
}

TEST(DeleteUserTest, Table) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> users;
    std::string name;
    std::string error;
    std::vector<std::string> left = {};
  };
  const Case cases[] = {
      {"the last admin", {{"root", "admin"}, {"v", "viewer"}}, "root", kLastAdmin},
      {"one of two admins", {{"root", "admin"}, {"b", "admin"}}, "root", "", {"b"}},
      {"a viewer", {{"root", "admin"}, {"v", "viewer"}}, "v", "", {"root"}},
      {"nobody of that name", {{"root", "admin"}}, "ghost", "", {"root"}},
      {"no admin to begin with", {{"v", "viewer"}}, "ghost", kLastAdmin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    config::Config cfg = withUsers(c.users);
    Status st = deleteUser(cfg, c.name);
    EXPECT_EQ(st.message(), c.error);
    if (!st.ok()) continue;
    std::vector<std::string> left;
    for (const auto& u : cfg.users) left.push_back(u.name);
    EXPECT_EQ(left, c.left);
  }
}

TEST(TokensTest, AddRefusesANameInUseAndDeleteRemovesEveryOneOfIt) {
  config::Config cfg;
  ASSERT_TRUE(addToken(cfg, "ci", "viewer", "d1").ok());
  ASSERT_TRUE(addToken(cfg, "ci ", "admin", "d2").ok());  // Not trimmed: another name.
  EXPECT_EQ(addToken(cfg, "ci", "admin", "d3").message(), R"(a token named "ci" already exists)");
  EXPECT_EQ(addToken(cfg, "say \"hi\"\n", "viewer", "d4").message(), "");
  EXPECT_EQ(addToken(cfg, "say \"hi\"\n", "viewer", "d5").message(),
            R"(a token named "say \"hi\"\n" already exists)");
  ASSERT_EQ(cfg.tokens.size(), 3u);
  EXPECT_EQ(cfg.tokens[1].hash, "d2");

  cfg.tokens.push_back(config::Token{.name = "ci", .role = "viewer", .hash = "d6"});
  deleteToken(cfg, "ci");
  ASSERT_EQ(cfg.tokens.size(), 2u);
  EXPECT_EQ(cfg.tokens[0].name, "ci ");
  deleteToken(cfg, "nobody");
  EXPECT_EQ(cfg.tokens.size(), 2u);
}

}  // namespace
}  // namespace tw::web
