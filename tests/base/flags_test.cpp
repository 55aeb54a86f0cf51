/*
 * Runs command words through a FlagSet and checks three things together: the value Parse returns,
 * the text it writes and the option values it leaves behind. Defining an option returns a pointer,
 * Parse stores through it, and the test reads the result there. An empty outcome means the caller
 * goes on with the words in Args(), 0 means help was printed, and 2 means a complaint was printed
 * with the option list after it. The lists are compared as exact text, so a change to their layout
 * or to a description has to be made in the expected strings as well.
 */
#include "base/flags.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw {
namespace {

// The option list of the set that `Options` builds.
constexpr char kUsage[] =
    "Usage of rcon:\n"
    "  -addr string\n"
    "    \tserver host:port (default \"127.0.0.1:27020\")\n"
    "  -n int\n"
    "    \ta number\n"
    "  -password string\n"
    "    \tRCON password (or TIDEWATCH_RCON_PASSWORD)\n"
    "  -v\n"
    "    \ttalk more\n";

// A set like the rcon command's, with one option of each other kind.
struct Options {
  // Has to stay the first member: members are initialized in the order they are declared, and the
  // initializers below call into this set.
  FlagSet set{"rcon"};
  std::string* addr = set.String("addr", "127.0.0.1:27020", "server host:port");
  // The default is not empty on purpose. kUsage shows none for -password, so printing it would
  // break every row that compares the list.
  std::string* password =
      set.Password("password", "secret", "RCON password (or TIDEWATCH_RCON_PASSWORD)");
  // Defaults of 0 and false get no "(default ...)" note, which is why kUsage has none for -n and
  // -v.
  int64_t* n = set.Int("n", 0, "a number");
  bool* v = set.Bool("v", false, "talk more");
};

// Rows differ in their words and in what they leave behind. Options before the stopping point take
// effect even when help ends the parse: "-v -h -x" returns 0 with v already true, and the unknown
// -x is not reached.
TEST(FlagSetTest, ParseTable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> outcome;
    std::string err;  // the complaint line; the list follows it
    // These defaults repeat the ones in Options, so a row spells out its members only as far as
    // the last one that differs. Changing a default in Options means changing it here, and the one
    // for -addr in kUsage too.
    std::string addr = "127.0.0.1:27020";
    std::string password = "secret";
    int64_t n = 0;
    bool v = false;
    // The words from the stopping point on. They are compared only when the outcome is empty.
    std::vector<std::string> rest = {};
  };
  // Both limits are accepted as written. One step past either gives "value out of range", while
  // text that is no integer gives "parse error".
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // A word "--" ends the options and is dropped, but "-" and an empty word end them and stay in
  // the rest. A string option takes the next word even if it looks like an option, so "-addr -v"
  // sets addr to "-v". Integers follow their prefix: "-0x1F" is -(16 + 15) = -31, "010" is octal
  // and gives 8, and "08" is refused because 8 is no octal digit.
  const Case cases[] = {
      // Values and where parsing stops.
      {{}, std::nullopt, ""},
      {{"-addr", "h:1", "Say"}, std::nullopt, "", "h:1", "secret", 0, false, {"Say"}},
      {{"--addr=h:2", "a", "b"}, std::nullopt, "", "h:2", "secret", 0, false, {"a", "b"}},
      {{"-addr=", "x"}, std::nullopt, "", "", "secret", 0, false, {"x"}},
      {{"-addr=a=b"}, std::nullopt, "", "a=b"},
      {{"-addr", "-v"}, std::nullopt, "", "-v"},
      {{"-addr=a", "--addr", "b"}, std::nullopt, "", "b"},
      {{"-password", "pw", "-n", "5", "-v"}, std::nullopt, "", "127.0.0.1:27020", "pw", 5, true},
      {{"x", "-v"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, false, {"x", "-v"}},
      {{"--", "-v"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, false, {"-v"}},
      {{"-v", "--", "--"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, true, {"--"}},
      {{"-", "-v"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, false, {"-", "-v"}},
      {{"", "-v"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, false, {"", "-v"}},
      // Booleans never take the next word.
      {{"-v", "false"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, true, {"false"}},
      {{"-v=false"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, false},
      {{"-v", "-v=0"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, false},
      {{"--v=T"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0, true},
      {{"-v=yes"}, 2, "invalid boolean value \"yes\" for -v: parse error"},
      {{"-v="}, 2, "invalid boolean value \"\" for -v: parse error"},
      // Integers as Go reads them.
      {{"-n", "42"}, std::nullopt, "", "127.0.0.1:27020", "secret", 42},
      {{"-n=-0x1F"}, std::nullopt, "", "127.0.0.1:27020", "secret", -31},
      {{"-n=+0o17"}, std::nullopt, "", "127.0.0.1:27020", "secret", 15},
      {{"-n=0b101"}, std::nullopt, "", "127.0.0.1:27020", "secret", 5},
      {{"-n", "010"}, std::nullopt, "", "127.0.0.1:27020", "secret", 8},
      {{"-n=0"}, std::nullopt, "", "127.0.0.1:27020", "secret", 0},
      {{"-n=1_000"}, std::nullopt, "", "127.0.0.1:27020", "secret", 1000},
      {{"-n=9223372036854775807"}, std::nullopt, "", "127.0.0.1:27020", "secret", kMax},
      {{"-n=-9223372036854775808"}, std::nullopt, "", "127.0.0.1:27020", "secret", kMin},
      {{"-n", "x"}, 2, "invalid value \"x\" for flag -n: parse error"},
      {{"-n="}, 2, "invalid value \"\" for flag -n: parse error"},
      {{"-n=08"}, 2, "invalid value \"08\" for flag -n: parse error"},
      {{"-n=0x"}, 2, "invalid value \"0x\" for flag -n: parse error"},
      {{"-n=1__0"}, 2, "invalid value \"1__0\" for flag -n: parse error"},
      {{"-n=_1"}, 2, "invalid value \"_1\" for flag -n: parse error"},
      {{"-n=1.5"}, 2, "invalid value \"1.5\" for flag -n: parse error"},
      {{"-n=9223372036854775808"},
       2,
       "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {{"-n=-9223372036854775809"},
       2,
       "invalid value \"-9223372036854775809\" for flag -n: value out of range"},
      {{"-n=99999999999999999999999"},
       2,
       "invalid value \"99999999999999999999999\" for flag -n: value out of range"},
      {{"-n", "\t"}, 2, "invalid value \"\\t\" for flag -n: parse error"},
      // Complaints.
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"--x=1", "-h"}, 2, "flag provided but not defined: -x"},
      {{"-addr"}, 2, "flag needs an argument: -addr"},
      {{"-v", "--password"}, 2, "flag needs an argument: -password"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"--=x"}, 2, "bad flag syntax: --=x"},
      // Help, when no option of that name exists.
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h=1"}, 0, ""},
      {{"-v", "-h", "-x"}, 0, "", "127.0.0.1:27020", "secret", 0, true},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The brackets keep empty words visible in a failure trace: the words "" and "-v" show as
    // "[][-v]".
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    // Built anew for each row, because Parse stores into the set and a shared one would carry
    // values from row to row.
    Options o;
    std::ostringstream err;
    std::optional<int> outcome = o.set.Parse(c.args, err);
    EXPECT_EQ(outcome, c.outcome);
    if (!c.outcome) {
      // A parse that lets the caller go on must write nothing at all.
      EXPECT_EQ(err.str(), "");
      EXPECT_EQ(o.set.Args(), c.rest);
    } else if (*c.outcome == 0) {
      // Help prints the list by itself, with no complaint line ahead of it.
      EXPECT_EQ(err.str(), kUsage);
    } else {
      EXPECT_EQ(err.str(), c.err + "\n" + kUsage);
    }
    // After a complaint the option values are left unchecked, so the test promises nothing about
    // them.
    if (!c.outcome || *c.outcome == 0) {
      EXPECT_EQ(*o.addr, c.addr);
      EXPECT_EQ(*o.password, c.password);
      EXPECT_EQ(*o.n, c.n);
      EXPECT_EQ(*o.v, c.v);
    }
  }
}

// Defining -h takes the help meaning away from that name alone. The first word sets the boolean,
// and the second one still asks for help and ends the parse with 0.
TEST(FlagSetTest, DefinedHelpOptionIsAnOrdinaryOption) {
  FlagSet set("x");
  bool* h = set.Bool("h", false, "hours");
  std::ostringstream err;
  const std::vector<std::string> args = {"-h", "-help"};
  EXPECT_EQ(set.Parse(args, err), 0);  // -help is still undefined
  EXPECT_TRUE(*h);
}

// The list is sorted by name and not by order of definition: "listen" is defined first but comes
// after "config". String defaults are quoted and escaped, and a description of two lines has both
// of them indented.
TEST(FlagSetTest, ListShowsDefaultsExceptZeroValuesAndPasswords) {
  FlagSet set("serve");
  set.String("listen", "", "override the listen address");
  set.String("config", "tidewatch.json", "path of the configuration file");
  set.String("quoted", "a \"b\"\n", "needs quotes");
  set.Password("password", "hunter2", "RCON password (or TIDEWATCH_RCON_PASSWORD)");
  set.Password("empty-password", "", "no default either way");
  set.Int("count", 7, "how many");
  set.Int("zero", 0, "zero is not shown");
  set.Bool("dry-run", true, "only show");
  set.Bool("q", false, "quiet");
  set.String("multi", "", "first line\nsecond line");
  std::ostringstream out;
  set.PrintDefaults(out);
  EXPECT_EQ(out.str(),
            "Usage of serve:\n"
            "  -config string\n"
            "    \tpath of the configuration file (default \"tidewatch.json\")\n"
            "  -count int\n"
            "    \thow many (default 7)\n"
            "  -dry-run\n"
            "    \tonly show (default true)\n"
            "  -empty-password string\n"
            "    \tno default either way\n"
            "  -listen string\n"
            "    \toverride the listen address\n"
            "  -multi string\n"
            "    \tfirst line\n"
            "    \tsecond line\n"
            "  -password string\n"
            "    \tRCON password (or TIDEWATCH_RCON_PASSWORD)\n"
            "  -q\n"
            "    \tquiet\n"
            "  -quoted string\n"
            "    \tneeds quotes (default \"a \\\"b\\\"\\n\")\n"
            "  -zero int\n"
            "    \tzero is not shown\n");
  // Repeats part of the comparison above on purpose: if the expected text is ever updated along
  // with the output, a printed password still fails here.
  EXPECT_EQ(out.str().find("hunter2"), std::string::npos);

  // With an empty name the heading loses its "of" part and reads just "Usage:".
  FlagSet unnamed("");
  unnamed.Bool("v", false, "talk more");
  std::ostringstream plain;
  unnamed.PrintDefaults(plain);
  EXPECT_EQ(plain.str(), "Usage:\n  -v\n    \ttalk more\n");
}

// A complaint brings the option list with it, so it is a second way for a password default to
// reach the output.
TEST(FlagSetTest, PasswordNeverShownInComplaints) {
  FlagSet set("rcon");
  set.Password("password", "hunter2", "RCON password");
  std::ostringstream err;
  const std::vector<std::string> args = {"-nope"};
  EXPECT_EQ(set.Parse(args, err), 2);
  EXPECT_EQ(err.str(),
            "flag provided but not defined: -nope\n"
            "Usage of rcon:\n"
            "  -password string\n"
            "    \tRCON password\n");
}

TEST(FlagSetTest, ValuePointersSurviveLaterDefinitions) {
  FlagSet set("x");
  std::string* first = set.String("s0", "zero", "");
  int64_t* n = set.Int("n0", 1, "");
  // Adds 398 more options. If the set kept its values in a vector that moves them as it grows, the
  // two pointers taken before the loop would dangle by now.
  for (int i = 1; i < 200; ++i) {
    set.String("s" + std::to_string(i), "", "");
    set.Int("n" + std::to_string(i), 0, "");
  }
  std::ostringstream err;
  // One value is joined with "=" and the other is the next word. Both have to arrive through the
  // early pointers.
  const std::vector<std::string> args = {"-s0=set", "-n0", "9", "rest"};
  EXPECT_EQ(set.Parse(args, err), std::nullopt);
  EXPECT_EQ(*first, "set");
  EXPECT_EQ(*n, 9);
  EXPECT_EQ(set.Args(), std::vector<std::string>{"rest"});
}

}  // namespace
}  // namespace tw
