/*
 * Checks a JSON layer in both directions. Write turns a JSON value into text and Marshal does so
 * for a record, while Parse reads text into a value, FromValue stores a value into a variable and
 * Unmarshal goes from text to record. The sample records take part through JsonFields overloads
 * that pair keys with members, and Role through its three hook functions. Most expected texts are
 * compared exactly, so key order, escapes, number format and error wording are all fixed here.
 */
#include "base/json_record.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/time_text.h"

namespace tw::json {
namespace {

using namespace std::chrono_literals;

// A role-like custom type coded as text through the ADL hooks.
enum class Role { kNone, kViewer, kAdmin };

// kNone becomes an empty string, which FromJsonValue refuses. Server lists the role with Opt,
// which leaves an empty value out, so a written Server still reads back.
boost::json::value ToJsonValue(const Role& r) {
  switch (r) {
    case Role::kViewer:
      return "viewer";
    case Role::kAdmin:
      return "admin";
    // Named instead of covered by a default label, so that a compiler can warn when a new role is
    // not handled.
    case Role::kNone:
      break;
  }
  return "";
}

// On unknown text r keeps its value, and the caller puts the path in front of the error: "boss" in
// the first server gives field "servers[0].role": unknown role. This function would refuse null as
// well, yet a null role is accepted by the tests below, so null is dealt with before the hook is
// reached.
Status FromJsonValue(const boost::json::value& jv, Role& r) {
  if (jv == "viewer") {
    r = Role::kViewer;
  } else if (jv == "admin") {
    r = Role::kAdmin;
  } else {
    return Error("unknown role");
  }
  return Status();
}

// Decides whether an Opt field of this type is left out when writing.
bool IsEmptyJsonValue(const Role& r) { return r == Role::kNone; }

struct Inner {
  std::string name;
  int64_t port = 0;
  // Compares members one by one, so a field added later takes part in the round trip checks
  // without further work.
  friend bool operator==(const Inner&, const Inner&) = default;
};

// The pointer only selects the overload and is not read. The order of the tuple is the order of
// the keys in the text. Req writes its key even for an empty value and Opt leaves an empty one
// out. When reading, either kind may be absent without an error.
auto JsonFields(const Inner*) {
  return std::make_tuple(Req("name", &Inner::name), Opt("port", &Inner::port));
}

struct Server {
  std::string id;
  std::string host;
  int rcon_port = 0;
  std::string password;
  bool auto_start = false;
  std::vector<std::string> tags;
  Role role = Role::kNone;
  friend bool operator==(const Server&, const Server&) = default;
};

// The port is Req, so a server without one is written with "rcon_port":0, while an empty password,
// tag list or role leaves no key at all.
auto JsonFields(const Server*) {
  return std::make_tuple(Req("id", &Server::id), Req("host", &Server::host),
                         Req("rcon_port", &Server::rcon_port), Opt("password", &Server::password),
                         Opt("auto_start", &Server::auto_start), Opt("tags", &Server::tags),
                         Opt("role", &Server::role));
}

// Covers the kinds of member a record can have in these tests: text, wide and narrow integers, a
// double, a list, nested records, times, an optional, a map and a raw JSON value.
struct Config {
  std::string listen;
  int64_t poll_seconds = 0;
  double ratio = 0;
  std::vector<Server> servers;
  Inner inner;
  Inner extra_inner;
  WallTime at{};
  std::optional<WallTime> expires;
  std::map<std::string, int> counts;
  boost::json::value raw;
  uint16_t small = 0;
  friend bool operator==(const Config&, const Config&) = default;
};

// inner and extra_inner share a type but differ in Req and Opt. In an empty Config the first is
// written as {"name":""} and the second is left out.
auto JsonFields(const Config*) {
  return std::make_tuple(Req("listen", &Config::listen), Req("poll_seconds", &Config::poll_seconds),
                         Opt("ratio", &Config::ratio), Req("servers", &Config::servers),
                         Req("inner", &Config::inner), Opt("extra_inner", &Config::extra_inner),
                         Opt("at", &Config::at), Opt("expires", &Config::expires),
                         Opt("counts", &Config::counts), Opt("raw", &Config::raw),
                         Opt("small", &Config::small));
}

// Fields of Player are written at the level of PlayerView.
struct Player {
  std::string name;
  std::string steam_id;
  friend bool operator==(const Player&, const Player&) = default;
};

auto JsonFields(const Player*) {
  return std::make_tuple(Req("name", &Player::name), Req("steam_id", &Player::steam_id));
}

struct PlayerView {
  Player player;
  bool watch = false;
  // Listed with Req, so an empty optional is written as null instead of being dropped.
  std::optional<Inner> info;
  friend bool operator==(const PlayerView&, const PlayerView&) = default;
};

// Embed puts the keys of Player straight into the outer object, with no "player" key around them,
// and reading finds them at that same level.
auto JsonFields(const PlayerView*) {
  return std::make_tuple(Embed(&PlayerView::player), Opt("watch", &PlayerView::watch),
                         Req("info", &PlayerView::info));
}

// Two fields whose keys differ only in case.
struct CaseTwins {
  int64_t lower = 0;
  int64_t upper = 0;
  friend bool operator==(const CaseTwins&, const CaseTwins&) = default;
};

// The order counts when a key matches neither name exactly: "Key" goes to the first entry that is
// equal apart from case, which is lower. Swapping the entries would change that result.
auto JsonFields(const CaseTwins*) {
  return std::make_tuple(Req("key", &CaseTwins::lower), Req("KEY", &CaseTwins::upper));
}

// Builds a time from a UTC day and an offset: 2025-03-01 with 17h + 4min + 5s is 17:04:05 UTC on
// that day.
WallTime At(std::chrono::sys_days day, std::chrono::nanoseconds since_midnight) {
  return WallTime(day.time_since_epoch()) + since_midnight;
}

// The string goes into the JSON value byte for byte, so broken UTF-8 reaches Write and is handled
// there.
std::string JsonText(const std::string& s) { return Write(boost::json::value(s)); }

TEST(JsonWriteTest, EscapesStringsLikeGo) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The row with the NUL passes its length, since the string would otherwise end there. The row
  // ending in "A" is split in two literals because A is a hex digit and would be read as part of
  // the escape before it.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x08\x0c\x1b\x1f", R"("\u0001\u0008\u000c\u001b\u001f")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa6\x96",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa6\x96\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xe2\x82"
       "A",
       R"("\ufffd\ufffdA")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // an overlong '/'
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},         // a real U+FFFD stays raw
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(JsonText(c.in), c.out);
  }
}

// Keys go through the same escapes as string values, HTML characters included.
TEST(JsonWriteTest, EscapesKeysToo) {
  boost::json::object obj;
  obj["<a&b>"] = 1;
  obj["q\"\n"] = 2;
  EXPECT_EQ(Write(obj), R"({"\u003ca\u0026b\u003e":1,"q\"\n":2})");
}

// Digits are the fewest that read back to the same double, padded with zeros where needed:
// 123456789012345678901 becomes 123456789012345680000. Plain notation holds from 1e-6 up to but
// not including 1e21. Exponents get no padding zero, so 1e-7 is not written as 1e-07. NaN and the
// infinities have no JSON form and become null.
TEST(JsonWriteTest, FormatsNumbersLikeGo) {
  struct Case {
    double in;
    std::string out;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {100.0, "100"},
      {12345.678, "12345.678"},
      {0.000123, "0.000123"},
      {1.5e20, "150000000000000000000"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.2345e-7, "1.2345e-7"},
      {-3e-9, "-3e-9"},
      {1e-10, "1e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Write(boost::json::value(c.in)), c.out);
  }
  // Integers must not pass through a double, which could not hold all the digits of these limits.
  EXPECT_EQ(Write(boost::json::value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(Write(boost::json::value(std::numeric_limits<uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(Write(boost::json::value(nullptr)), "null");
  EXPECT_EQ(Write(boost::json::value(true)), "true");
}

TEST(JsonWriteTest, DoublesReadBackExactly) {
  // The fixed seed makes each run try the same numbers, so a failure can be repeated.
  std::mt19937_64 rng(20250301);
  for (int i = 0; i < 20000; ++i) {
    // Random bits spread over the whole range of exponents, which random values from an interval
    // would not. NaN and infinity turn up as well and are skipped, as they are written as null.
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    std::string text = Write(boost::json::value(d));
    SCOPED_TRACE(text);
    double back = std::strtod(text.c_str(), nullptr);
    // Compares bits instead of values because -0.0 == 0.0 would hide a lost sign.
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d));
    double a = std::fabs(d);
    bool exponent = text.find('e') != std::string::npos;
    // Zero is the exception to the lower limit: it is smaller than 1e-6 but still written without
    // an exponent.
    ASSERT_EQ(exponent, a != 0 && (a < 1e-6 || a >= 1e21));
  }
}

// The indent is the number of spaces per level. Empty lists and objects stay closed on one line at
// any depth, and compact output has no spaces at all.
TEST(JsonWriteTest, IndentsLikeMarshalIndent) {
  auto v = boost::json::parse(
      R"({"a":1,"list":[1,"x",[],{}],"obj":{"k":{"deep":[true]}},"empty_obj":{},"empty_list":[]})");
  struct Case {
    Indent indent;
    std::string out;
  };
  const Case cases[] = {
      {Indent::kCompact, R"({"a":1,"list":[1,"x",[],{}],"obj":{"k":{"deep":[true]}},)"
                         R"("empty_obj":{},"empty_list":[]})"},
      {Indent::kTwo, R"({
  "a": 1,
  "list": [
    1,
    "x",
    [],
    {}
  ],
  "obj": {
    "k": {
      "deep": [
        true
      ]
    }
  },
  "empty_obj": {},
  "empty_list": []
})"},
      {Indent::kOne, R"({
 "a": 1,
 "list": [
  1,
  "x",
  [],
  {}
 ],
 "obj": {
  "k": {
   "deep": [
    true
   ]
  }
 },
 "empty_obj": {},
 "empty_list": []
})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.indent));
    EXPECT_EQ(Write(v, c.indent), c.out);
  }
  // The same holds when the empty container is the whole document.
  EXPECT_EQ(Write(boost::json::array(), Indent::kOne), "[]");
  EXPECT_EQ(Write(boost::json::object(), Indent::kTwo), "{}");
}

// Fills the fields except extra_inner, whose key must then be missing from the text. The second
// server has just an id and a host, which shows empty members being left out inside a list.
Config FullConfig() {
  Config c;
  c.listen = "127.0.0.1:8080";
  c.poll_seconds = 10;
  c.ratio = 0.25;
  Server a;
  a.id = "a";
  a.host = "h<1>";
  a.rcon_port = 27020;
  a.password = "pw&";
  a.auto_start = true;
  a.tags = {"x", "y"};
  a.role = Role::kAdmin;
  Server b;
  b.id = "b";
  b.host = "h2";
  c.servers = {a, b};
  c.inner = {"in", 5};
  c.at = At(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1), 17h + 4min + 5s + 500ms);
  c.expires = c.at + 1h;
  // Given out of order on purpose: the map sorts its keys, so "alpha" is written before "zeta".
  c.counts = {{"zeta", 1}, {"alpha", 2}};
  c.raw = boost::json::parse(R"({"k":[1,2.5,null]})");
  // The largest value of the type; 65536 is refused in the error table below.
  c.small = 65535;
  return c;
}

TEST(JsonMarshalTest, WritesKeysInOrderAndOmitsEmpties) {
  Config c;
  // Only the Req fields remain, and an empty list is written as [] and not as null.
  EXPECT_EQ(Marshal(c), R"({"listen":"","poll_seconds":0,"servers":[],"inner":{"name":""}})");

  Config full = FullConfig();
  // The expected times come from FormatRFC3339, so this test ties Marshal to that function and
  // does not fix the form of the time itself.
  std::string at = FormatRFC3339(full.at);
  std::string expires = FormatRFC3339(*full.expires);
  EXPECT_EQ(Marshal(full),
            R"({"listen":"127.0.0.1:8080","poll_seconds":10,"ratio":0.25,"servers":[)"
            R"({"id":"a","host":"h\u003c1\u003e","rcon_port":27020,"password":"pw\u0026",)"
            R"("auto_start":true,"tags":["x","y"],"role":"admin"},)"
            R"({"id":"b","host":"h2","rcon_port":0}],"inner":{"name":"in","port":5},)"
            R"("at":")" +
                at + R"(","expires":")" + expires +
                R"(","counts":{"alpha":2,"zeta":1},"raw":{"k":[1,2.5,null]},"small":65535})");
}

// Omitting empty fields must leave no stray comma or blank line in indented output.
TEST(JsonMarshalTest, IndentedRecords) {
  Server s;
  s.id = "a";
  s.tags = {"t"};
  EXPECT_EQ(Marshal(s, Indent::kTwo), R"({
  "id": "a",
  "host": "",
  "rcon_port": 0,
  "tags": [
    "t"
  ]
})");
  // A list can be the outermost value. The second entry has port 0 and so loses that key.
  std::vector<Inner> list = {{"x", 1}, {"y", 0}};
  EXPECT_EQ(Marshal(list, Indent::kOne), R"([
 {
  "name": "x",
  "port": 1
 },
 {
  "name": "y"
 }
])");
  EXPECT_EQ(Marshal(std::vector<Inner>{}, Indent::kOne), "[]");
}

TEST(JsonMarshalTest, OptionalAndEmbeddedFields) {
  PlayerView v;
  v.player = {"Bob", "76561198000000001"};
  EXPECT_EQ(Marshal(v), R"({"name":"Bob","steam_id":"76561198000000001","info":null})");
  v.watch = true;
  v.info = Inner{"srv", 0};
  EXPECT_EQ(Marshal(v),
            R"({"name":"Bob","steam_id":"76561198000000001","watch":true,"info":{"name":"srv"}})");

  PlayerView back;
  ASSERT_TRUE(Unmarshal(Marshal(v), back).ok());
  EXPECT_EQ(back, v);
  // Reads into a record that still holds the earlier values. The null has to clear info, and the
  // embedded keys have to match regardless of case.
  ASSERT_TRUE(Unmarshal(R"({"NAME":"Al","Steam_ID":"1","info":null})", back).ok());
  EXPECT_EQ(back.player, (Player{"Al", "1"}));
  EXPECT_FALSE(back.info.has_value());
}

// An Opt record is left out only when its members are all empty. Once one is set, the record is
// written with its own rules: port 1 brings along the empty Req name, while a name alone leaves
// port out.
TEST(JsonMarshalTest, NestedRecordIsEmptyWhenAllFieldsAre) {
  Config c;
  c.extra_inner.port = 1;
  EXPECT_NE(Marshal(c).find(R"("extra_inner":{"name":"","port":1})"), std::string::npos);
  c.extra_inner = {"n", 0};
  EXPECT_NE(Marshal(c).find(R"("extra_inner":{"name":"n"})"), std::string::npos);
}

// Spacing must make no difference to reading. extra_inner is not in the text and comes back equal
// because both sides hold its default.
TEST(JsonUnmarshalTest, RoundTrips) {
  Config full = FullConfig();
  for (Indent indent : {Indent::kCompact, Indent::kOne, Indent::kTwo}) {
    SCOPED_TRACE(static_cast<int>(indent));
    Config back;
    ASSERT_TRUE(Unmarshal(Marshal(full, indent), back).ok());
    EXPECT_EQ(back, full);
  }
}

// Keys are compared without regard to case but otherwise in full, so "pollseconds" and
// "poll-seconds" do not match "poll_seconds". An exact match gets no priority over a later key
// that differs in case.
TEST(JsonUnmarshalTest, MatchesKeysExactlyThenByCase) {
  struct Case {
    std::string in;
    int64_t poll_seconds;
  };
  const Case cases[] = {
      {R"({"poll_seconds":5})", 5},
      {R"({"POLL_SECONDS":6})", 6},
      {R"({"Poll_Seconds":7})", 7},
      // Every key goes to its field in turn, so the last one wins.
      {R"({"Poll_Seconds":1,"poll_seconds":2})", 2},
      {R"({"poll_seconds":2,"Poll_Seconds":1})", 1},
      {R"({"poll_seconds":1,"poll_seconds":3})", 3},
      {R"({"pollseconds":8,"poll-seconds":9})", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Config cfg;
    // A start value that no input contains, so an untouched field can be told from one that was
    // set.
    cfg.poll_seconds = 42;
    ASSERT_TRUE(Unmarshal(c.in, cfg).ok());
    EXPECT_EQ(cfg.poll_seconds, c.poll_seconds);
  }
}

// An exact match between key and field name wins over the order of the fields, so "KEY" reaches
// the second field although the first one also matches apart from case.
TEST(JsonUnmarshalTest, ExactKeyBeatsCaseTwin) {
  struct Case {
    std::string in;
    CaseTwins out;
  };
  const Case cases[] = {
      {R"({"key":1})", {1, 0}},
      {R"({"KEY":2})", {0, 2}},
      {R"({"Key":3})", {3, 0}},  // the first field that folds equal
      {R"({"key":1,"KEY":2})", {1, 2}},
      // U+212A KELVIN SIGN folds to "k".
      {"{\"\xe2\x84\xaa"
       "ey\":4}",
       {4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    CaseTwins t;
    ASSERT_TRUE(Unmarshal(c.in, t).ok());
    EXPECT_EQ(t, c.out);
  }
}

// Null means one of two things. Text, numbers, times and records keep what they hold, as if the
// key were absent, while lists, maps, optionals and raw values are cleared.
TEST(JsonUnmarshalTest, AbsentUnknownAndNull) {
  Config base = FullConfig();

  Config c = base;
  ASSERT_TRUE(Unmarshal(R"({"unknown":{"deep":[1,{"x":null}]},"other":"y"})", c).ok());
  // Unknown keys are skipped with whatever they contain, and absent ones, Req included, leave
  // their fields alone.
  EXPECT_EQ(c, base);

  c = base;
  ASSERT_TRUE(Unmarshal(R"({"listen":null,"poll_seconds":null,"ratio":null,"inner":null,)"
                        R"("at":null,"small":null})",
                        c)
                  .ok());
  EXPECT_EQ(c, base);

  c = base;
  ASSERT_TRUE(Unmarshal(R"({"servers":null,"counts":null,"expires":null,"raw":null})", c).ok());
  EXPECT_TRUE(c.servers.empty());
  EXPECT_TRUE(c.counts.empty());
  EXPECT_FALSE(c.expires.has_value());
  EXPECT_TRUE(c.raw.is_null());
  EXPECT_EQ(c.listen, base.listen);

  // The old first server is an admin with tags. The null members still end up empty, because list
  // elements are read into new records and not over the old ones.
  c = base;
  ASSERT_TRUE(Unmarshal(R"({"servers":[{"tags":null,"role":null}]})", c).ok());
  ASSERT_EQ(c.servers.size(), 1u);
  EXPECT_EQ(c.servers[0], Server{});

  // Null as the whole document follows the rule for records and changes nothing.
  c = base;
  ASSERT_TRUE(Unmarshal("null", c).ok());
  EXPECT_EQ(c, base);
}

// Starting from alpha 2 and zeta 1, reading alpha 9 and new 3 gives three entries: zeta is kept,
// alpha is overwritten and new is added.
TEST(JsonUnmarshalTest, ListsAreReplacedMapsMerged) {
  Config c = FullConfig();
  ASSERT_TRUE(Unmarshal(R"({"servers":[{"id":"c"}],"counts":{"alpha":9,"new":3}})", c).ok());
  ASSERT_EQ(c.servers.size(), 1u);
  Server want;
  want.id = "c";
  EXPECT_EQ(c.servers[0], want);  // nothing left over from the old first server
  EXPECT_EQ(c.counts, (std::map<std::string, int>{{"alpha", 9}, {"new", 3}, {"zeta", 1}}));

  // An optional that holds a record is merged into.
  PlayerView v;
  v.info = Inner{"keep", 7};
  ASSERT_TRUE(Unmarshal(R"({"info":{"port":8}})", v).ok());
  EXPECT_EQ(v.info, (Inner{"keep", 8}));
}

// The offset is applied on reading: 18:04:05.5 at +01:00 is the same moment as 17:04:05.5 UTC. The
// fraction may be absent, as in the second time.
TEST(JsonUnmarshalTest, ReadsTimes) {
  Config c;
  ASSERT_TRUE(
      Unmarshal(R"({"at":"2025-03-01T18:04:05.5+01:00","expires":"2025-03-01T17:04:05Z"})", c)
          .ok());
  auto day = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1);
  EXPECT_EQ(c.at, At(day, 17h + 4min + 5s + 500ms));
  ASSERT_TRUE(c.expires.has_value());
  EXPECT_EQ(*c.expires, At(day, 17h + 4min + 5s));
}

TEST(JsonUnmarshalTest, TypeErrorsNameThePath) {
  // The reason for a bad time is taken from ParseRFC3339, so its wording can change without
  // touching the table below.
  auto bad_time = ParseRFC3339("yesterday");
  ASSERT_FALSE(bad_time.ok());
  struct Case {
    std::string in;
    std::string error;
  };
  // Integer fields go by how the number was parsed, so 10.0 and 1e2 are refused although they are
  // whole. 9223372036854775808 still fits an unsigned 64-bit integer and is reported as out of
  // range. 18446744073709551616 does not, becomes a double and is reported as the wrong type with
  // rounded digits. Paths join keys with dots and indexes in brackets, and an error at the
  // outermost level says "value" instead of naming a field.
  const Case cases[] = {
      {R"({"poll_seconds":"10"})",
       R"(json: cannot unmarshal string into field "poll_seconds" of type integer)"},
      {R"({"poll_seconds":1.5})",
       R"(json: cannot unmarshal number 1.5 into field "poll_seconds" of type integer)"},
      {R"({"poll_seconds":10.0})",
       R"(json: cannot unmarshal number 10 into field "poll_seconds" of type integer)"},
      {R"({"poll_seconds":1e2})",
       R"(json: cannot unmarshal number 100 into field "poll_seconds" of type integer)"},
      {R"({"poll_seconds":9223372036854775808})",
       R"(json: number 9223372036854775808 is out of range for field "poll_seconds")"},
      {R"({"poll_seconds":18446744073709551616})",
       R"(json: cannot unmarshal number 18446744073709552000 into field "poll_seconds")"
       R"( of type integer)"},
      {R"({"poll_seconds":[]})",
       R"(json: cannot unmarshal array into field "poll_seconds" of type integer)"},
      {R"({"listen":5})", R"(json: cannot unmarshal number into field "listen" of type string)"},
      {R"({"listen":{}})", R"(json: cannot unmarshal object into field "listen" of type string)"},
      {R"({"ratio":"x"})", R"(json: cannot unmarshal string into field "ratio" of type number)"},
      {R"({"ratio":1e400})", R"(json: number is out of range for field "ratio")"},
      {R"({"small":65536})", R"(json: number 65536 is out of range for field "small")"},
      {R"({"small":-1})", R"(json: number -1 is out of range for field "small")"},
      {R"({"servers":{}})", R"(json: cannot unmarshal object into field "servers" of type array)"},
      {R"({"servers":[1]})",
       R"(json: cannot unmarshal number into field "servers[0]" of type object)"},
      {R"({"servers":[{"id":"a"},{"rcon_port":"x"}]})",
       R"(json: cannot unmarshal string into field "servers[1].rcon_port" of type integer)"},
      {R"({"servers":[{"rcon_port":70000000000}]})",
       R"(json: number 70000000000 is out of range for field "servers[0].rcon_port")"},
      {R"({"servers":[{"auto_start":"yes"}]})",
       R"(json: cannot unmarshal string into field "servers[0].auto_start" of type bool)"},
      {R"({"servers":[{"tags":["a",false]}]})",
       R"(json: cannot unmarshal bool into field "servers[0].tags[1]" of type string)"},
      {R"({"servers":[{"role":"boss"}]})", R"(json: field "servers[0].role": unknown role)"},
      {R"({"inner":{"port":true}})",
       R"(json: cannot unmarshal bool into field "inner.port" of type integer)"},
      {R"({"counts":{"a":"x"}})",
       R"(json: cannot unmarshal string into field "counts.a" of type integer)"},
      {R"({"at":5})", R"(json: cannot unmarshal number into field "at" of type time)"},
      {R"({"at":"yesterday"})", R"(json: field "at": )" + bad_time.error().message()},
      {R"({"expires":true})", R"(json: cannot unmarshal bool into field "expires" of type time)"},
      {"[]", "json: cannot unmarshal array into value of type object"},
      {R"("text")", "json: cannot unmarshal string into value of type object"},
      {"1", "json: cannot unmarshal number into value of type object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Config cfg;
    EXPECT_EQ(Unmarshal(c.in, cfg).message(), c.error);
  }
}

// The inputs sit on and just past the limits of the types: 127 fits in int8_t and 128 does not,
// while -1 past the lower limit is tried with -129. Negative numbers are refused by both unsigned
// types.
TEST(JsonUnmarshalTest, IntegerRanges) {
  struct Case {
    std::string in;
    bool int8_ok;
    bool uint8_ok;
    bool int32_ok;
    bool uint64_ok;
  };
  const Case cases[] = {
      {"0", true, true, true, true},
      {"-0", true, true, true, true},
      {"127", true, true, true, true},
      {"128", false, true, true, true},
      {"-128", true, false, true, false},
      {"-129", false, false, true, false},
      {"255", false, true, true, true},
      {"256", false, false, true, true},
      {"2147483647", false, false, true, true},
      {"2147483648", false, false, false, true},
      {"-2147483648", false, false, true, false},
      {"-2147483649", false, false, false, false},
      {"18446744073709551615", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto jv = Parse(c.in);
    ASSERT_TRUE(jv.ok());
    // All four start at 1, a value that is not among the inputs, so an unwanted store would show.
    int8_t i8 = 1;
    uint8_t u8 = 1;
    int32_t i32 = 1;
    uint64_t u64 = 1;
    // The same parsed value is converted four times, which works because FromValue leaves its
    // input as it is.
    EXPECT_EQ(FromValue(*jv, i8).ok(), c.int8_ok);
    EXPECT_EQ(FromValue(*jv, u8).ok(), c.uint8_ok);
    EXPECT_EQ(FromValue(*jv, i32).ok(), c.int32_ok);
    EXPECT_EQ(FromValue(*jv, u64).ok(), c.uint64_ok);
    // A refused number leaves the member as it was.
    if (!c.int8_ok) {
      EXPECT_EQ(i8, 1);
    }
    if (c.uint64_ok) {
      // The text must come back digit for digit, which would fail for 18446744073709551615 if it
      // went through a double. "-0" is the exception, since an integer zero has no sign.
      EXPECT_EQ(Write(ToValue(u64)), c.in == "-0" ? "0" : c.in);
    }
  }
}

TEST(JsonUnmarshalTest, ReadsBadUtf8AsReplacement) {
  struct Case {
    std::string in;
    std::string listen;
  };
  const Case cases[] = {
      {"{\"listen\":\"a\xff"
       "b\"}",
       "a\xef\xbf\xbd"
       "b"},
      {"{\"listen\":\"\xe2\x82\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"listen\":\"ok \xc3\xa9\"}", "ok \xc3\xa9"},
      {R"({"listen":"\u00e9\ud83e\udd96"})", "\xc3\xa9\xf0\x9f\xa6\x96"},
      // A broken key is read as repaired and then matched.
      {"{\"listen\":\"x\",\"li\xffsten\":\"y\"}", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Config cfg;
    ASSERT_TRUE(Unmarshal(c.in, cfg).ok());
    EXPECT_EQ(cfg.listen, c.listen);
  }
  auto jv = Parse("{\"k\xfe\":[\"\xfe\"]}");
  ASSERT_TRUE(jv.ok());
  EXPECT_EQ(Write(*jv), "{\"k\xef\xbf\xbd\":[\"\xef\xbf\xbd\"]}");
}

// Lines and columns count from 1. Text that breaks off is reported just past its end, so the four
// characters "[1,2" give column 5. A misspelt word is reported at its first letter: "tru" starts
// at column 7. Trailing commas and comments are syntax errors.
TEST(JsonParseTest, ErrorsGiveWhatAndWhere) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      {"", "json: incomplete JSON at line 1, column 1"},
      {"{\"a\":}", "json: syntax error at line 1, column 6"},
      {"{\"a\":1,\n \"b\": tru}", "json: syntax error at line 2, column 7"},
      {"{} x", "json: extra data at line 1, column 4"},
      {"[1,2", "json: incomplete JSON at line 1, column 5"},
      {"[1,]", "json: syntax error at line 1, column 4"},
      {"{\"a\":1 // note\n}", "json: syntax error at line 1, column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto jv = Parse(c.in);
    ASSERT_FALSE(jv.ok());
    EXPECT_EQ(jv.error().message(), c.error);
    // Unmarshal has to pass the parse error on unchanged, without a field path or a second prefix.
    Config cfg;
    EXPECT_EQ(Unmarshal(c.in, cfg).message(), c.error);
  }
}

// Brackets nested 60 deep must be accepted. The second text is deep enough to exhaust the stack of
// a parser that recurses without a limit, so it has to end in an ordinary error. Where the limit
// lies between the two is left open.
TEST(JsonParseTest, DeepNestingIsRefusedNotFatal) {
  std::string ok = std::string(60, '[') + std::string(60, ']');
  EXPECT_TRUE(Parse(ok).ok());
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto jv = Parse(deep);
  ASSERT_FALSE(jv.ok());
  // Looks for the prefix at position 0 and leaves the rest of the message free.
  EXPECT_EQ(jv.error().message().rfind("json: ", 0), 0u);
}

// A raw field takes any JSON unchanged, including a null inside a list, which is an element here
// and clears nothing.
TEST(JsonParseTest, RawValuesPassThrough) {
  const std::string text = R"({"raw":{"b":[1,-2,3.5,"s",null,true],"a":{}}})";
  Config c;
  ASSERT_TRUE(Unmarshal(text, c).ok());
  // Key order of the raw object is kept as read.
  EXPECT_EQ(Write(c.raw), R"({"b":[1,-2,3.5,"s",null,true],"a":{}})");
}

}  // namespace
}  // namespace tw::json
