// The built tidewatch program run as a child process: the usage text, the
// version, the dispatch on the first word and the exit statuses.

#include "cli/entry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/subprocess.h"

namespace tw::cli {
namespace {

using tw::testing::ProcessResult;
using tw::testing::RunTidewatch;

// The usage text as people see it, written out independently of the program.
const std::string kExpectedUsage =
    R"(tidewatch manages ARK: Survival Evolved servers over RCON.

  tidewatch serve   [-config tidewatch.json]          run the dashboard and watch the servers
  tidewatch user    [-config ...] NAME [ROLE]         add a user or change a password (ROLE: viewer, moderator, admin)
  tidewatch token   [-config ...] NAME [ROLE]         create an API token (shown once)
  tidewatch rcon    -addr HOST:PORT -password PW [COMMAND...]
                                                      run one console command, or open a prompt
  tidewatch version

The password for "user" is read from TIDEWATCH_PASSWORD or, failing that, from a line on stdin.
The configuration path can also be set with TIDEWATCH_CONFIG.
)";

// Compares the whole text first, then checks the column layout line by line, so that a change made
// to both copies of the text still has to keep the columns aligned.
TEST(UsageTest, LayoutOfTheText) {
  EXPECT_EQ(std::string(kUsage), kExpectedUsage);

  std::vector<std::string> lines;
  // Braces are needed: with parentheses this would declare a function named in.
  std::istringstream in{std::string(kUsage)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The rows below index into lines directly, so a wrong count has to end the test here.
  ASSERT_EQ(lines.size(), 11u);
  // getline gives the same lines with or without a final line feed, so the raw text is checked for
  // it.
  EXPECT_EQ(kUsage.back(), '\n');

  // Each command line: two spaces, the program, the command word, its
  // arguments from column 20 and the description from column 54.
  struct Row {
    // Index into lines, counted from 0; the first command is at 2, after the title and a blank
    // line.
    size_t line;
    std::string command;
    std::string arguments;
    std::string description;
  };
  // The rcon arguments are 41 characters long and end at column 61, past the description column,
  // so that description stands on a line of its own. It is the row with neither command nor
  // arguments.
  const Row rows[] = {
      {2, "serve", "[-config tidewatch.json]", "run the dashboard and watch the servers"},
      {3, "user", "[-config ...] NAME [ROLE]",
       "add a user or change a password (ROLE: viewer, moderator, admin)"},
      {4, "token", "[-config ...] NAME [ROLE]", "create an API token (shown once)"},
      {5, "rcon", "-addr HOST:PORT -password PW [COMMAND...]", ""},
      {6, "", "", "run one console command, or open a prompt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(lines[r.line]);
    const std::string& line = lines[r.line];
    // Columns count from 0. The lead-in takes 12 characters, so serve fills columns 12 to 16 and
    // blanks run up to 20.
    if (!r.command.empty()) {
      EXPECT_EQ(line.substr(0, 12), "  tidewatch ");
      EXPECT_EQ(line.substr(12, r.command.size()), r.command);
      EXPECT_EQ(line.find_first_not_of(' ', 12 + r.command.size()), 20u);
      EXPECT_EQ(line.substr(20, r.arguments.size()), r.arguments);
    }
    // A line without a description must end with its arguments, with no trailing blanks.
    if (r.description.empty()) {
      EXPECT_EQ(line.size(), 20 + r.arguments.size());
    } else {
      // For the user row the arguments end at 20 + 25 = 45, and the next character that is not a
      // blank must be at 54.
      EXPECT_EQ(line.find_first_not_of(' ', 20 + r.arguments.size()), 54u);
      EXPECT_EQ(line.substr(54), r.description);
    }
  }
}

TEST(EntryTest, CommandWords) {
  const std::string version = "tidewatch v0.1.1\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Usage that was asked for goes to stdout with status 0; usage after a missing or unknown word
  // goes to stderr with status 2. Words after help and version are ignored. Among the rejected
  // words, -help differs from both accepted forms, -h and --help.
  const Case cases[] = {
      {{}, 2, "", kExpectedUsage},
      {{"help"}, 0, kExpectedUsage, ""},
      {{"-h"}, 0, kExpectedUsage, ""},
      {{"--help"}, 0, kExpectedUsage, ""},
      {{"help", "serve"}, 0, kExpectedUsage, ""},
      {{"version"}, 0, version, ""},
      {{"-v"}, 0, version, ""},
      {{"-version"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"version", "extra"}, 0, version, ""},
      // Command words match exactly, case included.
      {{"Serve"}, 2, "", "unknown command \"Serve\"\n\n" + kExpectedUsage},
      {{"VERSION"}, 2, "", "unknown command \"VERSION\"\n\n" + kExpectedUsage},
      {{"-help"}, 2, "", "unknown command \"-help\"\n\n" + kExpectedUsage},
      {{"---version"}, 2, "", "unknown command \"---version\"\n\n" + kExpectedUsage},
      {{" rcon"}, 2, "", "unknown command \" rcon\"\n\n" + kExpectedUsage},
      {{""}, 2, "", "unknown command \"\"\n\n" + kExpectedUsage},
      // The word is quoted with escapes, so the line stays one line.
      {{"a\"b\\c\nd"}, 2, "", "unknown command \"a\\\"b\\\\c\\nd\"\n\n" + kExpectedUsage},
      {{"\x01\xff"}, 2, "", "unknown command \"\\x01\\xff\"\n\n" + kExpectedUsage},
      {{"sérve"}, 2, "", "unknown command \"sérve\"\n\n" + kExpectedUsage},
  };
  for (const Case& c : cases) {
    // The brackets make empty words and blanks visible in a failure: one empty word shows as [],
    // no words at all as nothing.
    std::string name;
    for (const auto& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name);
    ProcessResult r = RunTidewatch(c.args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Entry as a function, with streams of the test's own.
TEST(EntryTest, WritesToTheGivenStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{}, kExitUsage, "", kExpectedUsage},
      {{"help"}, kExitOk, kExpectedUsage, ""},
      {{"version"}, kExitOk, "tidewatch v0.1.1\n", ""},
      {{"nope"}, kExitUsage, "", "unknown command \"nope\"\n\n" + kExpectedUsage},
  };
  for (const Case& c : cases) {
    // The case without words has no args[0] to show.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::istringstream in;
    std::ostringstream out, err;
    // Io is built on the three streams, so they are declared first and can be read back after the
    // call.
    Io io{in, out, err};
    EXPECT_EQ(Entry(c.args, io), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// Success prints nothing. A failure gives one prefixed line on stderr and status 1, whatever code
// the Status carries, and nothing on stdout.
TEST(ExitWithTest, StatusAndLine) {
  struct Case {
    Status status;
    int exit;
    std::string err;
  };
  // Wrap puts its context in front of the message, so the last case reads program, file and reason
  // in that order.
  const Case cases[] = {
      {Status(), 0, ""},
      {Error("rcon: wrong password"), 1, "tidewatch: rcon: wrong password\n"},
      {Status(Status::Code::kWrongPassword, "rcon: wrong password"), 1,
       "tidewatch: rcon: wrong password\n"},
      {Wrap("tidewatch.json", Error("server a needs a host")), 1,
       "tidewatch: tidewatch.json: server a needs a host\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::istringstream in;
    std::ostringstream out, err;
    Io io{in, out, err};
    EXPECT_EQ(ExitWith(io, c.status), c.exit);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace tw::cli
