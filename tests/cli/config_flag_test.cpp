/*
 * Checks how the configuration path is chosen: the -config option first, then the environment
 * variable, then tidewatch.json. ConfigEnv puts the variable in place before ConfigFlag registers
 * the option on a fresh FlagSet, and the result is read after parsing through the pointer that
 * ConfigFlag returned. The variable belongs to the whole process, so it is restored when ConfigEnv
 * leaves its scope.
 */
#include "cli/config_flag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace tw::cli {
namespace {

// Sets or removes TIDEWATCH_CONFIG for one test and puts the old value back.
class ConfigEnv {
 public:
  explicit ConfigEnv(const std::optional<std::string>& value) {
    // The old value is copied before the change, because the pointer from getenv may not survive
    // it.
    if (const char* old = std::getenv(kConfigEnv)) old_ = old;
    testing::SetEnv(kConfigEnv, value ? value->c_str() : nullptr);
  }
  ~ConfigEnv() { testing::SetEnv(kConfigEnv, old_ ? old_->c_str() : nullptr); }

 private:
  // Empty means the variable was not set, so the destructor removes it instead of leaving an empty
  // one.
  std::optional<std::string> old_;
};

TEST(ConfigFlagTest, DefaultFromTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  // An empty variable counts as unset, but a single blank is taken as a path.
  const Case cases[] = {
      {std::nullopt, "tidewatch.json"},
      {"", "tidewatch.json"},
      {"/etc/tidewatch/main.json", "/etc/tidewatch/main.json"},
      {"with space.json", "with space.json"},
      {" ", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? "[" + *c.env + "]" : "unset");
    ConfigEnv env(c.env);
    FlagSet flags("serve");
    std::string* path = ConfigFlag(flags);
    std::ostringstream err;
    EXPECT_EQ(flags.Parse(std::vector<std::string>{}, err), std::nullopt);
    EXPECT_EQ(*path, c.want);

    std::ostringstream list;
    flags.PrintDefaults(list);
    EXPECT_NE(list.str().find("-config"), std::string::npos) << list.str();
    EXPECT_NE(list.str().find("path of the configuration file"), std::string::npos) << list.str();
    EXPECT_NE(list.str().find(c.want), std::string::npos) << list.str();
  }
}

TEST(ConfigFlagTest, OptionWinsOverTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
    std::vector<std::string> rest;
  };
  // An empty -config= still wins over the variable. In the last case parsing stops at alice, so
  // the option after it is left among the words.
  const Case cases[] = {
      {{"-config", "other.json", "alice"}, "other.json", {"alice"}},
      {{"--config=other.json", "alice", "admin"}, "other.json", {"alice", "admin"}},
      {{"-config="}, "", {}},
      {{"alice", "-config", "other.json"}, "from-env.json", {"alice", "-config", "other.json"}},
  };
  ConfigEnv env(std::string("from-env.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    FlagSet flags("user");
    std::string* path = ConfigFlag(flags);
    std::ostringstream err;
    EXPECT_EQ(flags.Parse(c.args, err), std::nullopt) << err.str();
    EXPECT_EQ(*path, c.want);
    EXPECT_EQ(flags.Args(), c.rest);
  }
}

}  // namespace
}  // namespace tw::cli
