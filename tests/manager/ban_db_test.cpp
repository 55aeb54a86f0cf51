/*
 * Exercises the ban store through its public calls and through the JSON file it keeps. The plain
 * tests ask single bans about expiry and server scope; the fixture tests open a store, change it,
 * move a manual clock and then look at the file or open a second store to learn what really
 * reached the disk. Two states matter throughout: the table in memory, which takes a change even
 * when writing fails, and the file, which may lag behind until a later write succeeds. Several
 * tests plant a directory where a file should go to force such failures, or overwrite the file by
 * hand to detect an unwanted write.
 */
#include "manager/ban_db.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manager/store_fixture.h"

namespace tw::manager {

// Failures show bans as the file would hold them. Internal linkage keeps
// this printer to this test file.
static void PrintTo(const Ban& b, std::ostream* os) { *os << json::Marshal(b); }

namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

using testing::kAnn;
using testing::kBob;
using testing::kRex;

// The manual clock's first reading, 2023-11-14T22:13:20Z; the tests run two
// hours east of UTC (see StoreTest).
const WallTime kStart = WallTime(seconds(1'700'000'000));

// With the defaults this is a permanent ban that holds on every server. The name and reason stay
// unset and `by` is fixed, so a test that depends on those sets them afterwards. `at` matters
// beyond being stored, since List orders by it.
Ban Make(std::string steam_id, WallTime at, std::optional<WallTime> expires = std::nullopt,
         std::vector<std::string> servers = {}) {
  Ban b;
  b.steam_id = std::move(steam_id);
  b.by = "alice";
  b.at = at;
  b.expires = expires;
  b.servers = std::move(servers);
  return b;
}

// Keeps the order of its input, so comparing the result with a literal list checks the order as
// well as the members.
std::vector<std::string> Ids(const std::vector<Ban>& bans) {
  std::vector<std::string> out;
  for (const Ban& b : bans) out.push_back(b.steam_id);
  return out;
}

using BanDBTest = StoreTest<BanDB, kBansFile>;

// The expiry is exclusive: with an end of kStart plus one hour, a nanosecond earlier is still
// active and the end itself is not. The time the ban was made plays no part, which is why a
// permanent ban is active even an hour before its own `at`.
TEST(BanTest, ActiveUntilTheExpiryInstant) {
  const WallTime end = kStart + hours(1);
  struct Case {
    std::string name;
    std::optional<WallTime> expires;
    WallTime moment;
    bool active;
  };
  const Case cases[] = {
      {"permanent, now", std::nullopt, kStart, true},
      {"permanent, far ahead", std::nullopt, kStart + hours(24 * 365 * 100), true},
      {"permanent, before it was made", std::nullopt, kStart - hours(1), true},
      {"timed, long before", end, kStart, true},
      {"timed, a nanosecond before", end, end - nanoseconds(1), true},
      {"timed, at the instant", end, end, false},
      {"timed, a nanosecond after", end, end + nanoseconds(1), false},
      {"timed, long after", end, end + hours(48), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Make(kRex, kStart, c.expires).Active(c.moment), c.active);
  }
}

// An empty list means every server, even one with an empty id. Otherwise an id must match one
// entry exactly: case counts, spaces are not trimmed, and neither "ark" for "ark-1" nor the
// reverse is a match.
TEST(BanTest, CoversExactServerIds) {
  struct Case {
    std::vector<std::string> servers;
    std::string server;
    bool covers;
  };
  const Case cases[] = {
      {{}, "a", true},           {{}, "", true},          {{}, "anything-else", true},
      {{"a"}, "a", true},        {{"a"}, "b", false},     {{"a"}, "A", false},
      {{"a"}, "", false},        {{"a"}, "a ", false},    {{"ark-1"}, "ark", false},
      {{"ark"}, "ark-1", false}, {{"a", "b"}, "b", true}, {{"a", "b"}, "c", false},
      {{"Ark"}, "ark", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.servers) + " " + c.server);
    EXPECT_EQ(Make(kRex, kStart, std::nullopt, c.servers).Covers(c.server), c.covers);
  }
}

// The table holds one ban per player, and the newer one replaces the older whole, even when it is
// narrower and shorter.
TEST_F(BanDBTest, AddReplacesAnyEarlierBan) {
  auto db = Open();
  ASSERT_TRUE(db);
  Ban permanent = Make(kRex, kStart);
  permanent.reason = "griefing";
  ASSERT_TRUE(db->Add(permanent).ok());
  // Brings the clock to the time at which the second ban is made, so its expiry at 61 minutes is
  // one hour away.
  clock_.Advance(minutes(1));
  Ban timed = Make(kRex, kStart + minutes(1), kStart + minutes(61), {"a"});
  timed.name = "Rex";
  ASSERT_TRUE(db->Add(timed).ok());

  EXPECT_EQ(db->List(), std::vector<Ban>{timed});
  EXPECT_EQ(db->Active(kRex, "a"), timed);
  // The first ban covered every server; had it survived next to the new one, this question would
  // find it.
  EXPECT_EQ(db->Active(kRex, "b"), std::nullopt);
  // The clock now reads kStart plus 61 minutes, exactly the expiry, so the timed ban has just
  // ended.
  clock_.Advance(hours(1));
  EXPECT_EQ(db->Active(kRex, "a"), std::nullopt);  // No permanent ban is left behind.

  // A second store knows just what the file holds. The ended ban is still listed, as expiry alone
  // takes nothing out of the table.
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->List(), std::vector<Ban>{timed});
}

// A ban is returned when it is both unexpired by the store's clock and valid for the server asked
// about; failing either test gives nullopt.
TEST_F(BanDBTest, ActiveAsksExpiryAndServers) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Add(Make(kRex, kStart)).ok());
  ASSERT_TRUE(db->Add(Make(kAnn, kStart, std::nullopt, {"a"})).ok());
  ASSERT_TRUE(db->Add(Make(kBob, kStart, kStart + seconds(30), {"a", "b"})).ok());
  struct Case {
    std::string name;
    nanoseconds after_start;
    std::string steam_id;
    std::string server;
    bool active;
  };
  const Case cases[] = {
      {"everywhere ban on a", seconds(0), kRex, "a", true},
      {"everywhere ban on z", seconds(0), kRex, "z", true},
      {"ban on a, asked for a", seconds(0), kAnn, "a", true},
      {"ban on a, asked for b", seconds(0), kAnn, "b", false},
      {"timed ban on b before its end", seconds(29), kBob, "b", true},
      {"timed ban on c", seconds(0), kBob, "c", false},
      {"timed ban at its end", seconds(30), kBob, "a", false},
      {"timed ban after its end", seconds(31), kBob, "a", false},
      {"no ban at all", seconds(0), "76561198000000009", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets an absolute time instead of advancing, so each row stands alone and a row may go back
    // to an earlier moment than the one before it.
    clock_.SetWall(kStart + c.after_start);
    std::optional<Ban> got = db->Active(c.steam_id, c.server);
    EXPECT_EQ(got.has_value(), c.active);
    if (got) {
      EXPECT_EQ(got->steam_id, c.steam_id);
    }
  }
}

// Expired judges by the moment passed in, not by the clock, and uses the same boundary as Active:
// a ban that ends at t is expired at t. The server list has no influence, and a permanent ban is
// not reported at any moment.
TEST_F(BanDBTest, ExpiredListsEndedBansAndKeepsThem) {
  auto db = Open();
  ASSERT_TRUE(db);
  const WallTime t = kStart + hours(1);
  ASSERT_TRUE(db->Add(Make(kRex, kStart, t)).ok());                      // Ends at t.
  ASSERT_TRUE(db->Add(Make(kAnn, kStart, t - minutes(5), {"a"})).ok());  // Ended before t.
  ASSERT_TRUE(db->Add(Make(kBob, kStart, t + nanoseconds(1))).ok());     // Still running.
  ASSERT_TRUE(db->Add(Make("76561198000000004", kStart)).ok());          // Permanent.
  struct Case {
    std::string name;
    WallTime moment;
    std::vector<std::string> expired;
  };
  const Case cases[] = {
      {"before any end", kStart, {}},
      {"just before t", t - nanoseconds(1), {kAnn}},
      {"at t", t, {kRex, kAnn}},
      {"after every end", t + hours(1), {kRex, kAnn, kBob}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got = Ids(db->Expired(c.moment));
    std::vector<std::string> want = c.expired;
    // Both sides are sorted because this test fixes which bans are reported, not their order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  // Asking reports the ended bans and removes none, so the four added are still there.
  EXPECT_EQ(db->List().size(), 4u);
}

// The times are added as 5, 20 and 0 seconds, so neither the order of adding nor its reverse would
// give the expected 20, 5, 0.
TEST_F(BanDBTest, ListIsNewestFirst) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Add(Make(kAnn, kStart + seconds(5))).ok());
  ASSERT_TRUE(db->Add(Make(kRex, kStart + seconds(20))).ok());
  ASSERT_TRUE(db->Add(Make(kBob, kStart)).ok());
  EXPECT_EQ(Ids(db->List()), (std::vector<std::string>{kRex, kAnn, kBob}));
}

// Names compare exactly, with case: "rex" is another name than "Rex", and the prefix "Re" finds
// nobody. Two players may share a name, so the answer is a list.
TEST_F(BanDBTest, ActiveByNameFindsOnlyActiveBansOfExactlyThatName) {
  auto db = Open();
  ASSERT_TRUE(db);
  Ban rex = Make(kRex, kStart);
  rex.name = "Rex";
  Ban ended = Make(kAnn, kStart, kStart + minutes(1));
  ended.name = "Rex";
  Ban bob = Make(kBob, kStart);
  bob.name = "rex";
  for (const Ban& b : {rex, ended, bob}) ASSERT_TRUE(db->Add(b).ok());
  // Both bans were made at kStart, so this also pins the order for equal times: Rex, who was added
  // first and has the lower id, comes before Ann.
  EXPECT_EQ(Ids(db->ActiveByName("Rex")), (std::vector<std::string>{kRex, kAnn}));
  // This is the very instant at which Ann's ban ends, so she drops out while Rex stays.
  clock_.Advance(minutes(1));
  EXPECT_EQ(Ids(db->ActiveByName("Rex")), std::vector<std::string>{kRex});
  EXPECT_TRUE(db->ActiveByName("Re").empty());
  EXPECT_TRUE(db->ActiveByName("").empty());
}

// Pins the exact text: one space of indent per level, unset fields left out, no newline at the
// end. Times are written in the local zone, so kStart, 22:13:20Z, appears as 00:13:20+02:00 on the
// next day.
TEST_F(BanDBTest, FileLayoutByteForByte) {
  auto db = Open();
  ASSERT_TRUE(db);
  Ban older = Make(kRex, kStart);
  older.name = "Rex";
  older.by = "tidewatch";
  // The odd fractions show how times are printed: 1500 ms gives ":21.5" without trailing zeros,
  // and 7 ns gives nine digits, so no precision is lost.
  Ban newer = Make(kAnn, kStart + milliseconds(1500), kStart + hours(2) + nanoseconds(7),
                   {"ark-1", "ark-2"});
  newer.reason = "<spam> & \"insults\"";
  newer.by = "token:bot";
  // Added oldest last, so the order in the file comes from the times.
  ASSERT_TRUE(db->Add(newer).ok());
  ASSERT_TRUE(db->Add(older).ok());
  EXPECT_EQ(Get(File()),
            "[\n"
            " {\n"
            "  \"steam_id\": \"76561198000000002\",\n"
            "  \"reason\": \"\\u003cspam\\u003e \\u0026 \\\"insults\\\"\",\n"
            "  \"by\": \"token:bot\",\n"
            "  \"at\": \"2023-11-15T00:13:21.5+02:00\",\n"
            "  \"expires\": \"2023-11-15T02:13:20.000000007+02:00\",\n"
            "  \"servers\": [\n"
            "   \"ark-1\",\n"
            "   \"ark-2\"\n"
            "  ]\n"
            " },\n"
            " {\n"
            "  \"steam_id\": \"76561198000000001\",\n"
            "  \"name\": \"Rex\",\n"
            "  \"by\": \"tidewatch\",\n"
            "  \"at\": \"2023-11-15T00:13:20+02:00\"\n"
            " }\n"
            "]");
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(FileMode(), 0600u);

  auto again = Open();
  ASSERT_TRUE(again);
  // Equality after reading back shows that the escapes, the nanoseconds and the zone offset
  // survive the round trip.
  EXPECT_EQ(again->List(), (std::vector<Ban>{newer, older}));
}

TEST_F(BanDBTest, RemoveWritesOnlyWhenABanWasHeld) {
  auto db = Open();
  ASSERT_TRUE(db);
  // Nothing held, nothing written: the file is not even made.
  EXPECT_EQ(db->Remove(kRex), std::nullopt);
  EXPECT_FALSE(fs::exists(File()));

  Ban ban = Make(kRex, kStart);
  ban.name = "Rex";
  ASSERT_TRUE(db->Add(ban).ok());
  // Replaces the file behind the store's back. If the marker survives the next call, that call
  // wrote nothing.
  Put(File(), "marker");
  EXPECT_EQ(db->Remove(kAnn), std::nullopt);
  EXPECT_EQ(Get(File()), "marker");

  // Returns the ban as it was held. The marker then gives way to "[]", because the store writes
  // its table from memory and does not read the file again first.
  EXPECT_EQ(db->Remove(kRex), ban);
  EXPECT_EQ(Get(File()), "[]");
  EXPECT_TRUE(db->List().empty());
  EXPECT_EQ(db->Active(kRex, "a"), std::nullopt);
  EXPECT_EQ(db->Remove(kRex), std::nullopt);
}

TEST_F(BanDBTest, RemoveKeepsTheOtherBans) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Add(Make(kRex, kStart)).ok());
  ASSERT_TRUE(db->Add(Make(kAnn, kStart + seconds(1))).ok());
  // The assertion covers memory alone; the reopened store below shows that the file lost Rex and
  // kept Ann.
  ASSERT_TRUE(db->Remove(kRex).has_value());
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(Ids(again->List()), std::vector<std::string>{kAnn});
}

// The count follows the table in memory, not the file. Reads, flushes and a removal that finds
// nothing leave it alone.
TEST_F(BanDBTest, ChangesCountsEveryChangeOfTheTable) {
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Changes(), 0u);
  // Each step and the count after it: only what changes the table counts,
  // a change whose write failed included.
  struct Step {
    std::string what;
    // Returns void because the ASSERT macros need that. A failed one leaves just this step, and
    // the loop goes on.
    std::function<void()> run;
    // The running total after the step, not the step's own share.
    uint64_t changes;
  };
  const Step steps[] = {
      {"add", [&] { ASSERT_TRUE(db->Add(Make(kRex, kStart)).ok()); }, 1},
      {"replace", [&] { ASSERT_TRUE(db->Add(Make(kRex, kStart, kStart + hours(1))).ok()); }, 2},
      {"remove nothing", [&] { EXPECT_EQ(db->Remove(kAnn), std::nullopt); }, 2},
      {"read",
       [&] {
         (void)db->List();
         (void)db->Expired(kStart + hours(2));
       },
       2},
      {"flush clean", [&] { ASSERT_TRUE(db->Flush().ok()); }, 2},
      {"failed add",
       [&] {
         // A directory in the file's place makes the write fail.
         fs::remove(File());
         ASSERT_TRUE(fs::create_directory(File()));
         // The directory stays in place afterwards, so the flush and the removal that follow
         // cannot write either. The removal still counts, taking the total from 3 to 4.
         EXPECT_FALSE(db->Add(Make(kAnn, kStart)).ok());
       },
       3},
      {"failed flush", [&] { EXPECT_FALSE(db->Flush().ok()); }, 3},
      {"remove", [&] { EXPECT_TRUE(db->Remove(kRex).has_value()); }, 4},
  };
  // The steps share one store and one file, so their order is part of the test and a step cannot
  // be moved without new totals.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.run();
    EXPECT_EQ(db->Changes(), s.changes);
  }
}

TEST_F(BanDBTest, FailedWriteKeepsTheChangeForTheNextWrite) {
  auto db = Open();
  ASSERT_TRUE(db);
  // A directory in the file's place makes the rename fail.
  ASSERT_TRUE(fs::create_directory(File()));
  Status st = db->Add(Make(kRex, kStart));
  EXPECT_FALSE(st.ok());
  // The message has to name the file, so that whoever reads it knows what could not be written.
  EXPECT_NE(st.message().find("bans.json"), std::string::npos) << st.message();
  // The ban holds all the same.
  EXPECT_TRUE(db->Active(kRex, "a").has_value());
  // Ann comes and goes while no write can succeed. She must be absent from the file in the end,
  // which a replay of failed additions alone would get wrong.
  EXPECT_FALSE(db->Add(Make(kAnn, kStart)).ok());
  EXPECT_TRUE(db->Remove(kAnn).has_value());
  ASSERT_TRUE(fs::is_directory(File()));

  fs::remove(File());
  // Each write carries the whole table, so this one success also brings Rex to disk. Bob is listed
  // first because his ban is a second newer.
  ASSERT_TRUE(db->Add(Make(kBob, kStart + seconds(1))).ok());
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(Ids(again->List()), (std::vector<std::string>{kBob, kRex}));
}

TEST_F(BanDBTest, FlushWritesAgainUntilAFailedChangeIsOnDisk) {
  auto db = Open();
  ASSERT_TRUE(db);
  // Nothing failed yet: Flush writes nothing, not even an empty file.
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(db->Add(Make(kAnn, kStart)).ok());

  // A directory where the temporary file goes stops every write, even for
  // root, whom permission bits would not stop.
  const fs::path tmp = dir_ / "bans.json.tmp";
  // Here the earlier step fails: the new content goes to the temporary file before a rename puts
  // it in place, so bans.json keeps its last good content.
  ASSERT_TRUE(fs::create_directory(tmp));
  Status added = db->Add(Make(kRex, kStart + seconds(1)));
  EXPECT_FALSE(added.ok());
  EXPECT_NE(added.message().find("bans.json.tmp"), std::string::npos) << added.message();
  Status removed;
  // The two results answer different questions: the return value says whether a ban was held, the
  // status whether the change reached the disk. Here the first succeeds and the second fails.
  EXPECT_TRUE(db->Remove(kAnn, &removed).has_value());
  EXPECT_FALSE(removed.ok());
  EXPECT_FALSE(db->Flush().ok());
  // In force in memory, stale on disk.
  EXPECT_EQ(Ids(db->List()), std::vector<std::string>{kRex});
  // Opens a separate store on the same file. It sees Ann alone, the state of the last successful
  // write, while the first store already holds just Rex.
  EXPECT_EQ(Ids(Open()->List()), std::vector<std::string>{kAnn});

  fs::remove(tmp);
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(Ids(Open()->List()), std::vector<std::string>{kRex});
  // Written: the next Flush has nothing to do.
  Put(File(), "[]");
  // Were the failed change still marked as pending, this call would replace "[]" with Rex's ban.
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(Get(File()), "[]");

  // A successful change clears a failure too, and Remove reports it.
  ASSERT_TRUE(fs::create_directory(tmp));
  EXPECT_FALSE(db->Add(Make(kBob, kStart)).ok());
  fs::remove(tmp);
  // Starts as an error, so finding it ok afterwards proves that Remove set it.
  Status ok_removed = Error("untouched");
  EXPECT_TRUE(db->Remove(kBob, &ok_removed).has_value());
  EXPECT_TRUE(ok_removed.ok()) << ok_removed.message();
  Put(File(), "[]");
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(Get(File()), "[]");
  // Removing what is not there writes nothing and reports no failure.
  Status none = Error("untouched");
  // With no ban held there is no write to report on, so the caller's status keeps its earlier
  // value.
  EXPECT_FALSE(db->Remove(kBob, &none).has_value());
  EXPECT_EQ(none.message(), "untouched");
}

// Reading is lenient about what hand editing brings, such as another case in the keys, extra keys,
// null values and repeated players. The offsets differ too: 00:13:20+02:00 is the same instant as
// 22:13:20Z, so it equals t1.
TEST_F(BanDBTest, OpenReadsBansAsStaffMayHaveEditedThem) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<Ban> want;  // In List order.
  };
  const WallTime t1 = kStart;
  const WallTime t2 = kStart + minutes(1);
  // The expected survivor of the duplicate case carries nothing over from the first entry; its
  // name, author, time, expiry and servers are those of the second.
  Ban expiring = Make("1", t2, t2 + hours(1), {"a"});
  expiring.by = "bob";
  expiring.name = "New";
  Ban folded = Make("2", t1, std::nullopt, {"x", "y"});
  folded.name = "Ann";
  folded.reason = "r";
  folded.by = "tidewatch";
  const Case cases[] = {
      {"empty array", "[]", {}},
      {"null", "null", {}},
      {"a later duplicate replaces the earlier ban",
       R"([{"steam_id":"1","name":"Old","by":"alice","at":"2023-11-14T22:13:20Z"},
           {"steam_id":"1","name":"New","by":"bob","at":"2023-11-14T22:14:20Z",
            "expires":"2023-11-14T23:14:20Z","servers":["a"]}])",
       {expiring}},
      {"keys in any case, unknown keys ignored",
       R"([{"Steam_ID":"2","NAME":"Ann","Reason":"r","BY":"tidewatch",
            "At":"2023-11-15T00:13:20+02:00","SERVERS":["x","y"],"note":1}])",
       {folded}},
      {"null expiry is permanent",
       R"([{"steam_id":"3","by":"alice","at":"2023-11-14T22:13:20Z","expires":null}])",
       {Make("3", t1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the file and opens a new store, so nothing carries over from the case
    // before.
    Put(File(), c.file);
    auto db = Open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->List(), c.want);
    EXPECT_EQ(Get(File()), c.file);  // Opening never writes.
  }
}

// A missing file is a normal first start, not an error, and neither opening nor reading creates
// it.
TEST_F(BanDBTest, MissingFileIsAnEmptyStore) {
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->List().empty());
  EXPECT_TRUE(db->Expired(kStart + hours(1000)).empty());
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(BanDBTest, MalformedFileFailsOpenAndIsLeftAlone) {
  // The cases go from broken JSON to valid JSON of the wrong shape: an object at the top, an entry
  // that is no object, a time that does not parse, a number as expiry, servers that are no list of
  // strings. An empty file fails too, unlike one that says null.
  ExpectEachFailsOpen({
      "[",
      "",
      "{}",
      "[\"76561198000000001\"]",
      R"([{"steam_id":"1","by":"a","at":"now"}])",
      R"([{"steam_id":"1","by":"a","at":"2023-11-14T22:13:20Z","expires":3}])",
      R"([{"steam_id":"1","servers":"a"}])",
      R"([{"steam_id":"1","servers":[1]}])",
  });
}

TEST_F(BanDBTest, UnreadableFileFailsOpen) { ExpectUnreadableFailsOpen(); }

// Watch loops ask while staff ban and unban and housekeeping looks for
// expired bans; TSan checks the locking, the final file checks that the last
// writes won.
TEST_F(BanDBTest, ManyThreadsAtOnce) {
  auto db = Open();
  ASSERT_TRUE(db);
  constexpr int kThreads = 6;
  constexpr int kRounds = 60;
  {
    // The inner block matters: leaving it destroys the vector, which joins the threads, so the
    // checks below see a table at rest.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is copied because the loop changes it while threads run; the captured references
      // outlive the threads.
      threads.emplace_back([&, t] {
        // One id per thread, for example 76561198000000103 for thread 3. As no other thread
        // touches it, each thread can predict its own results despite the contention.
        const std::string mine = "7656119800000010" + std::to_string(t);
        for (int i = 0; i < kRounds; ++i) {
          EXPECT_TRUE(db->Add(Make(mine, kStart + seconds(i), kStart + hours(1))).ok());
          EXPECT_TRUE(db->Active(mine, "a").has_value());
          // Nobody adds Rex. This call and the two after it are there to read the table while
          // other threads change it, so their results are ignored.
          db->Active(kRex, "a");
          db->List();
          db->Expired(kStart + hours(2));
          // Rounds 0, 2, up to 58 remove the ban again; the last, 59, is odd and leaves it. An odd
          // kRounds would leave the table empty and break the count below.
          if (i % 2 == 0) {
            EXPECT_TRUE(db->Remove(mine).has_value());
          }
        }
      });
    }
  }
  std::vector<Ban> left = db->List();
  EXPECT_EQ(left.size(), static_cast<size_t>(kThreads));
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->List().size(), left.size());
  // Each survivor must date from round 59, so its time is kStart plus 59 seconds; an older one
  // would mean a lost update.
  for (const Ban& b : left) EXPECT_EQ(b.at, kStart + seconds(kRounds - 1));
}

}  // namespace
}  // namespace tw::manager
