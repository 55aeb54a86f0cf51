/*
 * Drives the store of player records through its public calls and checks both what it answers and
 * what it leaves on disk. Sightings change the records in memory and reach the JSON file with the
 * next Flush, while an annotation is written at once; a second Open of the same directory shows
 * what was really saved. Time moves only when a test advances the manual clock, so expected times
 * and file bytes are exact. The later tests open the store with a cap per server and collect its
 * reports, to check whose records give way when a share is full.
 */
#include "manager/player_db.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"

#include "manager/store_fixture.h"
#include "support/players.h"

namespace tw::manager {

// Failures show records as the file would hold them. Internal linkage keeps
// this printer to this test file.
static void PrintTo(const PlayerRecord& r, std::ostream* os) { *os << json::Marshal(r); }

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

using testing::kAnn;
using testing::kBob;
using testing::kCarol;
using testing::kDan;
using testing::kDave;
using testing::kEve;
using testing::kRex;

// The base supplies the directory, the clock and the helpers that open the store and read or
// replace its file. Each Open builds a separate store over the same file, so two of them share
// only what has been written.
class PlayerDBTest : public StoreTest<PlayerDB, kPlayersFile> {
 protected:
  // The manual clock's first reading, 2023-11-14T22:13:20Z.
  static WallTime Start() { return kClockStart; }
};

// The first sighting sets both times to the clock's reading. No time has passed and the last
// argument says it is no join, so seconds and joins both stay 0. What Seen returns must equal what
// Get finds afterwards.
TEST_F(PlayerDBTest, FirstSightingMakesTheRecord) {
  auto db = Open();
  ASSERT_TRUE(db);
  PlayerRecord got = db->Seen(kRex, "Rex", "ark-1", nanoseconds(0), false);
  PlayerRecord want{kRex, "Rex", Start(), Start(), 0, 0, "ark-1", "", false};
  EXPECT_EQ(got, want);
  EXPECT_EQ(db->Get(kRex), want);
}

// The platform a server's log names is kept on the record of a known player
// and written by the next Flush; a player the store does not know gets none.
TEST_F(PlayerDBTest, SetPlatformKeepsThePlatformOfAKnownPlayer) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kRex, "Rex", "ark-1", nanoseconds(0), false);
  ASSERT_TRUE(db->Flush().ok());
  ASSERT_TRUE(db->SetPlatform(kRex, "PS5").ok());
  EXPECT_EQ(db->Get(kRex)->platform, "PS5");
  Status unknown = db->SetPlatform(kAnn, "Xbox");
  EXPECT_TRUE(unknown.IsNotFound());
  EXPECT_EQ(unknown.message(), "no such player");
  EXPECT_FALSE(db->Get(kAnn).has_value());
  // Seen leaves the platform as it was.
  db->Seen(kRex, "Rex", "ark-1", nanoseconds(0), true);
  ASSERT_TRUE(db->Flush().ok());
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Get(kRex)->platform, "PS5");
  // The key is the record's last and left out when empty.
  EXPECT_TRUE(json::Marshal(PlayerRecord{.steam_id = kRex, .platform = "Steam"})
                  .ends_with(R"("joins":0,"platform":"Steam"})"));
  EXPECT_EQ(json::Marshal(PlayerRecord{.steam_id = kRex}).find("platform"), std::string::npos);
}

// A record counts whole seconds, so what is left below a second must be carried to the next call.
// Of 9.8 s, 9 are counted and 0.8 s waits; another 0.2 s completes the tenth second. Rounding each
// call down by itself would lose up to a second per poll: ten calls of 999,999,999 ns would give 0
// instead of 9.
TEST_F(PlayerDBTest, SecondsCarryTheirFractionsFromCallToCall) {
  struct Case {
    std::string name;
    std::vector<nanoseconds> elapsed;
    int64_t seconds;
  };
  const Case cases[] = {
      {"nothing", {nanoseconds(0)}, 0},
      {"9.8 s adds 9", {milliseconds(9800)}, 9},
      {"9.8 s and then 0.2 s add 10", {milliseconds(9800), milliseconds(200)}, 10},
      {"three times 2.5 s add 7 of the 7.5",
       {milliseconds(2500), milliseconds(2500), milliseconds(2500)},
       7},
      {"just under a second, ten times", std::vector<nanoseconds>(10, nanoseconds(999'999'999)), 9},
      {"whole seconds add up", {seconds(10), seconds(30), seconds(1)}, 41},
      {"a second and a nanosecond", {nanoseconds(1'000'000'001), nanoseconds(1'000'000'001)}, 2},
      {"polls a quarter second late and early",
       {milliseconds(1250), milliseconds(750), milliseconds(1250), milliseconds(750)},
       4},
      {"a negative time adds nothing", {milliseconds(-1500), milliseconds(500)}, 0},
  };
  // Nothing is flushed in this loop, so every Open finds no file and no case inherits seconds or
  // fractions from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = Open();
    ASSERT_TRUE(db);
    PlayerRecord last;
    for (nanoseconds e : c.elapsed) last = db->Seen(kRex, "Rex", "a", e, false);
    EXPECT_EQ(last.seconds, c.seconds);
    EXPECT_EQ(db->Get(kRex)->seconds, c.seconds);
  }
}

// The carried fraction belongs to the player and follows him between servers. Rex has 0.6 s on a
// and 0.6 s on b, 1.2 s together, which counts 1. Ann's two times 0.3 s give 0.6 s and count
// nothing until 0.4 s more makes the full second.
TEST_F(PlayerDBTest, EachPlayerCarriesHisOwnFraction) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kRex, "Rex", "a", milliseconds(600), false);
  db->Seen(kAnn, "Ann", "a", milliseconds(300), false);
  db->Seen(kRex, "Rex", "b", milliseconds(600), false);
  db->Seen(kAnn, "Ann", "a", milliseconds(300), false);
  EXPECT_EQ(db->Get(kRex)->seconds, 1);
  EXPECT_EQ(db->Get(kAnn)->seconds, 0);
  db->Seen(kAnn, "Ann", "a", milliseconds(400), false);
  EXPECT_EQ(db->Get(kAnn)->seconds, 1);
  // The fraction stays out of the file, which holds whole seconds.
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_NE(testing::ReadWhole(File()).find("\"seconds\": 1,"), std::string::npos);
}

// A sighting replaces the name, the last time and the server, and adds to the seconds; joins grows
// only when the last argument is true, so it goes 1, 1, 2 over the three calls. The first time,
// the notes and the watch mark must survive every sighting, since a poll knows nothing of them.
TEST_F(PlayerDBTest, LaterSightingsUpdateOnlyWhatThePollKnows) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kRex, "Rex", "a", seconds(0), true);
  EXPECT_TRUE(db->Annotate(kRex, "griefed twice", true).ok());
  clock_.Advance(seconds(10));
  PlayerRecord got = db->Seen(kRex, "Rexy", "b", seconds(10), false);
  PlayerRecord want{kRex, "Rexy",          Start(), Start() + seconds(10), 10, 1,
                    "b",  "griefed twice", true};
  EXPECT_EQ(got, want);
  clock_.Advance(seconds(10));
  got = db->Seen(kRex, "Rexy", "a", seconds(10), true);
  want = {kRex, "Rexy", Start(), Start() + seconds(20), 20, 2, "a", "griefed twice", true};
  EXPECT_EQ(got, want);
  EXPECT_EQ(db->Get(kRex), want);
}

// Changes to what Seen, Get and List hand out must not reach the store. Each of the three results
// is altered in a different field, so the final comparison would show which one leaked.
TEST_F(PlayerDBTest, RecordsLeaveOnlyAsCopies) {
  auto db = Open();
  ASSERT_TRUE(db);
  PlayerRecord seen = db->Seen(kRex, "Rex", "a", seconds(5), true);
  seen.name = "changed";
  seen.seconds = 99;
  std::optional<PlayerRecord> got = db->Get(kRex);
  ASSERT_TRUE(got);
  got->notes = "changed";
  std::vector<PlayerRecord> list = db->List();
  list[0].watch = true;
  EXPECT_EQ(db->Get(kRex), (PlayerRecord{kRex, "Rex", Start(), Start(), 5, 1, "a", "", false}));
}

// Another player is stored first, so the misses come from looking up the id and not from an empty
// store. An empty id is a plain miss too.
TEST_F(PlayerDBTest, GetOfAnUnknownPlayer) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kRex, "Rex", "a", seconds(0), false);
  EXPECT_EQ(db->Get(kAnn), std::nullopt);
  EXPECT_EQ(db->Get(""), std::nullopt);
}

// Staff may note a player before any server has seen him. Both of his times are then the moment of
// the annotation, three seconds after the start, and name, seconds and joins stay empty or 0. In
// the file an empty name is still written, but the empty last server is left out. Times carry the
// local offset: 22:13:23Z appears as 00:13:23+02:00 on the next day.
TEST_F(PlayerDBTest, AnnotateMakesARecordForAnUnseenPlayer) {
  auto db = Open();
  ASSERT_TRUE(db);
  clock_.Advance(seconds(3));
  EXPECT_TRUE(db->Annotate(kAnn, "ask about the base", true).ok());
  PlayerRecord want{
      kAnn, "", Start() + seconds(3), Start() + seconds(3), 0, 0, "", "ask about the base", true};
  EXPECT_EQ(db->Get(kAnn), want);
  EXPECT_EQ(db->List(), std::vector<PlayerRecord>{want});
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(Get(File()),
            "[\n"
            " {\n"
            "  \"steam_id\": \"76561198000000002\",\n"
            "  \"name\": \"\",\n"
            "  \"first_seen\": \"2023-11-15T00:13:23+02:00\",\n"
            "  \"last_seen\": \"2023-11-15T00:13:23+02:00\",\n"
            "  \"seconds\": 0,\n"
            "  \"joins\": 0,\n"
            "  \"notes\": \"ask about the base\",\n"
            "  \"watch\": true\n"
            " }\n"
            "]");
}

// The clock moves a minute before the note is made, yet the last time stays at the sighting.
// Annotate replaces notes and watch together, so an empty note with false clears both and leaves
// the record itself in place.
TEST_F(PlayerDBTest, AnnotateKeepsWhatWasSeenAndCanClear) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kRex, "Rex", "a", seconds(4), true);
  clock_.Advance(seconds(60));
  EXPECT_TRUE(db->Annotate(kRex, "note", true).ok());
  PlayerRecord want{kRex, "Rex", Start(), Start(), 4, 1, "a", "note", true};
  EXPECT_EQ(db->Get(kRex), want);
  EXPECT_TRUE(db->Annotate(kRex, "", false).ok());
  want.notes = "";
  want.watch = false;
  EXPECT_EQ(db->Get(kRex), want);
}

// Ann is seen at 0 s and again at 3 s, Rex at 1 s and Bob at 2 s, so the order is Ann, Bob, Rex.
// Had the note at 4 s moved Rex's last time, he would come first.
TEST_F(PlayerDBTest, ListPutsTheMostRecentlySeenFirst) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kAnn, "Ann", "a", seconds(0), false);
  clock_.Advance(seconds(1));
  db->Seen(kRex, "Rex", "a", seconds(0), false);
  clock_.Advance(seconds(1));
  db->Seen(kBob, "Bob", "a", seconds(0), false);
  clock_.Advance(seconds(1));
  db->Seen(kAnn, "Ann", "b", seconds(0), false);
  // An annotation of a known player does not count as a sighting.
  clock_.Advance(seconds(1));
  EXPECT_TRUE(db->Annotate(kRex, "n", false).ok());
  std::vector<std::string> ids;
  for (const PlayerRecord& r : db->List()) ids.push_back(r.steam_id);
  EXPECT_EQ(ids, (std::vector<std::string>{kAnn, kBob, kRex}));
}

TEST_F(PlayerDBTest, FileLayoutByteForByte) {
  auto db = Open();
  ASSERT_TRUE(db);
  clock_.Advance(milliseconds(500));
  db->Seen(kRex, "<Rex> & \"Co\"", "ark-1", milliseconds(2500), true);
  clock_.Advance(nanoseconds(120'000'000));
  db->Seen(kRex, "<Rex> & \"Co\"", "ark-2", seconds(1), false);
  EXPECT_TRUE(db->Annotate(kRex, "line one\nline two", false).ok());
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(Get(File()),
            "[\n"
            " {\n"
            "  \"steam_id\": \"76561198000000001\",\n"
            "  \"name\": \"\\u003cRex\\u003e \\u0026 \\\"Co\\\"\",\n"
            "  \"first_seen\": \"2023-11-15T00:13:20.5+02:00\",\n"
            "  \"last_seen\": \"2023-11-15T00:13:20.62+02:00\",\n"
            "  \"seconds\": 3,\n"
            "  \"joins\": 1,\n"
            "  \"last_server\": \"ark-2\",\n"
            "  \"notes\": \"line one\\nline two\"\n"
            " }\n"
            "]");
  // The file may be read and written by its owner alone.
  EXPECT_EQ(FileMode(), 0600u);
}

// The tests put a marker in the file behind the open store's back. If the marker is still there
// after a Flush, nothing was written; if it is gone, the store wrote its records over it.
TEST_F(PlayerDBTest, FlushWritesOnlyWhenSomethingChanged) {
  auto db = Open();
  ASSERT_TRUE(db);
  // A clean store leaves a missing file missing.
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_FALSE(fs::exists(File()));

  db->Seen(kRex, "Rex", "a", seconds(1), true);
  ASSERT_TRUE(db->Flush().ok());
  ASSERT_TRUE(fs::exists(File()));

  // Nothing changed since: the file is not touched.
  Put(File(), "marker");
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(Get(File()), "marker");

  // Reads leave the store clean too.
  db->Get(kRex);
  db->List();
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(Get(File()), "marker");

  // The sighting repeats the same name, server and time with no seconds added, so the record comes
  // out unchanged and must still count as a change. The second Flush in each round checks that a
  // successful write leaves the store clean again.
  struct Change {
    std::string name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"a sighting", [&] { db->Seen(kRex, "Rex", "a", seconds(0), false); }},
      {"an annotation", [&] { EXPECT_TRUE(db->Annotate(kAnn, "n", false).ok()); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    Put(File(), "marker");
    c.make();
    ASSERT_TRUE(db->Flush().ok());
    EXPECT_NE(Get(File()), "marker");
    Put(File(), "marker");
    ASSERT_TRUE(db->Flush().ok());
    EXPECT_EQ(Get(File()), "marker");
  }
}

// A failed write must leave the store dirty. If Flush cleared that state before the rename had
// succeeded, the second call would report success and the seven seconds would never reach the
// disk.
TEST_F(PlayerDBTest, FailedFlushIsRetried) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kRex, "Rex", "a", seconds(7), true);
  // A directory in the file's place makes the rename fail.
  ASSERT_TRUE(fs::create_directory(File()));
  Status st = db->Flush();
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("players.json"), std::string::npos) << st.message();
  EXPECT_FALSE(db->Flush().ok());  // Still dirty, so it tries again.
  ASSERT_TRUE(fs::is_directory(File()));

  fs::remove(File());
  ASSERT_TRUE(db->Flush().ok());  // No new change was needed.
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Get(kRex), (PlayerRecord{kRex, "Rex", Start(), Start(), 7, 1, "a", "", false}));
}

TEST_F(PlayerDBTest, AnnotateWritesAtOnceAndAFailureIsFlushedLater) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Annotate(kRex, "griefer", true).ok());
  // A second store opened on the same directory sees the note without any Flush, so Annotate
  // itself must have written it.
  EXPECT_EQ(Open()->Get(kRex)->notes, "griefer");

  // A directory where the temporary file goes stops every write, even for
  // root, whom permission bits would not stop.
  const fs::path tmp = dir_ / "players.json.tmp";
  ASSERT_TRUE(fs::create_directory(tmp));
  // The call fails, but only the write did: the new note and the cleared watch mark stay in
  // memory. A caller must not take the error to mean that the old note still holds.
  Status st = db->Annotate(kRex, "banned twice", false);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("players.json.tmp"), std::string::npos) << st.message();
  EXPECT_EQ(db->Get(kRex)->notes, "banned twice");  // In force in memory.
  // Only the temporary name is blocked, so the real file can still be opened and holds the last
  // complete write.
  EXPECT_EQ(Open()->Get(kRex)->notes, "griefer");   // Stale on disk.
  EXPECT_FALSE(db->Flush().ok());

  fs::remove(tmp);
  // The failed annotation left the store dirty, so this Flush writes it with no further change.
  ASSERT_TRUE(db->Flush().ok());
  std::optional<PlayerRecord> back = Open()->Get(kRex);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->notes, "banned twice");
  EXPECT_FALSE(back->watch);
}

// The three records cover a joined player, one seen half a second off the full second and one
// known only by annotation. Comparing the whole lists checks their order as well as their fields,
// fractions of time included.
TEST_F(PlayerDBTest, ReopeningReadsBackEveryRecord) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Seen(kRex, "Rex", "a", seconds(30), true);
  clock_.Advance(milliseconds(1500));
  db->Seen(kAnn, "Ann <3", "b", seconds(0), false);
  clock_.Advance(milliseconds(1500));
  EXPECT_TRUE(db->Annotate(kBob, "unseen & watched", true).ok());
  ASSERT_TRUE(db->Flush().ok());

  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->List(), db->List());
  // A reopened store is clean: flushing does not rewrite the file.
  Put(File(), "marker");
  ASSERT_TRUE(again->Flush().ok());
  EXPECT_EQ(Get(File()), "marker");
}

// A later duplicate replaces the whole record, so the earlier watch mark does not carry over.
// Offsets are converted: 00:14:20+02:00 is 22:14:20Z, the same moment as t2. Absent times become
// the zero WallTime and not the time of opening.
TEST_F(PlayerDBTest, OpenReadsRecordsAsStaffMayHaveEditedThem) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<PlayerRecord> want;  // In List order.
  };
  const WallTime t1 = WallTime(seconds(1'700'000'000));
  const WallTime t2 = t1 + seconds(60);
  const Case cases[] = {
      {"empty array", "[]", {}},
      {"null", "null", {}},
      {"a later duplicate replaces the earlier record",
       R"([{"steam_id":"1","name":"Old","first_seen":"2023-11-14T22:13:20Z",
            "last_seen":"2023-11-14T22:13:20Z","seconds":5,"joins":1,"watch":true},
           {"steam_id":"1","name":"New","first_seen":"2023-11-14T22:14:20Z",
            "last_seen":"2023-11-14T22:14:20Z","seconds":9,"joins":2}])",
       {{"1", "New", t2, t2, 9, 2, "", "", false}}},
      {"keys in any case, unknown keys ignored",
       R"([{"STEAM_ID":"2","Name":"Ann","First_Seen":"2023-11-14T22:13:20Z",
            "LAST_SEEN":"2023-11-15T00:14:20+02:00","Seconds":3,"JOINS":4,
            "Last_Server":"ark-1","NOTES":"n","Watch":true,"colour":"blue"}])",
       {{"2", "Ann", t1, t2, 3, 4, "ark-1", "n", true}}},
      {"absent keys stay empty",
       R"([{"steam_id":"3"}])",
       {{"3", "", WallTime(), WallTime(), 0, 0, "", "", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(File(), c.file);
    auto db = Open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->List(), c.want);
  }
}

// Opening alone must not create the file; only a write does.
TEST_F(PlayerDBTest, MissingFileIsAnEmptyStore) {
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->List().empty());
  EXPECT_FALSE(fs::exists(File()));
}

// An empty file is malformed, unlike a missing one, which opens as an empty store. Also refused
// are an id given as a number, a fraction in seconds and a second value after the array.
TEST_F(PlayerDBTest, MalformedFileFailsOpenAndIsLeftAlone) {
  ExpectEachFailsOpen({
      "[",
      "",
      "{}",
      "[1]",
      R"([{"steam_id": 76561198000000001}])",
      R"([{"steam_id":"1","first_seen":"yesterday"}])",
      R"([{"steam_id":"1","seconds":1.5}])",
      R"([{"steam_id":"1"}] [])",
  });
}

TEST_F(PlayerDBTest, UnreadableFileFailsOpen) { ExpectUnreadableFailsOpen(); }

// Watch loops, request handlers and housekeeping all use the store at once;
// TSan checks the locking, the totals check that no update is lost.
TEST_F(PlayerDBTest, ManyThreadsAtOnce) {
  auto db = Open();
  ASSERT_TRUE(db);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  const std::vector<std::string> ids = {kRex, kAnn, kBob};
  {
    // The block ends by joining every jthread, so the totals below are read when no thread is
    // still changing them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          for (const std::string& id : ids) {
            db->Seen(id, "p" + std::to_string(t), "s" + std::to_string(t), milliseconds(1500),
                     true);
          }
          // Rounds 0, 10 and 20 pick ids 0, 1 and 2, so the notes reach all three players while
          // other threads are seeing them.
          if (i % 10 == 0)
            EXPECT_TRUE(
                db->Annotate(ids[static_cast<size_t>(i) % ids.size()], "n", t % 2 == 0).ok());
          if (i % 25 == 0) {
            clock_.Advance(milliseconds(1));
            EXPECT_TRUE(db->Flush().ok());
          }
          // Each thread has seen all three players before it first gets here, so the count is
          // exact from round 0 on, whatever the other threads do.
          if (i % 7 == 0) {
            EXPECT_EQ(db->List().size(), ids.size());
            EXPECT_TRUE(db->Get(ids[0]).has_value());
          }
        }
      });
    }
  }
  // Names, servers and notes depend on which thread came last and are not checked. The sums do
  // not: 8 threads of 200 rounds make 1600 joins and 1600 times 1.5 s, or 2400 seconds, for each
  // player.
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto rec = db->Get(id);
    ASSERT_TRUE(rec);
    // 1.5 s a sighting, the halves carried from one to the next.
    EXPECT_EQ(rec->seconds, kThreads * kRounds * 3 / 2);
    EXPECT_EQ(rec->joins, kThreads * kRounds);
  }
  ASSERT_TRUE(db->Flush().ok());
  auto again = Open();
  ASSERT_TRUE(again);
  for (const std::string& id : ids) EXPECT_EQ(again->Get(id), db->Get(id));
}

// A store with a small cap per server, a ban list of its own and every cap
// report kept.
class PlayerDBCapTest : public PlayerDBTest {
 protected:
  // Both callbacks use the fixture's members, so a store must not outlive the test. The ban list
  // is consulted when the store asks, which lets a test ban a player after he was seen. Reports of
  // every store opened in one test land in the same list. A failed Open is recorded as a failure
  // and returns null.
  std::unique_ptr<PlayerDB> OpenCapped(size_t cap) {
    auto db = PlayerDB::Open(
        dir_, clock_,
        {.per_server = cap,
         .banned = [this](const PlayerRecord& r) { return banned_.contains(r.steam_id); },
         .on_capped = [this](const StoreCapped& c) { reports_.push_back(c); }});
    EXPECT_TRUE(db.ok()) << db.error().message();
    return db.ok() ? std::move(*db) : nullptr;
  }

  // Sees `id` on `server` one second after the previous sighting.
  void SeeLater(PlayerDB& db, const std::string& id, const std::string& server) {
    clock_.Advance(seconds(1));
    db.Seen(id, "P" + id.substr(id.size() - 3), server, seconds(0), true);
  }

  // These made-up ids start above those of the named players, so the two sets do not collide.
  static std::string Fresh(int i) { return std::to_string(76561199000000000 + i); }

  // Sorted by id and not by last sighting, so the expected lists in the tests must be in id order.
  std::vector<std::string> IdsOn(const PlayerDB& db, const std::string& server) const {
    std::vector<std::string> ids;
    for (const PlayerRecord& r : db.List()) {
      if (r.last_on == server) ids.push_back(r.steam_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // (reached, dropped) of each report, all of server `server` and store
  // "players".
  std::vector<std::pair<bool, uint64_t>> Reports(const std::string& server) const {
    // Expectations inside the loop make a report from any other server fail the test, so a caller
    // also learns that the other servers stayed below their cap.
    std::vector<std::pair<bool, uint64_t>> out;
    for (const StoreCapped& c : reports_) {
      EXPECT_EQ(c.server, server);
      EXPECT_STREQ(c.store, kStorePlayers);
      out.emplace_back(c.reached, c.dropped);
    }
    return out;
  }

  std::set<std::string> banned_;
  std::vector<StoreCapped> reports_;
};

// Server a is full with five: Rex, Ann and Bob are protected by a note, a watch mark and a ban,
// which leaves Dan and Eve to choose from. Dan's second sighting makes Eve the older, so Dave's
// arrival drops her. When she returns, Dan is older than Dave and goes.
TEST_F(PlayerDBCapTest, AFullServerDropsItsLeastRecentlySeenPlayerNobodyCaresAbout) {
  auto db = OpenCapped(5);
  ASSERT_TRUE(db);
  SeeLater(*db, kRex, "a");  // Noted: kept.
  ASSERT_TRUE(db->Annotate(kRex, "griefer?", false).ok());
  SeeLater(*db, kAnn, "a");  // Watched: kept.
  ASSERT_TRUE(db->Annotate(kAnn, "", true).ok());
  SeeLater(*db, kBob, "a");  // Banned: kept.
  banned_.insert(kBob);
  SeeLater(*db, kDan, "a");  // The least recently seen of the droppable ones.
  SeeLater(*db, kEve, "a");
  SeeLater(*db, kDan, "a");    // Seen again: now Eve is the older.
  SeeLater(*db, kCarol, "b");  // Another server's share is its own.
  EXPECT_TRUE(reports_.empty());

  SeeLater(*db, kDave, "a");  // Eve makes room.
  EXPECT_EQ(IdsOn(*db, "a"), (std::vector<std::string>{kRex, kAnn, kBob, kDan, kDave}));
  EXPECT_FALSE(db->Get(kEve));
  SeeLater(*db, kEve, "a");  // Back as a newcomer: Dan makes room.
  EXPECT_FALSE(db->Get(kDan));
  // Her earlier record went with the drop, so she starts again at one join.
  EXPECT_EQ(db->Get(kEve)->joins, 1);
  EXPECT_EQ(IdsOn(*db, "b"), std::vector<std::string>{kCarol});
  // Reported once as reached, then record by record.
  EXPECT_EQ(Reports("a"), (std::vector<std::pair<bool, uint64_t>>{{true, 1}, {false, 1}}));
  EXPECT_EQ(reports_.front().cap, 5u);

  // What the file keeps is what memory keeps.
  ASSERT_TRUE(db->Flush().ok());
  std::vector<std::string> reread;
  for (const PlayerRecord& r : OpenCapped(5)->List()) reread.push_back(r.steam_id);
  std::sort(reread.begin(), reread.end());
  EXPECT_EQ(reread, (std::vector<std::string>{kRex, kAnn, kBob, kCarol, kDave, kEve}));
}

// When everyone in the share is protected, the newcomer is the one dropped. Seen still returns a
// full record for him, though Get finds none afterwards, so a caller must not take the returned
// record as proof that it was stored. Each further attempt counts as another drop.
TEST_F(PlayerDBCapTest, AShareFullOfPlayersStaffCareAboutKeepsNoNewcomer) {
  auto db = OpenCapped(2);
  ASSERT_TRUE(db);
  SeeLater(*db, kRex, "a");
  ASSERT_TRUE(db->Annotate(kRex, "n", false).ok());
  SeeLater(*db, kAnn, "a");
  banned_.insert(kAnn);
  clock_.Advance(seconds(1));
  PlayerRecord got = db->Seen(kBob, "Bob", "a", seconds(5), true);
  EXPECT_EQ(got, (PlayerRecord{kBob, "Bob", clock_.Now(), clock_.Now(), 5, 1, "a", "", false}));
  EXPECT_FALSE(db->Get(kBob));
  SeeLater(*db, kBob, "a");
  EXPECT_EQ(IdsOn(*db, "a"), (std::vector<std::string>{kRex, kAnn}));
  EXPECT_EQ(Reports("a"), (std::vector<std::pair<bool, uint64_t>>{{true, 1}, {false, 1}}));
}

// Reached is true only for the first drop since the share last had room. Bob's arrival drops Rex;
// Ann's move to b then leaves Bob alone on a, so Dan fits, and Eve's arrival drops Bob as a fresh
// event. Without Ann's move the later reports would carry false.
TEST_F(PlayerDBCapTest, TheCapIsReportedAgainOnlyAfterTheShareHadRoom) {
  auto db = OpenCapped(2);
  ASSERT_TRUE(db);
  SeeLater(*db, kRex, "a");
  SeeLater(*db, kAnn, "a");
  SeeLater(*db, kBob, "a");  // Reached: Rex goes.
  SeeLater(*db, kAnn, "b");  // Ann moves to b: a has room again.
  SeeLater(*db, kDan, "a");  // Fits.
  SeeLater(*db, kEve, "a");  // Reached again: Bob goes.
  EXPECT_EQ(Reports("a"), (std::vector<std::pair<bool, uint64_t>>{{true, 1}, {true, 1}}));
  EXPECT_EQ(IdsOn(*db, "a"), (std::vector<std::string>{kDan, kEve}));
}

// A server that lists a thousand made-up players keeps its share at the cap,
// in memory and on disk, whatever it sends.
TEST_F(PlayerDBCapTest, AServerInventingPlayersCannotGrowTheStore) {
  auto db = OpenCapped(10);
  ASSERT_TRUE(db);
  for (int i = 0; i < 1000; ++i) SeeLater(*db, Fresh(i), "hostile");
  EXPECT_EQ(db->List().size(), 10u);
  ASSERT_TRUE(db->Flush().ok());
  EXPECT_EQ(OpenCapped(10)->List().size(), 10u);
  // Of 1000 players 10 remain, so 990 were dropped. The store reopened above reports into the same
  // list, so had it found more than ten records to trim, the sum would exceed 990.
  uint64_t dropped = 0;
  for (const StoreCapped& c : reports_) dropped += c.dropped;
  EXPECT_EQ(dropped, 990u);
}

// Lowering the cap between two openings trims what is already on file, by the same rule as for
// newcomers. Of the five on a, the first is noted and stays although it is the oldest; the next
// two go, leaving three. Both drops come in a single report, and b with its one player is
// untouched.
TEST_F(PlayerDBCapTest, OpenTrimsAShareAboveTheCap) {
  {
    auto db = OpenCapped(100);
    ASSERT_TRUE(db);
    for (int i = 0; i < 5; ++i) SeeLater(*db, Fresh(i), "a");
    ASSERT_TRUE(db->Annotate(Fresh(0), "n", false).ok());
    SeeLater(*db, kRex, "b");
    ASSERT_TRUE(db->Flush().ok());
  }
  auto db = OpenCapped(3);
  ASSERT_TRUE(db);
  EXPECT_EQ(IdsOn(*db, "a"), (std::vector<std::string>{Fresh(0), Fresh(3), Fresh(4)}));
  EXPECT_EQ(IdsOn(*db, "b"), std::vector<std::string>{kRex});
  EXPECT_EQ(Reports("a"), (std::vector<std::pair<bool, uint64_t>>{{true, 2}}));
  // The store starts dirty, so the next Flush trims the file as well.
  ASSERT_TRUE(db->Flush().ok());
  // Three records on a and Rex on b make four, since the cap holds for each server and not for the
  // whole store.
  EXPECT_EQ(OpenCapped(3)->List().size(), 4u);
}

}  // namespace
}  // namespace tw::manager
