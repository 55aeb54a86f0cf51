// The `user` and `token` commands of the built program, run as child
// processes against configuration files in a fresh directory per test.

#include "cli/user_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "config/credentials.h"
#include "config/holder.h"
#include "support/programs.h"
#include "support/scratch.h"
#include "support/subprocess.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;
using tw::testing::ProcessOptions;
using tw::testing::ProcessResult;
using tw::testing::ReadWhole;
using tw::testing::RunProcess;
using tw::testing::TempDir;
using tw::testing::WriteWhole;

using tw::testing::kTidewatch;
// The whole of standard error after a successful `token` run, compared with equality further down.
// The token itself goes to standard output, so the two streams can be checked apart.
const std::string kNotice =
    "this is the only time the token is shown; send it as 'Authorization: Bearer <token>'\n";

// Optional rather than plain strings, because an empty variable is a case of its own:
// Env{.password = ""} sets the variable to an empty value, while a default Env removes it from the
// child's environment.
struct Env {
  std::optional<std::string> password{};  // TIDEWATCH_PASSWORD; unset when absent
  std::optional<std::string> config{};    // TIDEWATCH_CONFIG; unset when absent
};

// GoogleTest builds a new fixture for each test, and with it a new directory. path_ names a file
// that does not exist until a command or seedUsers writes it, so `fs::exists(path_)` tells whether
// a refused command wrote anything.
class UserCommandTest : public ::testing::Test {
 protected:
  // Runs the program to its end. The three TIDEWATCH_ variables handled here are either set or
  // removed, so that values in the environment of whoever runs the tests cannot change a result.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "",
                    const Env& env = {}) {
    ProcessOptions options;
    options.input = input;
    options.unset_env = {"TIDEWATCH_RCON_PASSWORD"};
    if (env.password) {
      options.set_env.emplace_back(kPasswordEnv, *env.password);
    } else {
      options.unset_env.push_back(kPasswordEnv);
    }
    if (env.config) {
      options.set_env.emplace_back("TIDEWATCH_CONFIG", *env.config);
    } else {
      options.unset_env.push_back("TIDEWATCH_CONFIG");
    }
    ProcessResult r = RunProcess(kTidewatch, args, options);
    // An EXPECT, since the ASSERT macros need a function that returns void. A time-out marks the
    // test as failed and the result still goes back to the caller.
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  // `user -config PATH WORDS...` with the password in the environment.
  ProcessResult user(const std::vector<std::string>& words, const std::string& password) {
    std::vector<std::string> args = {"user", "-config", path_};
    args.insert(args.end(), words.begin(), words.end());
    // Standard input is empty, so a command that ignored the variable and read a line would fail
    // with "no password given" instead of passing by chance.
    return run(args, "", Env{.password = password});
  }

  ProcessResult token(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"token", "-config", path_};
    args.insert(args.end(), words.begin(), words.end());
    return run(args);
  }

  // Reads path_ back through config::Holder. A failed load marks the test as failed and gives an
  // empty Config, so check the size of a list before indexing it.
  config::Config loadConfig() {
    auto holder = config::Holder::Load(path_);
    // The text after << is evaluated only when the expectation fails, so error() is not asked of a
    // good result.
    EXPECT_TRUE(holder.ok()) << holder.error().message();
    if (!holder) return {};
    return (*holder)->Get();
  }

  // Writes a configuration holding the given users.
  void seedUsers(const std::vector<config::User>& users) {
    // Works on a path that does not exist yet: Load succeeds and Update creates the file. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    auto holder = config::Holder::Load(path_);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE((*holder)
                    ->Update([&](config::Config& cfg) {
                      // Replaces the whole list instead of adding to it. The hashes may be any
                      // text, since validation looks at names and roles only.
                      cfg.users = users;
                      return Status();
                    })
                    .ok());
  }

  // Members are initialised in the order of declaration: dir_ reads tmp_ and path_ reads dir_, so
  // these three lines must keep their order.
  TempDir tmp_{"tw-user"};
  const fs::path dir_ = tmp_.path();
  const std::string path_ = (dir_ / "tw.json").string();
};

TEST_F(UserCommandTest, CreatesUserInMissingFile) {
  ProcessResult r = user({"alice", "admin"}, "longpassword");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "saved user alice\n");
  EXPECT_EQ(r.err, "");

  config::Config cfg = loadConfig();
  ASSERT_EQ(cfg.users.size(), 1u);
  EXPECT_EQ(cfg.users[0].name, "alice");
  EXPECT_EQ(cfg.users[0].role, "admin");
  EXPECT_TRUE(config::CheckPassword(cfg.users[0].hash, "longpassword"));
  // The file must hold a hash, never the password as given.
  EXPECT_EQ(ReadWhole(path_).find("longpassword"), std::string::npos);

  // The file holds the defaults and the new user, nothing else.
  config::Config expected;
  // The expected file is built from the defaults and compared byte for byte. The user is copied
  // from the loaded file because the test has no expected hash of its own.
  config::Defaults(expected);
  expected.users = cfg.users;
  EXPECT_EQ(ReadWhole(path_), config::EncodeConfigFile(expected));
  // Read and write for the owner alone, as the file holds password hashes.
  EXPECT_EQ(testing::FileMode(path_), 0600u);
}

TEST_F(UserCommandTest, NameAloneNeedsAnExistingUser) {
  // The password is asked for and read before the file is looked at.
  ProcessResult r = run({"user", "-config", path_, "bob"}, "longpassword\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The prompt goes to standard error without a line feed, so the error message follows on the
  // same line. Its presence shows that the password was asked for before the user was looked up.
  EXPECT_EQ(r.err, "password: tidewatch: no user \"bob\": give a ROLE to create one\n");
  EXPECT_FALSE(fs::exists(path_));

  // "Bob" against "bob": a match that ignored case would change this user instead of refusing the
  // command.
  seedUsers({{"Bob", "admin", "x"}});
  const std::string before = ReadWhole(path_);
  // With the password in the environment there is no prompt, so this time the error stands alone.
  r = user({"bob"}, "longpassword");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tidewatch: no user \"bob\": give a ROLE to create one\n")
      << "names are matched exactly";
  EXPECT_EQ(ReadWhole(path_), before);
}

TEST_F(UserCommandTest, ChangesPasswordAndKeepsOrReplacesRole) {
  // alice is second on purpose: the checks by index below also show that her entry is changed in
  // place, without moving carol's or adding another.
  seedUsers({{"carol", "viewer", "old-carol"}, {"alice", "moderator", "old-alice"}});

  // No ROLE: only the hash changes and "moderator" stays. The second run below gives a ROLE, which
  // replaces it.
  ProcessResult r = user({"alice"}, "new password 1");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "saved user alice\n");
  config::Config cfg = loadConfig();
  ASSERT_EQ(cfg.users.size(), 2u);
  EXPECT_EQ(cfg.users[0], (config::User{"carol", "viewer", "old-carol"}));
  EXPECT_EQ(cfg.users[1].name, "alice");
  EXPECT_EQ(cfg.users[1].role, "moderator");
  EXPECT_TRUE(config::CheckPassword(cfg.users[1].hash, "new password 1"));

  r = user({"alice", "admin"}, "new password 2");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  cfg = loadConfig();
  ASSERT_EQ(cfg.users.size(), 2u);
  EXPECT_EQ(cfg.users[1].role, "admin");
  EXPECT_TRUE(config::CheckPassword(cfg.users[1].hash, "new password 2"));
  // The hash was replaced, so the password set by the first run no longer matches.
  EXPECT_FALSE(config::CheckPassword(cfg.users[1].hash, "new password 1"));
}

TEST_F(UserCommandTest, TheAdminsNewPasswordRemovesTheFirstRunPasswordFile) {
  const fs::path data = dir_ / "data";
  auto holder = config::Holder::Load(path_);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE((*holder)
                  ->Update([&](config::Config& cfg) {
                    // The password file lies in the data directory, so the configuration has to
                    // name the directory that this test creates.
                    cfg.data_dir = data.string();
                    // alice has the admin role too. That separates the user named "admin", whose
                    // new password removes the file, from others with the same role.
                    cfg.users = {{"admin", "admin", "old-admin"}, {"alice", "admin", "x"}};
                    return Status();
                  })
                  .ok());
  fs::create_directories(data);
  const fs::path file = data / "first-admin-password";
  tw::testing::WriteWhole(file, "generated\n");

  EXPECT_EQ(user({"alice"}, "another password").exit_code, 0);
  EXPECT_TRUE(fs::exists(file)) << "another user's change leaves it";
  ProcessResult r = user({"admin"}, "the admin's own");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(UserCommandTest, WordsAreCheckedBeforeThePassword) {
  // One wrong command line: `words` are the arguments after the options, `error` the message
  // without its "tidewatch: " prefix.
  struct Case {
    std::string command;
    std::vector<std::string> words;
    std::string error;
  };
  // Roles are matched exactly, so "Admin" is refused. An empty ROLE is a word that was given, not
  // one left out, and gets the ROLE message even though NAME alone would pass this check.
  const Case cases[] = {
      {"user", {}, "expected NAME [ROLE]"},
      {"user", {"a", "admin", "c"}, "expected NAME [ROLE]"},
      {"user", {"alice", "owner"}, "ROLE must be viewer, moderator or admin"},
      {"user", {"alice", "Admin"}, "ROLE must be viewer, moderator or admin"},
      {"user", {"alice", ""}, "ROLE must be viewer, moderator or admin"},
      {"token", {}, "expected NAME [ROLE]"},
      {"token", {"ci", "viewer", "x"}, "expected NAME [ROLE]"},
      {"token", {"ci", "owner"}, "ROLE must be viewer, moderator or admin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.words.size()) + " words");
    std::vector<std::string> args = {c.command, "-config", path_};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // A good password waits on standard input. If it were asked for first, "password: " would
    // stand before the error and the comparison of r.err would fail.
    ProcessResult r = run(args, "longpassword\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tidewatch: " + c.error + "\n");
    EXPECT_FALSE(fs::exists(path_));
  }
}

TEST_F(UserCommandTest, PasswordFromStandardInput) {
  struct Case {
    std::string input;
    std::string password;  // what the hash must match; empty when refused
    std::string error;
  };
  // The length is counted in bytes, not characters: four times "\xc3\xa4" is 4 characters but 8
  // bytes and passes, three times is 6 bytes and is refused.
  const std::string too_short = "the password must be at least 8 characters";
  // One line is read, with or without a line feed at its end. All carriage returns before the line
  // feed are dropped, while blanks are kept. "1234567\r\n" shows that this happens before the
  // length check: with the carriage return it would reach 8 bytes. An empty line is too short,
  // whereas no input at all has its own message.
  const Case cases[] = {
      {"secretpass\r\n", "secretpass", ""},
      {"        \n", "        ", ""},
      {"  spaced  \n", "  spaced  ", ""},
      {"lastlinepw", "lastlinepw", ""},
      {"firstline\nsecondline\n", "firstline", ""},
      {"password\r\r\n", "password", ""},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\n", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", ""},
      {"1234567\n", "", too_short},
      {"1234567\r\n", "", too_short},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\n", "", too_short},
      {"\n", "", too_short},
      {"", "", "no password given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    std::error_code ec;
    // Each case starts without a file. One left by an accepted case would break the check that a
    // refused password writes nothing. The error_code overload does not throw.
    fs::remove(path_, ec);
    ProcessResult r = run({"user", "-config", path_, "alice", "viewer"}, c.input);
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "saved user alice\n");
      EXPECT_EQ(r.err, "password: ");
      config::Config cfg = loadConfig();
      ASSERT_EQ(cfg.users.size(), 1u);
      EXPECT_TRUE(config::CheckPassword(cfg.users[0].hash, c.password));
      // Guards against a carriage return that ends up inside the hash, which would lock out a user
      // who types the same password elsewhere.
      if (c.input.find('\r') != std::string::npos) {
        EXPECT_FALSE(config::CheckPassword(cfg.users[0].hash, c.password + "\r"));
      }
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "password: tidewatch: " + c.error + "\n");
      EXPECT_FALSE(fs::exists(path_));
    }
  }
}

TEST_F(UserCommandTest, PasswordFromEnvironment) {
  // A set variable is taken as it is, blanks included, and nothing is read.
  ProcessResult r = run({"user", "-config", path_, "alice", "admin"}, "stdinpassword\n",
                        Env{.password = " env pass "});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // No prompt was shown, so the line waiting on standard input was not asked for.
  EXPECT_EQ(r.err, "");
  config::Config cfg = loadConfig();
  ASSERT_EQ(cfg.users.size(), 1u);
  EXPECT_TRUE(config::CheckPassword(cfg.users[0].hash, " env pass "));

  // An empty variable counts as unset.
  r = run({"user", "-config", path_, "alice"}, "stdinpassword\n", Env{.password = ""});
  // NAME alone is enough here and below, because the first run created alice.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The prompt shows that the command fell back to standard input.
  EXPECT_EQ(r.err, "password: ");
  cfg = loadConfig();
  EXPECT_TRUE(config::CheckPassword(cfg.users[0].hash, "stdinpassword"));

  // A short password in the variable is refused like one typed in.
  r = run({"user", "-config", path_, "alice"}, "", Env{.password = "short"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tidewatch: the password must be at least 8 characters\n");

  // Read as UTF-8 on every platform (on Windows not through the ANSI code
  // page), so that it matches the same password typed into the dashboard:
  // "é" four times is eight bytes, and Cyrillic and a snowman stay as they are.
  for (const std::string password :
       {"\u00e9\u00e9\u00e9\u00e9", "\u043f\u0430\u0440\u043e\u043b\u044c \u2603"}) {
    SCOPED_TRACE(password);
    r = run({"user", "-config", path_, "alice"}, "", Env{.password = password});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Each round replaces the hash of the one before, so the file has to be loaded again.
    cfg = loadConfig();
    ASSERT_EQ(cfg.users.size(), 1u);
    EXPECT_TRUE(config::CheckPassword(cfg.users[0].hash, password));
  }
}

TEST_F(UserCommandTest, FileAndValidationErrors) {
  // A broken file: the decoder's message after the path; the file stays.
  WriteWhole(path_, "{\"users\": [");
  config::Config scratch;
  // The expected text comes from the decoder itself. The test therefore fixes the path in front of
  // the message and not the decoder's wording.
  const std::string decoder = json::Unmarshal("{\"users\": [", scratch).message();
  for (const std::string command : {"user", "token"}) {
    SCOPED_TRACE(command);
    ProcessResult r =
        run({command, "-config", path_, "alice", "admin"}, "", Env{.password = "longpassword"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tidewatch: " + path_ + ": " + decoder + "\n");
    // Unreadable content must not be replaced by defaults, or one typing error in the file would
    // cost its owner all settings.
    EXPECT_EQ(ReadWhole(path_), "{\"users\": [");
  }

  // An empty NAME is refused by validation; nothing is written.
  fs::remove(path_);
  // An empty NAME still counts as a word, so it passes the argument check and is refused only when
  // the changed configuration is validated.
  ProcessResult r = user({"", "admin"}, "longpassword");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tidewatch: user \"\": the name is empty or used twice\n");
  EXPECT_FALSE(fs::exists(path_));
  r = token({"", "admin"});
  EXPECT_EQ(r.exit_code, 1);
  // No token may be shown when none was stored, since it would never work.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tidewatch: token \"\" is incomplete\n");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(UserCommandTest, ConfigurationPathFromOptionOrEnvironment) {
  const std::string from_env = (dir_ / "env.json").string();
  const std::string from_flag = (dir_ / "flag.json").string();
  ProcessResult r =
      run({"user", "alice", "admin"}, "", Env{.password = "longpassword", .config = from_env});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(from_env));

  // The option is accepted with one dash and a separate value, as in the other tests, and with two
  // dashes and an equals sign, as here.
  r = run({"token", "--config=" + from_flag, "ci"}, "", Env{.config = from_env});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(from_flag));
  // The first run left a user in this file, so it loads; a token in it would mean that the
  // variable had been preferred.
  auto holder = config::Holder::Load(from_env);
  ASSERT_TRUE(holder.ok());
  EXPECT_TRUE((*holder)->Get().tokens.empty()) << "the option wins over the variable";
}

TEST_F(UserCommandTest, Options) {
  ProcessResult r = run({"user", "-bogus", "alice"});
  // Status 2 marks options that cannot be parsed, as opposed to 1 for a command that is understood
  // but refused.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("-config"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path_));

  r = run({"token", "-h"});
  // Asking for help is no error, yet the text goes to standard error like the usage after a bad
  // option.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("path of the configuration file"), std::string::npos) << r.err;
}

TEST_F(UserCommandTest, TokenIsShownOnceAndOnlyItsDigestStored) {
  // The same name twice adds a second token and does not replace the first. Without a ROLE a token
  // gets "viewer".
  ProcessResult first = token({"ci"});
  ProcessResult second = token({"ci"});
  ProcessResult third = token({"deploy", "admin"});
  std::vector<std::string> tokens;
  for (const ProcessResult* r : {&first, &second, &third}) {
    EXPECT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(r->err, kNotice);
    // 47 characters and a line feed: the prefix of 4 and 43 more. The ASSERT ends the test here on
    // a wrong length, so the code below can count on three complete tokens.
    ASSERT_EQ(r->out.size(), 48u) << r->out;
    EXPECT_EQ(r->out.back(), '\n');
    std::string t = r->out.substr(0, 47);
    EXPECT_EQ(t.substr(0, 4), config::kTokenPrefix);
    const char* url_safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The search starts at position 4, behind the prefix, which is compared on its own above.
    EXPECT_EQ(t.find_first_not_of(url_safe, 4), std::string::npos);
    tokens.push_back(t);
  }
  EXPECT_NE(tokens[0], tokens[1]);

  config::Config cfg = loadConfig();
  ASSERT_EQ(cfg.tokens.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ci", "viewer"}, {"ci", "viewer"}, {"deploy", "admin"}};
  const std::string file = ReadWhole(path_);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cfg.tokens[i].name, expected[i].first);
    EXPECT_EQ(cfg.tokens[i].role, expected[i].second);
    // HashToken gives the same digest for the same text, prefix included, so a token shown once
    // can be recognised later from the stored value.
    EXPECT_EQ(cfg.tokens[i].hash, config::HashToken(tokens[i]));
    // Looks for the part after the prefix, so the test also fails if the token were stored without
    // its prefix.
    EXPECT_EQ(file.find(tokens[i].substr(4)), std::string::npos)
        << "the token itself is not stored";
  }
  EXPECT_NE(cfg.tokens[0].hash, cfg.tokens[1].hash);
  EXPECT_TRUE(cfg.users.empty());
}

}  // namespace
}  // namespace tw::cli
