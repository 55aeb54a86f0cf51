// docs/configuration.md against the configuration record: every key the
// record's field tables write has a row in the manual, so that a new key
// cannot go undocumented.

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/json_record.h"
#include "config/config.h"

namespace tw::config {
namespace {

// A configuration with one entry in every list and every field set, so that
// no key is left out of its encoding as empty.
Config everyField() {
  Config c;
  Defaults(c);
  c.trust_proxy = true;
  c.cookie_secure = true;
  c.servers = {Server{.id = "a",
                      .name = "A",
                      .host = "h",
                      .rcon_port = 1,
                      .password = "p",
                      .query_port = 2,
                      .start_command = "s",
                      .auto_start = true,
                      .auto_start_sec = 3}};
  c.users = {User{.name = "u", .role = kAdmin, .hash = "h"}};
  c.tokens = {Token{.name = "t", .role = kViewer, .hash = "h"}};
  c.jobs = {Job{.id = "j",
                .name = "J",
                .enabled = true,
                .servers = {"a"},
                .action = "save",
                .every = "1h",
                .at = {"04:30"},
                .days = {"mon"},
                .message = "m",
                .command = "c",
                .countdown = "5m",
                .reason = "r",
                .when_empty = true,
                .latest_minutes = 30}};
  c.macros = {Macro{.name = "m", .commands = {"c"}, .role = kAdmin}};
  c.notify = {Notify{
      .name = "n", .kind = "json", .url = "https://x", .events = {"join"}, .servers = {"a"}}};
  c.welcome.enabled = true;
  c.chat_filter.enabled = true;
  c.chat_filter.words = {"w"};
  c.chat_relay = {ChatRelay{.name = "g", .servers = {"a"}, .format = "f"}};
  c.ban_list_key = "k";
  return c;
}

// The key paths of a JSON value: "listen", "servers[].id", "welcome.enabled".
void collectKeys(const boost::json::value& v, const std::string& prefix,
                 std::set<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [key, member] : v.as_object()) {
      const std::string path = prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
      out.insert(path);
      collectKeys(member, path, out);
    }
  } else if (v.is_array() && !v.as_array().empty()) {
    collectKeys(v.as_array().front(), prefix + "[]", out);
  }
}

// The keys of the manual's tables: the first cell of each row, in backquotes.
std::set<std::string> documentedKeys() {
  std::ifstream in(TW_SOURCE_DIR "/docs/configuration.md");
  EXPECT_TRUE(in.good()) << "docs/configuration.md is missing";
  std::set<std::string> keys;
  const RE2 row(R"(^\| `([a-z_.\[\]]+)` \|)");
  for (std::string line; std::getline(in, line);) {
    std::string key;
    if (RE2::PartialMatch(line, row, &key)) keys.insert(key);
  }
  return keys;
}

TEST(ConfigurationDocTest, EveryKeyOfTheRecordHasARow) {
  auto parsed = json::Parse(json::Marshal(everyField()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  std::set<std::string> in_code;
  collectKeys(*parsed, "", in_code);
  ASSERT_GT(in_code.size(), 50u);  // The walk reached into every record.
  const std::set<std::string> in_doc = documentedKeys();
  for (const std::string& key : in_code) {
    EXPECT_TRUE(in_doc.contains(key)) << key << " is not in docs/configuration.md";
  }
}

}  // namespace
}  // namespace tw::config
