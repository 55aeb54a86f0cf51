/*
 * Checks the configuration records through Validate, Defaults, the role functions and the JSON
 * form. The validation tests are tables: for each row runCases takes a fresh valid configuration,
 * lets the row edit it and compares the message of Validate with the row's text. Validate reports
 * one broken rule, so rows that break two fix the order of the checks. Defaults only fills gaps
 * and judges nothing: a negative port passes through it and is left for Validate to refuse.
 */
#include "config/config.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "base/json_record.h"
#include "config/role.h"

namespace tw::config {
namespace {

// A small valid configuration that each case below breaks in one place.
Config validBase() {
  // Holds one entry in each list, so that rows can edit index 0. Defaults runs before the entries
  // are added and does not complete them; a new entry must be valid as written here.
  Config cfg;
  Defaults(cfg);
  cfg.servers.push_back(Server{.id = "a", .name = "A", .host = "10.0.0.1", .rcon_port = 27020});
  cfg.users.push_back(User{"alice", "admin", "pbkdf2$1$$AA"});
  cfg.tokens.push_back(Token{"ci", "viewer", "ab12"});
  cfg.jobs.push_back(Job{.id = "j1", .name = "nightly", .action = "save", .every = "1h"});
  cfg.macros.push_back(Macro{"m", {"SaveWorld"}, "admin"});
  cfg.notify.push_back(Notify{"n", "discord", "https://example.com/hook", {}, {}});
  return cfg;
}

// One row of a validation table. `edit` gets its own copy of validBase(), so rows cannot influence
// one another.
struct Case {
  std::string name;
  std::function<void(Config&)> edit;
  std::string error;  // empty: valid
};

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = validBase();
    c.edit(cfg);
    // Taken after the edit, so that the comparison below sees only what Validate itself did.
    const Config before = cfg;
    Status st = Validate(cfg);
    // Compares the whole text, for valid rows too: an ok status has an empty message.
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(st.ok(), c.error.empty());
    EXPECT_EQ(cfg, before) << "Validate must not change the configuration";
  }
}

TEST(ValidateTest, BaseIsValidAndEmptyIsValid) {
  EXPECT_TRUE(Validate(validBase()).ok());
  Config empty;
  Defaults(empty);
  EXPECT_TRUE(Validate(empty).ok());
}

TEST(ValidateTest, Servers) {
  // Parentheses matter: braces would make a string of the two characters with the values 33 and
  // 'a'.
  const std::string id33(33, 'a');
  const std::string id32(32, 'a');
  // Makes the edit for a row. The inner lambda keeps its own copy of `v`, because runCases calls
  // it after the argument is gone.
  auto id = [](std::string v) { return [v](Config& c) { c.servers[0].id = v; }; };
  // `quoted` is the id as the message shows it: in quotes, with a line feed as \n and an invalid
  // byte as \xff, while valid UTF-8 stays readable.
  auto bad = [](const std::string& quoted) {
    return "server id " + quoted + ": use lowercase letters, digits, - and _";
  };
  // An id has 1 to 32 characters and starts with a letter or digit. A host counts as missing when
  // it holds nothing but blanks, Unicode ones included, but blanks around a name are accepted and,
  // as everywhere in Validate, left as they are. rcon_port must be 1 to 65535; query_port may also
  // be 0, for a server without one.
  runCases({
      {"a", id("a"), ""},
      {"ark-1", id("ark-1"), ""},
      {"x_2", id("x_2"), ""},
      {"digit first", id("9"), ""},
      {"32 characters", id(id32), ""},
      {"Ark", id("Ark"), bad("\"Ark\"")},
      {"-a", id("-a"), bad("\"-a\"")},
      {"_a", id("_a"), bad("\"_a\"")},
      {"empty", id(""), bad("\"\"")},
      {"33 characters", id(id33), bad("\"" + id33 + "\"")},
      {"blank inside", id("a b"), bad("\"a b\"")},
      {"dot", id("a.b"), bad("\"a.b\"")},
      {"trailing line feed", id("a\n"), bad("\"a\\n\"")},
      {"non-ASCII", id("\xc3\xa4"), bad("\"\xc3\xa4\"")},
      {"invalid UTF-8", id("a\xff"), bad("\"a\\xff\"")},
      {"used twice",
       [](Config& c) { c.servers.push_back(Server{.id = "a", .host = "h", .rcon_port = 1}); },
       "server id \"a\" is used twice"},
      {"bad id before used twice",
       [](Config& c) {
         // The id is malformed and repeated; the message about its form is the one expected.
         c.servers.push_back(Server{.id = "B", .host = "h", .rcon_port = 1});
         c.servers.push_back(Server{.id = "B", .host = "h", .rcon_port = 1});
       },
       bad("\"B\"")},
      {"empty host", [](Config& c) { c.servers[0].host = ""; }, "server a needs a host"},
      {"blank host", [](Config& c) { c.servers[0].host = " \t\r\n"; }, "server a needs a host"},
      {"Unicode blank host",
       [](Config& c) { c.servers[0].host = "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8\xc2\x85"; },
       "server a needs a host"},
      {"host with blanks around", [](Config& c) { c.servers[0].host = " h "; }, ""},
      {"host kept as invalid UTF-8", [](Config& c) { c.servers[0].host = " \xff "; }, ""},
      {"id checked before host",
       [](Config& c) {
         // Breaks the id and the host together: the id is reported.
         c.servers[0].id = "X";
         c.servers[0].host = "";
       },
       bad("\"X\"")},
      {"rcon port 1", [](Config& c) { c.servers[0].rcon_port = 1; }, ""},
      {"rcon port 65535", [](Config& c) { c.servers[0].rcon_port = 65535; }, ""},
      {"rcon port 0", [](Config& c) { c.servers[0].rcon_port = 0; },
       "server a: ports must be 1-65535"},
      {"rcon port 70000", [](Config& c) { c.servers[0].rcon_port = 70000; },
       "server a: ports must be 1-65535"},
      {"rcon port 65536", [](Config& c) { c.servers[0].rcon_port = 65536; },
       "server a: ports must be 1-65535"},
      {"rcon port -1", [](Config& c) { c.servers[0].rcon_port = -1; },
       "server a: ports must be 1-65535"},
      {"query port 0", [](Config& c) { c.servers[0].query_port = 0; }, ""},
      {"query port 65535", [](Config& c) { c.servers[0].query_port = 65535; }, ""},
      {"query port -1", [](Config& c) { c.servers[0].query_port = -1; },
       "server a: ports must be 1-65535"},
      {"query port 65536", [](Config& c) { c.servers[0].query_port = 65536; },
       "server a: ports must be 1-65535"},
      {"host checked before ports",
       [](Config& c) {
         // A missing host is reported before a port out of range.
         c.servers[0].host = "";
         c.servers[0].rcon_port = -1;
       },
       "server a needs a host"},
      {"second server named in message",
       [](Config& c) { c.servers.push_back(Server{.id = "b-2", .host = "h", .rcon_port = 0}); },
       "server b-2: ports must be 1-65535"},
  });
}

TEST(ValidateTest, ServerGames) {
  auto game = [](std::string v) { return [v](Config& c) { c.servers[0].game = v; }; };
  // Sets game and port together, since the rule under test is about the pair.
  auto asaWithQuery = [](int64_t port) {
    return [port](Config& c) {
      c.servers[0].game = "asa";
      c.servers[0].query_port = port;
    };
  };
  const std::string kNoQuery =
      "server a: ARK: Survival Ascended servers answer no query; leave query_port empty";
  // A raw string, so that the quotes inside the message need no escapes.
  const std::string kBad = R"(server a: game must be "ase" or "asa")";
  // An empty game means "ase", the one that may have a query port. The range of the port is
  // checked before the pairing: "asa" with 70000 gets the message about ports, with 27015 the one
  // about queries.
  runCases({
      {"empty is ase", game(""), ""},
      {"ase", game("ase"), ""},
      {"asa", game("asa"), ""},
      {"upper case", game("ASA"), kBad},
      {"blank around", game(" asa"), kBad},
      {"other game", game("atlas"), kBad},
      {"ase with a query port", [](Config& c) { c.servers[0].query_port = 27015; }, ""},
      {"asa without a query port", asaWithQuery(0), ""},
      {"asa with a query port", asaWithQuery(27015), kNoQuery},
      {"asa with a query port out of range", asaWithQuery(70000),
       "server a: ports must be 1-65535"},
      {"bad game named before the query port",
       [](Config& c) {
         // 27015 is fine for "ase" and refused for "asa"; with an unknown game only the game is
         // reported.
         c.servers[0].game = "x";
         c.servers[0].query_port = 27015;
       },
       kBad},
      {"second server named",
       [](Config& c) {
         // The port is in range and the first server is valid, so the message must name "b".
         c.servers.push_back(
             Server{.id = "b", .host = "h", .rcon_port = 1, .query_port = 1, .game = "asa"});
       },
       "server b: ARK: Survival Ascended servers answer no query; leave query_port empty"},
  });
}

TEST(ValidateTest, InstallDir) {
  auto dir = [](std::string v) { return [v](Config& c) { c.servers[0].install_dir = v; }; };
  const std::string kRelative = "server a: install_dir must be an absolute path";
  // Only the empty string means that no directory is set; a single blank is taken as a relative
  // path. The absolute rows use a helper because a path such as /srv is not absolute on Windows,
  // where a drive is needed as well.
  runCases({
      {"empty", dir(""), ""},
      {"absolute", dir(testing::AbsoluteDir("srv/ark/island")), ""},
      {"absolute with a trailing slash", dir(testing::AbsoluteDir("srv/ark/island/")), ""},
      {"relative", dir("ark/island"), kRelative},
      {"dot", dir("./island"), kRelative},
      {"blank", dir(" "), kRelative},
  });
}

// An explicit "ase" and a missing game mean the same, so Defaults turns the first into the second
// and both are written alike. "asa" has to stay, or the server would silently change its game.
TEST(DefaultsTest, TheDefaultGameIsLeftOut) {
  Config cfg;
  cfg.servers = {Server{.id = "a", .game = "ase"}, Server{.id = "b", .game = "asa"},
                 Server{.id = "c"}};
  Defaults(cfg);
  EXPECT_EQ(cfg.servers[0].game, "");
  EXPECT_EQ(cfg.servers[1].game, "asa");
  EXPECT_EQ(cfg.servers[2].game, "");
  // GameOf reads the empty string as kAse, so nothing is lost by clearing it.
  EXPECT_EQ(GameOf(cfg.servers[0]), ark::Game::kAse);
  EXPECT_EQ(GameOf(cfg.servers[1]), ark::Game::kAsa);
  EXPECT_EQ(GameOf(cfg.servers[2]), ark::Game::kAse);
}

TEST(ServerJsonTest, GameAndInstallDirAreWrittenOnlyWhenSet) {
  Server ase{.id = "a", .name = "A", .host = "h", .rcon_port = 1};
  // query_port is written even when it is 0, unlike game and install_dir, which disappear when
  // empty.
  EXPECT_EQ(json::Marshal(ase), R"({"id":"a","name":"A","host":"h","rcon_port":1,"query_port":0})");
  Server asa = ase;
  asa.game = "asa";
  asa.install_dir = "/srv/asa";
  EXPECT_EQ(json::Marshal(asa),
            R"({"id":"a","name":"A","host":"h","rcon_port":1,"query_port":0,"game":"asa",)"
            R"("install_dir":"/srv/asa"})");
  // Reads the text back into an empty record: a key written under one name and read under another
  // would show up as a difference.
  Server back;
  ASSERT_TRUE(json::Unmarshal(json::Marshal(asa), back).ok());
  EXPECT_EQ(back, asa);
}

TEST(ValidateTest, Users) {
  // Names are compared exactly, so "Alice" and "alice" are two users. The message about a name
  // quotes and escapes it; the one about a role prints the name as it is, as "al ice" shows. The
  // hash is not checked at all.
  runCases({
      {"two users",
       [](Config& c) {
         c.users.push_back(User{"bob", "viewer", "h"});
       },
       ""},
      {"names differ in case only",
       [](Config& c) {
         c.users.push_back(User{"Alice", "moderator", "h"});
       },
       ""},
      {"used twice",
       [](Config& c) {
         c.users.push_back(User{"alice", "viewer", "h"});
       },
       "user \"alice\": the name is empty or used twice"},
      {"empty name", [](Config& c) { c.users[0].name = ""; },
       "user \"\": the name is empty or used twice"},
      {"name quoted with escapes",
       [](Config& c) {
         // The name contains a quote and is used twice, to bring up the message with an escaped
         // name.
         c.users.push_back(User{"a\"b", "viewer", "h"});
         c.users.push_back(User{"a\"b", "viewer", "h"});
       },
       "user \"a\\\"b\": the name is empty or used twice"},
      {"role Admin", [](Config& c) { c.users[0].role = "Admin"; },
       "user alice: role must be viewer, moderator or admin"},
      {"empty role", [](Config& c) { c.users[0].role = ""; },
       "user alice: role must be viewer, moderator or admin"},
      {"role owner, name unquoted",
       [](Config& c) {
         c.users[0].name = "al ice";
         c.users[0].role = "owner";
       },
       "user al ice: role must be viewer, moderator or admin"},
      {"empty hash passes", [](Config& c) { c.users[0].hash = ""; }, ""},
      {"servers checked first",
       [](Config& c) {
         // Breaks a user and a server: servers come first.
         c.users[0].name = "";
         c.servers[0].host = "";
       },
       "server a needs a host"},
  });
}

TEST(ValidateTest, Tokens) {
  // Unlike users, tokens may share a name. A missing name, hash or role and an unknown role all
  // give the same message.
  runCases({
      {"same name twice",
       [](Config& c) {
         c.tokens.push_back(Token{"ci", "admin", "cd34"});
       },
       ""},
      {"no hash", [](Config& c) { c.tokens[0].hash = ""; }, "token \"ci\" is incomplete"},
      {"no name", [](Config& c) { c.tokens[0].name = ""; }, "token \"\" is incomplete"},
      {"no role", [](Config& c) { c.tokens[0].role = ""; }, "token \"ci\" is incomplete"},
      {"role Viewer", [](Config& c) { c.tokens[0].role = "Viewer"; }, "token \"ci\" is incomplete"},
      {"users checked first",
       [](Config& c) {
         // Users are checked before tokens, so the role of alice is reported.
         c.tokens[0].hash = "";
         c.users[0].role = "x";
       },
       "user alice: role must be viewer, moderator or admin"},
  });
}

TEST(ValidateTest, Jobs) {
  // Turns an edit of one job into an edit of the configuration, applied to the only job in it.
  auto job = [](std::function<void(Job&)> f) { return [f](Config& c) { f(c.jobs[0]); }; };
  // The message names the job by its name, not its id. Rows that change the name therefore spell
  // out the whole text.
  auto err = [](const std::string& inner) { return "job \"nightly\": " + inner; };
  const std::string every_msg = "every must be a duration of at least 1m, such as 30m or 6h";
  // A job has either `every` or `at`. The base job has every = "1h", so rows that test `at` must
  // clear it first. The lower limit is exact: 60s passes and 59.999s is refused, without rounding.
  // A countdown only has to parse as a duration, so "-5m" is accepted while "ten" is not.
  runCases({
      {"empty id", job([](Job& j) { j.id = ""; }), err("missing or repeated id")},
      {"repeated id",
       [](Config& c) {
         // The copy keeps the id and changes the name, which shows that the later of the two jobs
         // is reported.
         Job second = c.jobs[0];
         second.name = "again";
         c.jobs.push_back(second);
       },
       "job \"again\": missing or repeated id"},
      {"distinct ids",
       [](Config& c) {
         Job second = c.jobs[0];
         second.id = "j2";
         c.jobs.push_back(second);
       },
       ""},
      {"blank name", job([](Job& j) { j.name = " \t"; }), "job \" \\t\": needs a name"},
      {"empty name", job([](Job& j) { j.name = ""; }), "job \"\": needs a name"},
      {"unknown action", job([](Job& j) { j.action = "reboot"; }),
       err("unknown action \"reboot\"")},
      {"action Save", job([](Job& j) { j.action = "Save"; }), err("unknown action \"Save\"")},
      {"empty action", job([](Job& j) { j.action = ""; }), err("unknown action \"\"")},
      {"destroy_wild_dinos", job([](Job& j) { j.action = "destroy_wild_dinos"; }), ""},
      {"restart", job([](Job& j) { j.action = "restart"; }), ""},
      {"known server", job([](Job& j) { j.servers = {"a"}; }), ""},
      {"unknown server", job([](Job& j) {
         // "a" exists in the base configuration, so the message must name "b": the whole list is
         // checked, not just its first entry.
         j.servers = {"a", "b"};
       }),
       err("unknown server \"b\"")},
      {"both every and at", job([](Job& j) { j.at = {"04:30"}; }), err("set either every or at")},
      {"neither every nor at", job([](Job& j) { j.every = ""; }), err("set either every or at")},
      {"at alone", job([](Job& j) {
         j.every = "";
         // The last and the first minute of a day are both valid.
         j.at = {"04:30", "23:59", "00:00"};
       }),
       ""},
      {"every 1m", job([](Job& j) { j.every = "1m"; }), ""},
      {"every 60s", job([](Job& j) { j.every = "60s"; }), ""},
      {"every 1h30m", job([](Job& j) { j.every = "1h30m"; }), ""},
      {"every 59s", job([](Job& j) { j.every = "59s"; }), err(every_msg)},
      {"every 59.999s", job([](Job& j) { j.every = "59.999s"; }), err(every_msg)},
      {"every 0", job([](Job& j) { j.every = "0"; }), err(every_msg)},
      {"every -1h", job([](Job& j) { j.every = "-1h"; }), err(every_msg)},
      {"every without unit", job([](Job& j) { j.every = "30"; }), err(every_msg)},
      {"every words", job([](Job& j) { j.every = "daily"; }), err(every_msg)},
      {"at 4:30", job([](Job& j) {
         j.every = "";
         // The first time is valid and the second lacks its leading zero, so each entry has to be
         // looked at.
         j.at = {"04:30", "4:30"};
       }),
       err("time \"4:30\" must look like 04:30")},
      {"at 24:00", job([](Job& j) {
         // Hours end at 23; midnight is written 00:00.
         j.every = "";
         j.at = {"24:00"};
       }),
       err("time \"24:00\" must look like 04:30")},
      {"at 04:60", job([](Job& j) {
         j.every = "";
         j.at = {"04:60"};
       }),
       err("time \"04:60\" must look like 04:30")},
      {"at with line feed", job([](Job& j) {
         j.every = "";
         // The match covers the whole string, so a line feed at the end is not overlooked. The
         // message shows it escaped.
         j.at = {"04:30\n"};
       }),
       err("time \"04:30\\n\" must look like 04:30")},
      {"at with seconds", job([](Job& j) {
         j.every = "";
         j.at = {"04:30:00"};
       }),
       err("time \"04:30:00\" must look like 04:30")},
      {"days", job([](Job& j) { j.days = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}; }), ""},
      {"day Mon", job([](Job& j) { j.days = {"Mon"}; }),
       err("day \"Mon\" must be mon, tue, ... sun")},
      {"day monday", job([](Job& j) {
         // "sun" is valid; full day names are not.
         j.days = {"sun", "monday"};
       }),
       err("day \"monday\" must be mon, tue, ... sun")},
      {"countdown 10m", job([](Job& j) { j.countdown = "10m"; }), ""},
      {"restart when empty, 1 to 1440 minutes", job([](Job& j) {
         // latest_minutes and when_empty belong together, and only to a restart. 1440 minutes are
         // 24 hours, the highest value allowed.
         j.action = "restart";
         j.when_empty = true;
         j.latest_minutes = 1440;
       }),
       ""},
      {"restart when empty at the least", job([](Job& j) {
         j.action = "restart";
         j.when_empty = true;
         j.latest_minutes = 1;
       }),
       ""},
      {"when empty without latest", job([](Job& j) {
         // latest_minutes is left at 0, which is below the least value of 1, so leaving it out is
         // refused like a wrong number.
         j.action = "restart";
         j.when_empty = true;
       }),
       err("latest_minutes must be between 1 and 1440")},
      {"latest beyond a day", job([](Job& j) {
         j.action = "restart";
         j.when_empty = true;
         j.latest_minutes = 1441;
       }),
       err("latest_minutes must be between 1 and 1440")},
      {"latest negative", job([](Job& j) {
         j.action = "restart";
         j.when_empty = true;
         j.latest_minutes = -1;
       }),
       err("latest_minutes must be between 1 and 1440")},
      {"latest without when empty", job([](Job& j) {
         // The pair is checked from the other side too: a limit without when_empty is refused
         // rather than ignored.
         j.action = "restart";
         j.latest_minutes = 30;
       }),
       err("latest_minutes needs when_empty")},
      {"when empty on a save job", job([](Job& j) {
         // The action is still "save" from the base job. The limit is valid, so only the action is
         // wrong.
         j.when_empty = true;
         j.latest_minutes = 30;
       }),
       err("when_empty needs the restart action")},
      {"countdown negative", job([](Job& j) { j.countdown = "-5m"; }), ""},
      {"countdown ten", job([](Job& j) { j.countdown = "ten"; }),
       err("countdown must be a duration such as 10m")},
      {"command without command", job([](Job& j) { j.action = "command"; }),
       err("needs a command")},
      {"command blank", job([](Job& j) {
         // Blanks and line feeds alone count as no command.
         j.action = "command";
         j.command = " \n ";
       }),
       err("needs a command")},
      {"command given", job([](Job& j) {
         j.action = "command";
         j.command = "SaveWorld";
       }),
       ""},
      {"broadcast without message", job([](Job& j) { j.action = "broadcast"; }),
       err("needs a message")},
      {"motd blank", job([](Job& j) {
         // "motd" needs a message just as "broadcast" does, and a tab does not count as one.
         j.action = "motd";
         j.message = "\t";
       }),
       err("needs a message")},
      {"motd given", job([](Job& j) {
         j.action = "motd";
         j.message = "hi";
       }),
       ""},
      {"save ignores message and command", job([](Job& j) { j.message = j.command = ""; }), ""},
      // The rules apply in order; each case breaks two of them.
      {"id before name", job([](Job& j) {
         // Id and name are both empty: the id is reported, with the empty name in quotes.
         j.id = "";
         j.name = "";
       }),
       "job \"\": missing or repeated id"},
      {"action before servers", job([](Job& j) {
         j.action = "x";
         j.servers = {"zz"};
       }),
       err("unknown action \"x\"")},
      {"servers before schedule", job([](Job& j) {
         j.servers = {"zz"};
         j.every = "";
       }),
       err("unknown server \"zz\"")},
      {"every before days", job([](Job& j) {
         // The schedule is checked before the days. "1s" parses but is under a minute.
         j.every = "1s";
         j.days = {"x"};
       }),
       err(every_msg)},
      {"days before countdown", job([](Job& j) {
         j.days = {"x"};
         j.countdown = "x";
       }),
       err("day \"x\" must be mon, tue, ... sun")},
      {"countdown before command", job([](Job& j) {
         // Neither command nor countdown is right. The countdown, which applies to any action,
         // comes before the fields of a single action.
         j.action = "command";
         j.countdown = "x";
       }),
       err("countdown must be a duration such as 10m")},
      {"tokens checked first",
       [](Config& c) {
         // Tokens are checked before jobs.
         c.jobs[0].id = "";
         c.tokens[0].hash = "";
       },
       "token \"ci\" is incomplete"},
  });
}

TEST(ValidateTest, Macros) {
  // The list of commands must not be empty, but the commands in it are not inspected: one empty
  // string is enough. An empty role is refused here although Defaults would fill it in, because
  // runCases calls Validate without running Defaults again.
  runCases({
      {"blank name", [](Config& c) { c.macros[0].name = "  "; },
       "a macro needs a name and at least one command"},
      {"no commands", [](Config& c) { c.macros[0].commands.clear(); },
       "a macro needs a name and at least one command"},
      {"one empty command counts", [](Config& c) { c.macros[0].commands = {""}; }, ""},
      {"empty role", [](Config& c) { c.macros[0].role = ""; }, "macro m: unknown role"},
      {"role owner", [](Config& c) { c.macros[0].role = "owner"; }, "macro m: unknown role"},
      {"role viewer", [](Config& c) { c.macros[0].role = "viewer"; }, ""},
      {"jobs checked first",
       [](Config& c) {
         // Jobs are checked before macros.
         c.macros[0].commands.clear();
         c.jobs[0].every = "";
       },
       "job \"nightly\": set either every or at"},
  });
}

TEST(ValidateTest, Notifications) {
  auto url = [](std::string v) { return [v](Config& c) { c.notify[0].url = v; }; };
  const std::string bad_url = "notification \"n\" needs an http(s) URL";
  runCases({
      {"http", url("http://example.com"), ""},
      {"https with port, path and query", url("https://hooks.example.com:8443/a/b?x=1"), ""},
      {"scheme in capitals", url("HTTPS://example.com/hook"), ""},
      {"IPv6 host", url("http://[::1]:8080/"), ""},
      {"ftp", url("ftp://example.com/hook"), bad_url},
      {"https without host", url("https:///hook"), bad_url},
      {"https alone", url("https://"), bad_url},
      {"no scheme", url("example.com/hook"), bad_url},
      {"empty", url(""), bad_url},
      {"opaque", url("https:example.com"), bad_url},
      {"blank inside host", url("https://exa mple.com/"), bad_url},
      {"kind ntfy", [](Config& c) { c.notify[0].kind = "ntfy"; }, ""},
      {"kind json", [](Config& c) { c.notify[0].kind = "json"; }, ""},
      {"kind slack", [](Config& c) { c.notify[0].kind = "slack"; },
       "notification \"n\": kind must be discord, ntfy or json"},
      {"kind Discord", [](Config& c) { c.notify[0].kind = "Discord"; },
       "notification \"n\": kind must be discord, ntfy or json"},
      {"URL before kind",
       [](Config& c) {
         // The URL is reported before the kind.
         c.notify[0].kind = "";
         c.notify[0].url = "";
       },
       bad_url},
      {"macros checked first",
       [](Config& c) {
         // Macros are checked before notifications.
         c.notify[0].url = "";
         c.macros[0].role = "x";
       },
       "macro m: unknown role"},
  });
}

TEST(ValidateTest, ChatFilter) {
  const std::string msg = "chat filter action must be warn, kick or ban";
  // The action is checked even while the filter is disabled, so that switching it on later cannot
  // bring up a wrong value.
  runCases({
      {"kick", [](Config& c) { c.chat_filter.action = "kick"; }, ""},
      {"ban", [](Config& c) { c.chat_filter.action = "ban"; }, ""},
      {"mute while disabled", [](Config& c) { c.chat_filter.action = "mute"; }, msg},
      {"empty while enabled",
       [](Config& c) {
         c.chat_filter.enabled = true;
         c.chat_filter.action = "";
       },
       msg},
      {"Warn", [](Config& c) { c.chat_filter.action = "Warn"; }, msg},
      {"notifications checked first",
       [](Config& c) {
         // Notifications are checked before the chat filter.
         c.chat_filter.action = "";
         c.notify[0].kind = "";
       },
       "notification \"n\": kind must be discord, ntfy or json"},
  });
}

TEST(ValidateTest, TimerSettingsStayWithinADay) {
  // Seconds this large once overflowed the watch loop's timer.
  constexpr int64_t kOverflowing = 9300000000;
  // 86400 seconds are one day. The rows test that value and the one after it.
  const std::string poll = "poll_seconds must be between 1 and 86400";
  const std::string chat = "chat_seconds must be between 1 and 86400";
  // The message uses the key of the file, auto_start_after; the field in the code is
  // auto_start_sec.
  const std::string after = "server a: auto_start_after must be between 0 and 86400";
  // Takes a pointer to a member, so one helper serves both settings. Captured by value, as the
  // edit runs after this call has returned.
  auto set = [](int64_t Config::*field, int64_t v) { return [=](Config& c) { c.*field = v; }; };
  auto autoStart = [](int64_t v) { return [v](Config& c) { c.servers[0].auto_start_sec = v; }; };
  // The lower ends differ: the poll interval starts at 1, while auto_start_after may be 0 or
  // negative, both meaning the default, though its message speaks of 0 as the least.
  runCases({
      {"poll 1", set(&Config::poll_seconds, 1), ""},
      {"poll a day", set(&Config::poll_seconds, 86400), ""},
      {"poll a day and a second", set(&Config::poll_seconds, 86401), poll},
      {"poll overflowing", set(&Config::poll_seconds, kOverflowing), poll},
      {"chat a day", set(&Config::chat_seconds, 86400), ""},
      {"chat a day and a second", set(&Config::chat_seconds, 86401), chat},
      {"chat overflowing", set(&Config::chat_seconds, kOverflowing), chat},
      {"poll checked before chat",
       [](Config& c) {
         // Both are out of range, and the poll interval is reported.
         c.poll_seconds = 86401;
         c.chat_seconds = 86401;
       },
       poll},
      {"auto start default", autoStart(0), ""},
      {"auto start negative means the default", autoStart(-5), ""},
      {"auto start a day", autoStart(86400), ""},
      {"auto start a day and a second", autoStart(86401), after},
      {"auto start overflowing", autoStart(kOverflowing), after},
      {"timers before servers",
       [](Config& c) {
         // The timers of the configuration itself are checked before any server.
         c.poll_seconds = 86401;
         c.servers[0].id = "Bad";
       },
       poll},
  });
}

TEST(ValidateTest, ConnectionLimits) {
  const std::string conns = "max_connections must be between 0 and 1000000";
  const std::string streams = "max_streams must be between 0 and 1000000";
  auto set = [](int64_t Config::*field, int64_t v) { return [=](Config& c) { c.*field = v; }; };
  // 0 is valid and stands for the default limit. Negative values are refused here, unlike those of
  // auto_start_after.
  runCases({
      {"connections default", set(&Config::max_connections, 0), ""},
      {"one connection", set(&Config::max_connections, 1), ""},
      {"a million connections", set(&Config::max_connections, 1000000), ""},
      {"more", set(&Config::max_connections, 1000001), conns},
      {"negative connections", set(&Config::max_connections, -1), conns},
      {"streams default", set(&Config::max_streams, 0), ""},
      {"a million streams", set(&Config::max_streams, 1000000), ""},
      {"more streams", set(&Config::max_streams, 1000001), streams},
      {"negative streams", set(&Config::max_streams, -1), streams},
  });
  // A fresh Config has 0 in both fields. MaxConnections and MaxStreams turn that into 10000 and
  // 5000 when asked, so code that needs a limit should call them and not read the fields.
  Config cfg;
  EXPECT_EQ(MaxConnections(cfg), 10000);
  EXPECT_EQ(MaxStreams(cfg), 5000);
  cfg.max_connections = 7;
  cfg.max_streams = 3;
  EXPECT_EQ(MaxConnections(cfg), 7);
  EXPECT_EQ(MaxStreams(cfg), 3);
}

TEST(DefaultsTest, EmptyConfiguration) {
  Config cfg;
  Defaults(cfg);
  // The loopback address: until `listen` is changed, only programs on the same machine can
  // connect.
  EXPECT_EQ(cfg.listen, "127.0.0.1:8480");
  EXPECT_EQ(cfg.data_dir, "data");
  EXPECT_EQ(cfg.poll_seconds, 10);
  EXPECT_EQ(cfg.chat_seconds, 3);
  EXPECT_EQ(cfg.chat_filter.action, "warn");
  EXPECT_EQ(cfg.chat_filter.strikes, 3);
  EXPECT_EQ(cfg.chat_filter.ban_minutes, 60);
  EXPECT_FALSE(cfg.chat_filter.enabled);
  EXPECT_EQ(cfg.welcome.message, "Welcome to {server}, {name}! {players} online.");
  EXPECT_FALSE(cfg.welcome.enabled);
  EXPECT_FALSE(cfg.trust_proxy);
  EXPECT_FALSE(cfg.cookie_secure);
  EXPECT_TRUE(cfg.servers.empty());
  EXPECT_TRUE(cfg.users.empty());
}

TEST(DefaultsTest, FillsOnlyWhatIsMissing) {
  // `edit` prepares a configuration before Defaults runs, `check` looks at the result.
  struct Case {
    std::string name;
    std::function<void(Config&)> edit;
    std::function<void(const Config&)> check;
  };
  const Case cases[] = {
      {"set values stay",
       [](Config& c) {
         c.listen = ":9000";
         c.data_dir = "/var/tw";
         c.poll_seconds = 1;
         c.chat_seconds = 30;
         // Filled by position: enabled, words, action, strikes, ban_minutes. A field added in
         // between would shift the values.
         c.chat_filter = ChatFilter{true, {"x"}, "ban", 1, 5};
         c.welcome.message = " hi ";
       },
       [](const Config& c) {
         EXPECT_EQ(c.listen, ":9000");
         EXPECT_EQ(c.data_dir, "/var/tw");
         EXPECT_EQ(c.poll_seconds, 1);
         EXPECT_EQ(c.chat_seconds, 30);
         EXPECT_EQ(c.chat_filter, (ChatFilter{true, {"x"}, "ban", 1, 5}));
         EXPECT_EQ(c.welcome.message, " hi ");
       }},
      {"counts below 1",
       [](Config& c) {
         // For these four counts, negative values are replaced just like 0.
         c.poll_seconds = -5;
         c.chat_seconds = 0;
         c.chat_filter.strikes = -1;
         c.chat_filter.ban_minutes = 0;
       },
       [](const Config& c) {
         EXPECT_EQ(c.poll_seconds, 10);
         EXPECT_EQ(c.chat_seconds, 3);
         EXPECT_EQ(c.chat_filter.strikes, 3);
         EXPECT_EQ(c.chat_filter.ban_minutes, 60);
       }},
      {"server name and port",
       [](Config& c) {
         // A missing name is taken from the id. Ports differ from the counts above: only 0 is
         // replaced, by 27020, and -1 stays.
         c.servers = {Server{.id = "a", .host = "h"},
                      Server{.id = "b", .name = "Bee", .host = "h", .rcon_port = -1},
                      Server{.id = "c", .host = "h", .rcon_port = 27015}};
       },
       [](const Config& c) {
         EXPECT_EQ(c.servers[0].name, "a");
         EXPECT_EQ(c.servers[0].rcon_port, 27020);
         EXPECT_EQ(c.servers[1].name, "Bee");
         EXPECT_EQ(c.servers[1].rcon_port, -1) << "a negative port stays and fails validation";
         EXPECT_EQ(c.servers[2].rcon_port, 27015);
       }},
      {"macro role",
       [](Config& c) {
         // A macro without a role gets the highest one, so nobody of lower rank may use it until
         // its owner says so.
         c.macros = {Macro{"m", {"x"}, ""}, Macro{"n", {"y"}, "viewer"}};
       },
       [](const Config& c) {
         EXPECT_EQ(c.macros[0].role, "admin");
         EXPECT_EQ(c.macros[1].role, "viewer");
       }},
      {"blanks are not empty",
       [](Config& c) {
         // Only the empty string counts as missing; a blank is a value that was set.
         c.listen = " ";
         c.servers = {Server{.id = "a", .name = " ", .host = "h"}};
       },
       [](const Config& c) {
         EXPECT_EQ(c.listen, " ");
         EXPECT_EQ(c.servers[0].name, " ");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    c.edit(cfg);
    Defaults(cfg);
    c.check(cfg);
    // Runs Defaults on its own result. A rule that reacted to a value filled in by another would
    // show up here.
    Config again = cfg;
    Defaults(again);
    EXPECT_EQ(again, cfg) << "Defaults is idempotent";
  }
}

TEST(RoleTest, RankAndAllows) {
  struct RankCase {
    std::string role;
    int rank;
  };
  // Known roles rank from 1 and anything else is 0. Case and blanks count, so "Admin" and " admin"
  // are unknown. Known is the same as a rank above 0.
  const RankCase ranks[] = {{"viewer", 1}, {"moderator", 2}, {"admin", 3}, {"", 0},
                            {"Admin", 0},  {"owner", 0},     {" admin", 0}};
  for (const auto& c : ranks) {
    SCOPED_TRACE(c.role);
    EXPECT_EQ(Rank(c.role), c.rank);
    EXPECT_EQ(Known(c.role), c.rank > 0);
  }

  struct AllowCase {
    std::string role, need;
    bool allowed;
  };
  // The role must be known and rank at least as high as `need`. An unknown or empty need ranks 0,
  // so "viewer" passes for "owner": 1 >= 0. Comparing ranks alone is not enough, since "" for ""
  // would be 0 >= 0 and pass; the table expects false there.
  const AllowCase allows[] = {
      {"moderator", "viewer", true}, {"viewer", "moderator", false},
      {"admin", "", true},           {"", "viewer", false},
      {"admin", "admin", true},      {"moderator", "admin", false},
      {"viewer", "viewer", true},    {"viewer", "owner", true},
      {"owner", "viewer", false},    {"", "", false},
      {"Admin", "viewer", false},    {"admin", "moderator", true},
  };
  for (const auto& c : allows) {
    SCOPED_TRACE(c.role + " needs " + c.need);
    EXPECT_EQ(Allows(c.role, c.need), c.allowed);
  }
}

// The file form of every record: keys in field order, optional keys left out
// when empty, escapes for <, > and &.
TEST(ConfigJsonTest, WritesRecordsInFieldOrder) {
  // Filled by position, so the order of the fields in Server matters here as well as in the text.
  // The last value, 120, is auto_start_sec, written as "auto_start_after".
  Server full{"a", "A", "h", 27020, "pw", 27015, "start.bat", true, 120};
  EXPECT_EQ(json::Marshal(full),
            R"({"id":"a","name":"A","host":"h","rcon_port":27020,"password":"pw",)"
            R"("query_port":27015,"start_command":"start.bat","auto_start":true,)"
            R"("auto_start_after":120})");
  // Shows which keys remain when the optional ones are empty. rcon_port and query_port are always
  // among them.
  Server bare{.id = "a", .name = "a", .host = "h", .rcon_port = 27020};
  EXPECT_EQ(json::Marshal(bare),
            R"({"id":"a","name":"a","host":"h","rcon_port":27020,"query_port":0})");

  // `every` is empty because the job uses `at`, and yet its key is written. "when_empty" and
  // "latest_minutes" are absent from the text below, as neither is set.
  Job job{"j", "n", true, {"a"}, "restart", "", {"04:30"}, {"mon"}, "m", "c", "5m", "r"};
  EXPECT_EQ(json::Marshal(job),
            R"({"id":"j","name":"n","enabled":true,"servers":["a"],"action":"restart",)"
            R"("every":"","at":["04:30"],"days":["mon"],"message":"m","command":"c",)"
            R"("countdown":"5m","reason":"r"})");
  // A restart that waits for an empty server adds its two keys at the end.
  job.when_empty = true;
  job.latest_minutes = 45;
  EXPECT_EQ(json::Marshal(job),
            R"({"id":"j","name":"n","enabled":true,"servers":["a"],"action":"restart",)"
            R"("every":"","at":["04:30"],"days":["mon"],"message":"m","command":"c",)"
            R"("countdown":"5m","reason":"r","when_empty":true,"latest_minutes":45})");
  // Starts from an empty job, so each field has to come from the text for the two to be equal.
  Job back;
  ASSERT_TRUE(json::Unmarshal(json::Marshal(job), back).ok());
  EXPECT_EQ(back, job);
  EXPECT_EQ(json::Marshal(Macro{"m", {"a", "b"}, "admin"}),
            R"({"name":"m","commands":["a","b"],"role":"admin"})");
  EXPECT_EQ(json::Marshal(Notify{"n", "ntfy", "https://x/&", {"join"}, {"a"}}),
            R"({"name":"n","kind":"ntfy","url":"https://x/\u0026","events":["join"],)"
            R"("servers":["a"]})");
  EXPECT_EQ(json::Marshal(User{"u", "viewer", "h"}), R"({"name":"u","role":"viewer","hash":"h"})");
  EXPECT_EQ(json::Marshal(Token{"t", "admin", "d"}), R"({"name":"t","role":"admin","hash":"d"})");
  EXPECT_EQ(json::Marshal(Welcome{true, "<b>&</b>"}),
            R"({"enabled":true,"message":"\u003cb\u003e\u0026\u003c/b\u003e"})");
  // The connection limits are left out at 0 (their defaults), so that a
  // file written without them stays as it was.
  Config limits;
  // No key of a fresh configuration may contain "max_", which covers both limits with one search.
  const std::string bare_text = json::Marshal(limits);
  EXPECT_EQ(bare_text.find("max_"), std::string::npos) << bare_text;
  limits.max_connections = 200;
  limits.max_streams = 50;
  // The neighbours are part of the search text, so it also fixes where the two keys stand: after
  // cookie_secure and before poll_seconds.
  EXPECT_NE(json::Marshal(limits).find(
                R"("cookie_secure":false,"max_connections":200,"max_streams":50,"poll_seconds")"),
            std::string::npos);
  EXPECT_EQ(json::Marshal(ChatFilter{true, {"x"}, "ban", 2, 5}),
            R"({"enabled":true,"words":["x"],"action":"ban","strikes":2,"ban_minutes":5})");
}

TEST(ConfigJsonTest, ReadsLeniently) {
  // Unknown keys are ignored, keys match without regard to case, null gives
  // an empty list, absent keys keep their empty values.
  const char* text = R"({
    "LISTEN": ":1", "Poll_Seconds": 7, "unknown": {"x": [1, 2]},
    "servers": [{"ID": "a", "host": "h", "Auto_Start_After": 9, "extra": true}],
    "users": null,
    "macros": [{"name": "m", "commands": null}],
    "chat_filter": {"Words": ["x"], "action": "kick"}
  })";
  Config cfg;
  // Put in before reading, to show that null empties a list that already has entries instead of
  // leaving it alone.
  cfg.users.push_back(User{"old", "admin", "h"});
  ASSERT_TRUE(json::Unmarshal(text, cfg).ok());
  EXPECT_EQ(cfg.listen, ":1");
  EXPECT_EQ(cfg.poll_seconds, 7);
  ASSERT_EQ(cfg.servers.size(), 1u);
  // Equal to a server with just three fields set: the unknown key left no trace, and the missing
  // name and port were not filled in.
  EXPECT_EQ(cfg.servers[0], (Server{.id = "a", .host = "h", .auto_start_sec = 9}));
  EXPECT_TRUE(cfg.users.empty());
  ASSERT_EQ(cfg.macros.size(), 1u);
  EXPECT_TRUE(cfg.macros[0].commands.empty());
  // Still empty, because reading does not apply defaults; Defaults would make it "admin".
  EXPECT_EQ(cfg.macros[0].role, "");
  EXPECT_EQ(cfg.chat_filter.words, std::vector<std::string>{"x"});
  EXPECT_EQ(cfg.chat_filter.action, "kick");
  // An absent key stays empty here, where Defaults would put "data".
  EXPECT_EQ(cfg.data_dir, "");
}

TEST(ConfigJsonTest, RoleMustBeText) {
  Config cfg;
  Status st = json::Unmarshal(R"({"users": [{"name": "a", "role": 3}]})", cfg);
  EXPECT_FALSE(st.ok());
  // Looks for the place and the reason separately, so the rest of the decoder's wording may
  // change. The index in the path tells which user to correct.
  EXPECT_NE(st.message().find("users[0].role"), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("a role must be a string"), std::string::npos) << st.message();
}

}  // namespace
}  // namespace tw::config
