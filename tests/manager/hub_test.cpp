/*
 * Exercises an event hub through a real directory on disk: what it reads back at start, how it
 * numbers, appends, rotates and hands out events, and how it answers searches. Most tests lay down
 * log bytes with the fixture's helpers, open a hub, publish, and compare the ring, the subscriber
 * queues and the log file with each other. A restart is played by destroying the hub and opening
 * another on the same directory, so the files are the state that carries over. Time comes from a
 * manual clock the fixture owns, so expected timestamps are exact. The last tests run readers,
 * searches and publishers in parallel and check ordering and uniqueness instead of exact
 * interleavings.
 */
#include "manager/hub.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using testing::FileMode;
using testing::ReadLines;

// Each test gets a fresh directory of its own, removed afterwards, and a
// umask of 022 so that created modes are predictable.
class HubTest : public ::testing::Test {
 protected:
  // Both paths are built from `dir_` at each call, so a test that points `dir_` elsewhere before
  // opening gets matching log names.
  fs::path Log() const { return dir_ / "events.jsonl"; }
  fs::path Rotated() const { return dir_ / "events.jsonl.1"; }

  // Uses EXPECT, since a fatal gtest assertion cannot be used in a function that returns a value.
  // On failure the caller gets null, which is why tests check the pointer with ASSERT_NE before
  // going on.
  std::unique_ptr<Hub> Open() {
    auto hub = Hub::Open(dir_, clock_);
    EXPECT_TRUE(hub.ok()) << hub.error().message();
    if (!hub.ok()) return nullptr;
    return std::move(*hub);
  }

  static void Put(const fs::path& p, const std::string& bytes) { testing::WriteWhole(p, bytes); }
  // A log of `size` zero bytes, the last a line feed: one over-long line,
  // which costs the read-back little.
  static void PutFiller(const fs::path& p, int64_t size) {
    // The file has to exist before it can be resized. Growing it fills it with zero bytes without
    // writing them one by one, and the line feed appended last makes up the full size, so `size`
    // must be at least 1.
    Put(p, "");
    std::filesystem::resize_file(p, size - 1);
    std::ofstream(p, std::ios::app | std::ios::binary) << '\n';
  }
  static std::string Get(const fs::path& p) { return testing::ReadWhole(p); }

  // One log line for an event with the given id, as the hub writes it.
  std::string LogLine(int64_t id, const std::string& type = kEventJoin) const {
    // The positional fields are id, time, server, type, actor, message, detail and steam id.
    // LogLine(3) thus gives a join event on server "a" with the message "event 3" and the fixed
    // time `kAt`.
    Event e{id, kAt, "a", type, "", "event " + std::to_string(id), "", ""};
    return json::Marshal(e) + "\n";
  }

  // Leaves id and time unset, so the hub's own values show up in what Publish returns.
  static Event Ev(std::string type, std::string message = "m") {
    Event e;
    e.type = std::move(type);
    e.message = std::move(message);
    return e;
  }

  // Every id the ring holds, newest first, read page by page through Recent
  // (which pages correctly while the ids fall from newest to oldest).
  static std::vector<int64_t> RingIds(const Hub& hub) {
    // A bound of 0 means no bound, and each later page starts below the last id of the one before.
    // With ids out of order this would repeat some: a ring of 3, 9, 2, 5 would be followed by a
    // second page of 3, 2. Tests with such a ring call Recent once and use Ids instead.
    std::vector<int64_t> ids;
    int64_t before = 0;
    for (;;) {
      auto page = hub.Recent("", {}, "", before, kRecentMax);
      if (page.empty()) return ids;
      for (const auto& e : page) ids.push_back(e.id);
      before = page.back().id;
    }
  }

  static std::vector<int64_t> Ids(const std::vector<Event>& events) {
    std::vector<int64_t> ids;
    for (const auto& e : events) ids.push_back(e.id);
    return ids;
  }

  // Counts down with both ends included, to match the newest-first order of the ring: Range(3500,
  // 501) holds 3000 ids. It is empty when `from` is below `down_to`.
  static std::vector<int64_t> Range(int64_t from, int64_t down_to) {
    std::vector<int64_t> ids;
    for (int64_t i = from; i >= down_to; --i) ids.push_back(i);
    return ids;
  }

  // The 5 milliseconds make a read-back that drops fractions of a second fail the comparison with
  // this value.
  const WallTime kAt = WallTime(std::chrono::seconds(1'740'848'645)) + std::chrono::milliseconds(5);

  // Declaration order matters here: the umask is in force before the scratch directory is made,
  // and `dir_` is initialised from `tmp_`. Destruction runs the other way, so the directory is
  // removed before the old umask returns.
  testing::ScopedUmask umask_{022};
  testing::TempDir tmp_{"tw-hub"};
  // A test may point this below the scratch directory; everything goes with it.
  fs::path dir_ = tmp_.path();
  testing::ManualClock clock_;
};

// Two levels are missing, so the hub has to create the parent as well. Both get 0777 less the
// umask of 022, which is 0755, while the log is readable by its owner alone. The log exists,
// empty, before anything is published.
TEST_F(HubTest, FreshDirectoryIsMadeAndTheFirstEventIsOneLine) {
  dir_ = dir_ / "new" / "data";
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(FileMode(dir_), 0755u);
  EXPECT_EQ(FileMode(dir_.parent_path()), 0755u);
  ASSERT_TRUE(fs::exists(Log()));
  EXPECT_EQ(fs::file_size(Log()), 0u);
  EXPECT_EQ(FileMode(Log()), 0600u);

  Event in = Ev(kEventOnline, "Server a is online");
  in.server = "a";
  Event e = hub->Publish(in);
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(e.time, clock_.Now());
  EXPECT_EQ(e.server, "a");
  EXPECT_EQ(e.message, "Server a is online");
  // Spelled out by hand instead of marshalled, so it pins the key order and the rule that empty
  // fields (actor, detail and steam id here) are left out of the line.
  EXPECT_EQ(Get(Log()), R"({"id":1,"time":")" + FormatRFC3339(clock_.Now()) +
                            R"(","server":"a","type":"online","message":"Server a is online"})"
                            "\n");
  EXPECT_FALSE(fs::exists(Rotated()));
}

TEST_F(HubTest, EachEventIsAppendedAsItsJsonLine) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    Event in = Ev(kEventChat, "line <" + std::to_string(i) + ">");
    in.actor = "bob";
    in.detail = "Bobby";
    in.steam_id = "76561198000000001";
    // Moving the clock gives each line its own time, half of them with a fraction of a second, so
    // a line written with a stale time would not match.
    clock_.Advance(std::chrono::milliseconds(1500));
    expected += json::Marshal(hub->Publish(in)) + "\n";
  }
  EXPECT_EQ(Get(Log()), expected);
}

TEST_F(HubTest, ReadBackKeepsTheNewest3000AndContinuesNumbering) {
  std::string text;
  // 500 more lines than the ring holds: ids 1 to 500 fall out during the read-back and 501 is the
  // oldest left.
  for (int64_t id = 1; id <= 3500; ++id) text += LogLine(id);
  Put(Log(), text);

  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(RingIds(*hub), Range(3500, 501));
  auto newest = hub->Recent("", {}, "", 0, 1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].message, "event 3500");
  EXPECT_EQ(newest[0].time, kAt);

  EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, 3501);
  // The ring was already full, so event 3501 pushes out 501.
  EXPECT_EQ(RingIds(*hub), Range(3501, 502));
  // The log is appended to, not rewritten.
  EXPECT_EQ(ReadLines(Log()).size(), 3501u);
  EXPECT_EQ(Get(Log()).substr(0, text.size()), text);
}

TEST_F(HubTest, ReadBackSkipsWhatIsNotAnEvent) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int64_t> ring;  // Newest first.
    // The id the first publish must get: one past the highest id accepted from the file, or 1 if
    // there was none.
    int64_t next;
  };
  const std::string t = FormatRFC3339(kAt);
  // Lines of ordinary length that are refused leave no trace in the numbering: in the wrong-type
  // case ids 20, 21 and 22 are skipped and the next id is 3, after the one good event, 2.
  // Over-long lines are treated differently, as later tests show.
  const Case cases[] = {
      {"empty file", "", {}, 1},
      {"only blank lines", "\n\n\r\n", {}, 1},
      {"blank and garbage between events",
       LogLine(1) + "\n" + "not json\n" + "{\"id\":\n" + LogLine(2) + "[1,2]\n" + "null\n" +
           "\"text\"\n" + LogLine(3),
       {3, 2, 1},
       4},
      {"id zero, negative, missing, or not a number",
       LogLine(4) +
           R"({"id":0,"type":"join","message":"zero"})"
           "\n" +
           R"({"id":-3,"type":"join","message":"negative"})"
           "\n" +
           R"({"type":"join","message":"no id"})"
           "\n" +
           R"({"id":"9","type":"join","message":"text id"})"
           "\n" +
           R"({"id":9.5,"type":"join","message":"fraction"})"
           "\n" +
           LogLine(5),
       {5, 4},
       6},
      {"a field of the wrong type or a bad time",
       std::string(R"({"id":20,"time":"yesterday","type":"join","message":"m"})"
                   "\n") +
           R"({"id":21,"type":7,"message":"m"})"
           "\n" +
           R"({"id":22,"time":")" + t +
           R"(","type":"join","message":"m","detail":[]})"
           "\n" +
           LogLine(2),
       {2},
       3},
      {"text after the object",
       LogLine(7).substr(0, LogLine(7).size() - 1) + " x\n" + LogLine(8),
       {8},
       9},
      {"carriage returns and a last line without a line feed",
       LogLine(1).substr(0, LogLine(1).size() - 1) + "\r\n" + LogLine(2) +
           LogLine(3).substr(0, LogLine(3).size() - 1),
       {3, 2, 1},
       4},
      {"an event without a time is kept",
       R"({"id":12,"type":"join","message":"m"})"
       "\n",
       {12},
       13},
      {"keys in other case and unknown keys",
       R"({"ID":30,"Type":"join","MESSAGE":"m","colour":"red"})"
       "\n",
       {30},
       31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(Log(), c.text);
    auto hub = Open();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(RingIds(*hub), c.ring);
    EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, c.next);
    // The hub is destroyed before its log is deleted, so the next case starts from its own text
    // with no hub still attached to the directory.
    hub.reset();
    fs::remove(Log());
  }
}

TEST_F(HubTest, ReadBackRepairsInvalidUtf8) {
  // The byte E9 followed by a space is not valid UTF-8. The event is kept and the byte becomes
  // U+FFFD, whose encoding is EF BF BD, instead of the line being dropped.
  Put(Log(), std::string(R"({"id":4,"type":"chat","message":"caf)") + "\xE9" +
                 R"( ok"})"
                 "\n");
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto events = hub->Recent("", {}, "", 0, 10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "caf\xEF\xBF\xBD ok");
}

TEST_F(HubTest, ReadBackKeepsFileOrderAndContinuesAfterTheHighestId) {
  // The highest id, 9, is neither first nor last, so numbering must come from a maximum over the
  // file and not from its final line.
  Put(Log(), LogLine(5) + LogLine(2) + LogLine(9) + LogLine(3));
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(Ids(hub->Recent("", {}, "", 0, kRecentMax)), (std::vector<int64_t>{3, 9, 2, 5}));
  // The bound is on the id, not on the position in the ring.
  EXPECT_EQ(Ids(hub->Recent("", {}, "", 5, kRecentMax)), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, 10);
  EXPECT_EQ(Ids(hub->Recent("", {}, "", 0, kRecentMax)), (std::vector<int64_t>{10, 3, 9, 2, 5}));
}

// An event line padded in its detail to exactly `size` bytes before its line
// feed.
std::string padded(int64_t id, size_t size) {
  // `size` leaves out the line feed, so a line that takes up exactly the read-back limit on disk
  // is padded(id, kMaxLogLine - 1).
  Event e{id, WallTime(std::chrono::seconds(1'740'848'645)), "", kEventChat, "", "m", "", ""};
  // An empty detail is not written at all, so the cost of its key, colon, comma and quotes (12
  // bytes) is added by hand. The rest is filled with 'd', which needs no escaping and counts one
  // byte each. `size` must be larger than `bare`, or the unsigned subtraction below wraps.
  const size_t bare = json::Marshal(e).size() + std::string(R"(,"detail":"")").size();
  e.detail.assign(size - bare, 'd');
  std::string line = json::Marshal(e);
  EXPECT_EQ(line.size(), size);
  return line + "\n";
}

TEST_F(HubTest, AnOverlongLineIsPassedOverAndReadingGoesOn) {
  // An admin's command of half a million '<', each written as \u003c: a
  // line of about 3 MB.
  Event exec{5, kAt, "a", kEventAudit, "admin", "exec " + std::string(500'000, '<'), "", ""};
  const std::string exec_line = json::Marshal(exec) + "\n";
  // 500,000 characters at six bytes each come to 3,000,000 before the other fields are counted.
  ASSERT_GT(exec_line.size(), 3'000'000u);
  struct Case {
    const char* name;
    std::string text;
    std::vector<int64_t> ring;
    int64_t next;
  };
  // The limit includes the line feed: kMaxLogLine - 1 bytes plus the feed are read, one byte more
  // and the line is passed over. Passing over must stop exactly at the next line feed, or the good
  // event behind it would be lost too.
  const Case cases[] = {
      {"a line that just fits with its line feed",
       LogLine(1) + padded(2, kMaxLogLine - 1) + LogLine(3),
       {3, 2, 1},
       4},
      {"a line one byte too long", LogLine(1) + padded(2, kMaxLogLine) + LogLine(3), {3, 1}, 4},
      {"a long line of no JSON",
       LogLine(4) + std::string(3 * kMaxLogLine, 'x') + "\n" + LogLine(5),
       {5, 4},
       6},
      {"an overlong first line", std::string(kMaxLogLine + 10, '{') + "\n" + LogLine(6), {6}, 7},
      {"an overlong last line without a line feed",
       LogLine(1) + std::string(kMaxLogLine, 'x'),
       {1},
       2},
      // A write cut short: the line is ended before the next event is added.
      {"a last line cut short", LogLine(1) + LogLine(2).substr(0, 20), {1}, 2},
      {"two overlong lines in a row",
       LogLine(1) + padded(2, kMaxLogLine) + padded(3, 2 * kMaxLogLine) + LogLine(4),
       {4, 1},
       5},
      // Its id is read from the line's start and never handed out again.
      {"an overlong line holding the highest id",
       LogLine(1) + padded(9, kMaxLogLine) + LogLine(2),
       {2, 1},
       10},
      {"a 3 MB command between events",
       LogLine(1) + LogLine(2) + LogLine(3) + LogLine(4) + exec_line + LogLine(6) + LogLine(7),
       {7, 6, 4, 3, 2, 1},
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(Log(), c.text);
    auto hub = Open();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(RingIds(*hub), c.ring);
    EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, c.next);
    hub.reset();
    // Every later start reads past the line too, and finds the new event.
    hub = Open();
    ASSERT_NE(hub, nullptr);
    // This catches a fragment left without a line feed. Had the new event been added straight to
    // it, both would form one unreadable or over-long line, and the event would be missing from
    // the ring after this second start.
    std::vector<int64_t> again = c.ring;
    again.insert(again.begin(), c.next);
    EXPECT_EQ(RingIds(*hub), again);
    EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, c.next + 1);
    hub.reset();
    fs::remove(Log());
  }
}

TEST_F(HubTest, TheIdOfAPassedOverLineIsNeverHandedOutAgain) {
  // An over-long event line whose start up to its first key is `head`.
  auto overlong = [](const std::string& head) {
    // The long message alone exceeds the limit, whatever `head` is. Since "time" follows directly,
    // `head` has to end in an opening brace or a comma for the line to stay a JSON object.
    return head + R"("time":"2025-03-01T17:04:05Z","type":"chat","message":")" +
           std::string(kMaxLogLine, 'm') + "\"}\n";
  };
  struct Case {
    const char* name;
    std::string rotated;
    std::string current;
    std::vector<int64_t> ring;
    int64_t next;
  };
  // A readable id at the start of an over-long line counts like a normal one: 3, then 8, then 4
  // gives 9 next. Where it cannot be read, the line is taken to hold the id after the highest so
  // far: after 3 and 4 it stands for 5, so 6 is next. The ring never shows the passed-over event.
  const Case cases[] = {
      {"the last line", "", LogLine(3) + LogLine(4) + padded(5, kMaxLogLine), {4, 3}, 6},
      {"the last line, cut short before its line feed",
       "",
       LogLine(3) + LogLine(4) + R"({"id":5,"detail":")" + std::string(kMaxLogLine, 'd'),
       {4, 3},
       6},
      {"a line in the middle", "", LogLine(3) + padded(8, 2 * kMaxLogLine) + LogLine(4), {4, 3}, 9},
      {"the last line of events.jsonl.1",
       LogLine(1) + LogLine(2) + padded(3, kMaxLogLine),
       "",
       {},
       4},
      {"the last line of events.jsonl.1 before a current log",
       LogLine(1) + padded(6, kMaxLogLine),
       LogLine(2),
       {2},
       7},
      {"an id written with blanks and in capitals",
       "",
       LogLine(3) + overlong(R"({ "ID" : 7 ,)"),
       {3},
       8},
      // Most likely the event after the one before it: numbering goes past.
      {"an id that is no number",
       "",
       LogLine(3) + LogLine(4) + overlong(R"({"id":"five",)"),
       {4, 3},
       6},
      {"another key first", "", LogLine(3) + LogLine(4) + overlong("{"), {4, 3}, 6},
      {"an id of more digits than an id has",
       "",
       LogLine(3) + overlong(R"({"id":1234567890123456789012,)"),
       {3},
       5},
      // A line that is no JSON object holds no event and costs no id.
      {"filler that is no JSON", "", LogLine(3) + std::string(kMaxLogLine, ' ') + "x\n", {3}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go, because a rotated log left by the previous case would still raise the
    // numbering of this one.
    fs::remove(Log());
    fs::remove(Rotated());
    if (!c.rotated.empty()) Put(Rotated(), c.rotated);
    Put(Log(), c.current);
    auto hub = Open();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(RingIds(*hub), c.ring);
    EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, c.next);
    hub.reset();
    hub = Open();
    ASSERT_NE(hub, nullptr);
    // The second start has to count both the passed-over line and the event just published after
    // it.
    EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, c.next + 1);
  }
}

TEST_F(HubTest, OnlyTheCurrentLogFillsTheRingButNumberingGoesOnAfterBoth) {
  struct Case {
    const char* name;
    // No value means the file does not exist, while an empty string means it exists with no bytes.
    // The two are separate cases at start.
    std::optional<std::string> rotated;
    std::optional<std::string> current;
    std::vector<int64_t> ring;
    int64_t next;
  };
  // Ids in the rotated log raise the numbering although its events stay out of the ring: with 5
  // and 6 rotated and 7 current, the ring is just 7 and the next id 8.
  const Case cases[] = {
      {"a rotated log and no current one", LogLine(1) + LogLine(2), std::nullopt, {}, 3},
      {"a rotated log and an empty current one", LogLine(1) + LogLine(2), "", {}, 3},
      {"both logs", LogLine(5) + LogLine(6), LogLine(7), {7}, 8},
      {"the rotated log ending in damage", LogLine(3) + "{\"id\":", "", {}, 4},
      {"an overlong line in the rotated log",
       LogLine(1) + std::string(2 * kMaxLogLine, 'x') + "\n" + LogLine(2),
       "",
       {},
       3},
      {"a rotated log of nothing", "", LogLine(1), {1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Log());
    fs::remove(Rotated());
    if (c.rotated) Put(Rotated(), *c.rotated);
    if (c.current) Put(Log(), *c.current);
    auto hub = Open();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(RingIds(*hub), c.ring);
    EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, c.next);
  }
}

TEST_F(HubTest, ARotationThenARestartGivesNoIdTwice) {
  // Events 1 and 2 and a blank line that brings the log to one byte short of
  // the limit: event 3 rotates it.
  const std::string head = LogLine(1) + LogLine(2);
  // The 2 stands for the line feed added after the padding and for the one byte to spare: head +
  // pad + 1 is the limit less 1. A line of blanks is skipped on read-back and costs no id.
  const size_t pad = static_cast<size_t>(kLogRotateBytes) - head.size() - 2;
  Put(Log(), head + std::string(pad, ' ') + "\n");
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, 3);
  // The line that passes the limit is written first and the file moved aside afterwards, so event
  // 3 is now only in the rotated log. A start that looked at the empty current log alone would
  // hand out 1 again.
  ASSERT_EQ(fs::file_size(Log()), 0u);
  ASSERT_GT(static_cast<int64_t>(fs::file_size(Rotated())), kLogRotateBytes);
  hub.reset();

  hub = Open();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, 4);
  EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, 5);
  hub.reset();
  hub = Open();
  ASSERT_NE(hub, nullptr);
  // Events 1 to 3 are in the rotated log, so this start sees just the two written since.
  EXPECT_EQ(RingIds(*hub), (std::vector<int64_t>{5, 4}));
  EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, 6);
}

TEST_F(HubTest, RotatesAtTheLineThatPassesTheLimit) {
  // The first event's line brings the log to exactly the limit; the second
  // passes it and so ends the file.
  Event first{1, kAt, "a", kEventJoin, "", "first", "", ""};
  Event second{2, kAt, "a", kEventJoin, "", "second", "", ""};
  const std::string first_line = json::Marshal(first) + "\n";
  const std::string second_line = json::Marshal(second) + "\n";
  // Leaves room for precisely the first line. Reaching the limit does not rotate; going past it
  // does.
  const int64_t start = kLogRotateBytes - static_cast<int64_t>(first_line.size());
  // Read back, the filler is one overlong line, so numbering starts at 1.
  ASSERT_NO_FATAL_FAILURE(PutFiller(Log(), start));
  // There is one rotated name, so the rename has to replace what is there. Checking this text
  // after the first publish shows that no rotation has happened yet.
  Put(Rotated(), "an older generation\n");

  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();

  // The time is preset so that the line lengths computed above hold. Comparing whole events also
  // checks the id the hub assigned against the one written into `e`.
  auto publish = [&](const Event& e) {
    Event in = Ev(e.type, e.message);
    in.server = e.server;
    in.time = e.time;
    EXPECT_EQ(hub->Publish(in), e);
  };
  publish(first);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Log())), kLogRotateBytes);
  EXPECT_EQ(Get(Rotated()), "an older generation\n");

  publish(second);
  ASSERT_EQ(static_cast<int64_t>(fs::file_size(Rotated())),
            kLogRotateBytes + static_cast<int64_t>(second_line.size()));
  const std::string rotated = Get(Rotated());
  // Compares the tail alone, since the rest is filler: the first line is followed directly by the
  // one that passed the limit, with neither split across files.
  EXPECT_EQ(rotated.substr(rotated.size() - first_line.size() - second_line.size()),
            first_line + second_line);
  ASSERT_TRUE(fs::exists(Log()));
  EXPECT_EQ(fs::file_size(Log()), 0u);
  EXPECT_EQ(FileMode(Log()), 0600u);

  Event third = hub->Publish(Ev(kEventLeave, "third"));
  EXPECT_EQ(third.id, 3);
  EXPECT_EQ(Get(Log()), json::Marshal(third) + "\n");
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Rotated())),
            kLogRotateBytes + static_cast<int64_t>(second_line.size()));
  // Three events for three publishes: a rotation that succeeds is not announced as an event of its
  // own.
  EXPECT_EQ(sub->Size(), 3u);
  EXPECT_EQ(RingIds(*hub), (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(HubTest, AFailedRotationLosesNoEvent) {
  // A directory in the way of the rotated name makes every rename fail; the
  // log goes on growing and the events still reach everyone.
  ASSERT_NO_FATAL_FAILURE(PutFiller(Log(), kLogRotateBytes));
  // A file cannot be renamed over a directory.
  fs::create_directories(Rotated() / "blocked");

  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  std::string appended;
  // The log starts at the limit exactly, so each of these lines passes it and sets off another
  // attempt to rotate.
  for (int i = 0; i < 3; ++i) appended += json::Marshal(hub->Publish(Ev(kEventJoin))) + "\n";
  EXPECT_TRUE(fs::is_directory(Rotated()));
  EXPECT_EQ(fs::file_size(Log()), kLogRotateBytes + appended.size());
  const std::string log = Get(Log());
  EXPECT_EQ(log.substr(log.size() - appended.size()), appended);
  EXPECT_EQ(sub->Size(), 3u);
  // The ids show that a failed rename adds no error event as long as the log can still be written.
  EXPECT_EQ(RingIds(*hub), (std::vector<int64_t>{3, 2, 1}));

  // Once the way is clear the next publish rotates.
  fs::remove_all(Rotated());
  // The fourth line joins the overgrown log and then moves aside with it, which is why the current
  // log ends up empty.
  hub->Publish(Ev(kEventJoin));
  EXPECT_EQ(fs::file_size(Log()), 0u);
  EXPECT_TRUE(fs::is_regular_file(Rotated()));
}

// POSIX modes make the folder read-only here; a Windows folder's read-only
// attribute keeps nobody from creating a file in it.
#ifndef _WIN32
TEST_F(HubTest, AFailedReopenAfterARotationIsReportedAndTriedAgain) {
  // Permissions do not hold back root.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root";
  // With the log already at the limit, the first publish below sets off the rotation.
  ASSERT_NO_FATAL_FAILURE(PutFiller(Log(), kLogRotateBytes));
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  // The data directory and the log turn read-only before the rotation: the
  // log can be neither moved aside nor opened again.
  ASSERT_EQ(::chmod(Log().c_str(), 0400), 0);
  // Both modes are needed. Without write permission on the directory the log cannot be renamed,
  // and without it on the file the log cannot be opened for appending in place. Modes are checked
  // when a file is opened, so a log already open is not affected until then.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  const Event passing = hub->Publish(Ev(kEventJoin, "passes the limit"));
  const Event later = hub->Publish(Ev(kEventJoin, "while the log is closed"));
  // Permissions are restored before the results are checked, so a failing assertion below does not
  // leave behind a directory that cannot be cleaned up.
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(Log().c_str(), 0600), 0);

  // One error event, straight after the event that found the fault; the
  // event after it tries again and fails without a second report.
  const std::vector<Event> recent = hub->Recent("", {}, "", 0, kRecentMax);
  // The first publish gives id 1, the fault report takes id 2 from the same sequence, and the
  // second publish gets 3. Whoever publishes must therefore not count on consecutive ids.
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[2].id, passing.id);
  EXPECT_EQ(recent[1].type, kEventError);
  EXPECT_EQ(recent[1].id, passing.id + 1);
  EXPECT_NE(recent[1].message.find("could not be opened again after its rotation"),
            std::string::npos)
      << recent[1].message;
  EXPECT_EQ(recent[0].id, later.id);
  EXPECT_EQ(sub->Size(), 3u);

  // With the directory writable again the next publish rotates and writes.
  const Event reopened = hub->Publish(Ev(kEventLeave, "after the repair"));
  EXPECT_TRUE(fs::is_regular_file(Rotated()));
  // Here the overdue rotation comes before the write, so the new event opens the fresh log. What
  // was published while the log was closed is not added to it afterwards.
  EXPECT_EQ(Get(Log()), json::Marshal(reopened) + "\n");
}
#endif

TEST_F(HubTest, ASubscriberThatNeverReadsGetsTheFirst64) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto idle = hub->Subscribe();
  auto busy = hub->Subscribe();
  std::vector<int64_t> busy_ids;
  // `busy` is emptied after each publish and so never fills up, while `idle` is full from event 64
  // on. One slow subscriber must not cost another its events.
  for (int i = 0; i < 200; ++i) {
    hub->Publish(Ev(kEventChat));
    Event e;
    while (busy->TryPop(e)) busy_ids.push_back(e.id);
  }
  EXPECT_EQ(busy_ids, [] {
    std::vector<int64_t> ids;
    for (int64_t i = 1; i <= 200; ++i) ids.push_back(i);
    return ids;
  }());
  // A full queue refuses new events and keeps the old ones; 65 to 200 never reach this subscriber,
  // though the log has them.
  ASSERT_EQ(idle->Size(), kSubscriberQueue);
  std::vector<int64_t> idle_ids;
  Event e;
  while (idle->TryPop(e)) idle_ids.push_back(e.id);
  std::vector<int64_t> first64;
  for (int64_t i = 1; i <= 64; ++i) first64.push_back(i);
  EXPECT_EQ(idle_ids, first64);
  EXPECT_EQ(ReadLines(Log()).size(), 200u);

  // Room again: the next event is queued.
  EXPECT_EQ(hub->Publish(Ev(kEventChat)).id, 201);
  ASSERT_TRUE(idle->TryPop(e));
  // The reader's ids jump from 64 to 201: a gap in ids is how it can tell that events were
  // dropped.
  EXPECT_EQ(e.id, 201);
}

TEST_F(HubTest, UnsubscribeStopsDeliveryButKeepsWhatWaits) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  hub->Publish(Ev(kEventJoin, "one"));
  hub->Publish(Ev(kEventJoin, "two"));
  // The subscriber object stays usable after this; the test still holds it and reads the two
  // events that were queued before.
  hub->Unsubscribe(sub);
  hub->Publish(Ev(kEventJoin, "three"));
  hub->Unsubscribe(sub);  // A second time does nothing.
  Event e;
  ASSERT_TRUE(sub->TryPop(e));
  EXPECT_EQ(e.message, "one");
  ASSERT_TRUE(sub->TryPop(e));
  EXPECT_EQ(e.message, "two");
  EXPECT_FALSE(sub->TryPop(e));
  // A subscription made after an event does not see it.
  auto late = hub->Subscribe();
  EXPECT_EQ(late->Size(), 0u);
}

TEST_F(HubTest, RecentFilters) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  struct Published {
    const char* server;
    const char* type;
    const char* actor;
    const char* message;
    const char* detail;
    const char* steam_id;
  };
  const Published events[] = {
      /* 1 */ {"a", "join", "", "Alice joined", "", "76561198000000001"},
      /* 2 */ {"b", "join", "", "Bob joined", "", "76561198000000002"},
      /* 3 */ {"", "audit", "admin", "Settings saved", "", ""},
      /* 4 */ {"a", "chat", "Alice", "hello there", "Queen", ""},
      /* 5 */ {"a", "leave", "", "Alice left", "", "76561198000000001"},
      /* 6 */ {"A", "join", "", "Carl joined", "", ""},
      /* 7 */ {"b", "chat", "Dora", "ÄRGER im Paradies", "Secretword", "76561198000000099"},
      /* 8 */ {"", "ban", "staff", "Banned Eve", "", "76561198000000003"},
      /* 9 */ {"a", "kick", "tidewatch", "Kicked Eve", "", ""},
      /* 10 */ {"b", "leave", "", "Bob left", "", ""},
      /* 11 */ {"a", "join", "", "Fay joined", "", ""},
  };
  for (const auto& p : events) {
    // Id and time are left for the hub, so the ids are the numbers in the table's margins and,
    // with the clock standing still, the times are equal.
    hub->Publish(Event{0, {}, p.server, p.type, p.actor, p.message, p.detail, p.steam_id});
  }
  struct Case {
    const char* name;
    std::string server;
    std::vector<std::string> types;
    std::string search;
    int64_t before;
    int limit;
    std::vector<int64_t> ids;
  };
  // A limit of 0 asks for the default. The last case narrows step by step: server "a" gives 11, 9,
  // 5, 4, 1; before 9 leaves 5, 4, 1; the types drop the leave event 5; "e" occurs in both that
  // remain. In the search for "b", event 7 is on server "b" but has no b in its message or actor,
  // so it is not found.
  const Case cases[] = {
      {"no filter", "", {}, "", 0, 0, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"limit", "", {}, "", 0, 3, {11, 10, 9}},
      {"before is exclusive", "", {}, "", 10, 0, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"before with limit pages back", "", {}, "", 9, 2, {8, 7}},
      {"before 1 leaves nothing", "", {}, "", 1, 0, {}},
      {"before 0 is no bound", "", {}, "", 0, 2, {11, 10}},
      {"negative before is no bound", "", {}, "", -5, 2, {11, 10}},
      {"server, exact and case-sensitive", "a", {}, "", 0, 0, {11, 9, 5, 4, 1}},
      {"server in capitals", "A", {}, "", 0, 0, {6}},
      {"unknown server", "zz", {}, "", 0, 0, {}},
      {"types", "", {"join", "leave"}, "", 0, 0, {11, 10, 6, 5, 2, 1}},
      {"one type", "", {"audit"}, "", 0, 0, {3}},
      {"unknown type", "", {"JOIN"}, "", 0, 0, {}},
      {"server and types", "b", {"join", "leave"}, "", 0, 0, {10, 2}},
      {"search in capitals finds mixed case", "", {}, "ALICE", 0, 0, {5, 4, 1}},
      {"search finds the actor", "", {}, "tidewatch", 0, 0, {9}},
      {"search over message, space, actor", "", {}, "there alice", 0, 0, {4}},
      {"search with Unicode case", "", {}, "ärger", 0, 0, {7}},
      {"search does not look at the detail", "", {}, "queen", 0, 0, {}},
      {"search does not look at the steam id", "", {}, "76561198000000099", 0, 0, {}},
      {"search does not look at the server", "", {}, "b", 0, 0, {10, 8, 2}},
      {"every filter at once", "a", {"join", "kick", "chat"}, "e", 9, 2, {4, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(hub->Recent(c.server, c.types, c.search, c.before, c.limit)), c.ids);
  }
  // Events come back whole.
  auto one = hub->Recent("b", {"chat"}, "", 0, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Event{7, clock_.Now(), "b", "chat", "Dora", "ÄRGER im Paradies", "Secretword",
                           "76561198000000099"}));
}

TEST_F(HubTest, RecentLimitBounds) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  for (int i = 0; i < 1500; ++i) hub->Publish(Ev(kEventChat));
  // A limit outside 1 to 1000 falls back to 200 and is not clamped: 1001 gives 200 events, not
  // 1000.
  const std::pair<int, size_t> cases[] = {
      {0, 200},     {-1, 200},  {-1000, 200}, {5000, 200}, {1001, 200},
      {1000, 1000}, {999, 999}, {1, 1},       {5, 5},      {200, 200},
  };
  for (const auto& [limit, size] : cases) {
    SCOPED_TRACE(limit);
    auto events = hub->Recent("", {}, "", 0, limit);
    EXPECT_EQ(Ids(events), Range(1500, 1500 - static_cast<int64_t>(size) + 1));
  }
}

TEST_F(HubTest, OnlyTheNewest3000CanBeFound) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  for (int i = 1; i <= 3200; ++i) hub->Publish(Ev(kEventChat, "n" + std::to_string(i)));
  EXPECT_EQ(RingIds(*hub), Range(3200, 201));
  // The search text is the message, a space and the actor, so even with no actor the trailing
  // space ends the number. Without it "n200" would also match "n2000" to "n2009", which are still
  // in the ring.
  EXPECT_TRUE(hub->Recent("", {}, "n200 ", 0, 0).empty());
  EXPECT_EQ(Ids(hub->Recent("", {}, "n201 ", 0, 0)), (std::vector<int64_t>{201}));
}

TEST_F(HubTest, TimeIsSetOnlyWhenMissingAndTheIdAlways) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  Event preset = Ev(kEventRestart);
  // An id set by the caller is overwritten, otherwise one publisher could break the numbering for
  // the others.
  preset.id = 99;
  preset.time = kAt;
  Event e = hub->Publish(preset);
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(e.time, kAt);

  clock_.Advance(std::chrono::seconds(7));
  Event later = hub->Publish(Ev(kEventRestart));
  EXPECT_EQ(later.id, 2);
  EXPECT_EQ(later.time, clock_.Now());

  auto lines = ReadLines(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], json::Marshal(e));
  EXPECT_EQ(lines[1], json::Marshal(later));
}

TEST_F(HubTest, MessageAndDetailAreCutToFourThousandCodePoints) {
  const std::string e_acute = "\xc3\xa9";
  auto times = [](const std::string& unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"4000 letters are kept", std::string(4000, 'a'), std::string(4000, 'a')},
      {"4001 letters", std::string(4001, 'a'), std::string(4000, 'a')},
      {"two-byte letters count once each", times(e_acute, 5000), times(e_acute, 4000)},
      {"an invalid byte counts as one", "\xff" + std::string(4500, 'b'),
       "\xff" + std::string(3999, 'b')},
      {"4 MiB", std::string(4 << 20, 'c'), std::string(4000, 'c')},
  };
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  const std::string long_actor(5000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event in = Ev(kEventChat, c.text);
    // The extra letter tells the two limits apart: it survives on a short text and is cut off when
    // the text alone already fills 4,000 places.
    in.detail = c.text + "d";
    in.actor = long_actor;  // Only the message and the detail are cut.
    const std::string want_detail = utf8::Count(c.want) < kMaxEventText ? c.want + "d" : c.want;
    const Event out = hub->Publish(in);
    EXPECT_EQ(out.message, c.want);
    EXPECT_EQ(out.detail, want_detail);
    EXPECT_EQ(out.actor, long_actor);
    Event queued;
    ASSERT_TRUE(sub->TryPop(queued));
    // The returned event, the queued one and the one in the ring must be the same after cutting,
    // so no reader sees the longer text.
    EXPECT_EQ(queued, out);
    auto recent = hub->Recent("", {}, "", 0, 1);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0], out);
  }
  // What was written reads back as it was handed out.
  hub->Unsubscribe(sub);
  hub.reset();
  auto again = Open();
  ASSERT_NE(again, nullptr);
  auto back = again->Recent("", {}, "", 0, kRecentMax);
  ASSERT_EQ(back.size(), std::size(cases));
  EXPECT_EQ(back[0].message, std::string(4000, 'c'));
  // Every line stays far below the read-back limit, whatever was published.
  for (const std::string& line : ReadLines(Log())) EXPECT_LT(line.size(), 64u * 1024);
}

TEST_F(HubTest, AfterCloseEventsAreNumberedAndHandedOutButNotWritten) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  hub->Publish(Ev(kEventJoin));
  const std::string before = Get(Log());
  hub->Close();
  hub->Close();  // A second time does nothing.
  EXPECT_EQ(hub->Publish(Ev(kEventJoin)).id, 2);
  EXPECT_EQ(hub->Publish(Ev(kEventLeave)).id, 3);
  EXPECT_EQ(Get(Log()), before);
  EXPECT_EQ(sub->Size(), 3u);
  EXPECT_EQ(RingIds(*hub), (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(HubTest, AfterCloseALogPastTheLimitIsNotRotated) {
  // One byte past the limit already, so an open hub would rotate on the next publish.
  ASSERT_NO_FATAL_FAILURE(PutFiller(Log(), kLogRotateBytes + 1));
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  hub->Close();
  hub->Publish(Ev(kEventJoin));
  EXPECT_FALSE(fs::exists(Rotated()));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Log())), kLogRotateBytes + 1);
}

TEST_F(HubTest, StartErrors) {
  Put(dir_ / "plain", "a file\n");
  // A directory under the log's own name makes opening it for appending fail even though the data
  // directory itself is fine.
  fs::create_directories(dir_ / "taken" / "events.jsonl");
  struct Case {
    const char* name;
    fs::path data_dir;
    std::string error;
  };
  // In the first case the error names "plain", the part of the path that is in the way, and not
  // the full directory asked for.
  const Case cases[] = {
      {"a file where a parent directory should be", dir_ / "plain" / "data",
       "mkdir " + (dir_ / "plain").string() + ": not a directory"},
      {"the data directory is a file", dir_ / "plain",
       "mkdir " + (dir_ / "plain").string() + ": not a directory"},
      {"the log cannot be opened for appending", dir_ / "taken",
       "open " + (dir_ / "taken" / "events.jsonl").string() + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the hub directly because the fixture's Open counts a failure to open as a test
    // failure.
    auto hub = Hub::Open(c.data_dir, clock_);
    ASSERT_FALSE(hub.ok());
    EXPECT_EQ(hub.error().message(), c.error);
  }
}

TEST_F(HubTest, TryPopAndWaitPopGiveEventsInOrder) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  Event e;
  EXPECT_FALSE(sub->TryPop(e));
  hub->Publish(Ev(kEventJoin, "one"));
  hub->Publish(Ev(kEventJoin, "two"));
  hub->Publish(Ev(kEventJoin, "three"));
  ASSERT_TRUE(sub->TryPop(e));
  EXPECT_EQ(e.message, "one");
  // An event already waiting is returned even with the deadline passed.
  auto w = sub->WaitPop(std::stop_token(), steady_clock::now() - std::chrono::seconds(1));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->message, "two");
  // A stop already requested ends the wait before any event is taken.
  std::stop_source stopped;
  stopped.request_stop();
  // The hour-long deadline would make the test hang if the stop were not noticed. The event
  // "three" is still queued at this point and must be left there.
  EXPECT_FALSE(sub->WaitPop(stopped.get_token(), steady_clock::now() + std::chrono::hours(1)));
  ASSERT_TRUE(sub->TryPop(e));
  EXPECT_EQ(e.message, "three");
}

TEST_F(HubTest, WaitPopIsWokenByAPublish) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  std::optional<Event> got;
  // Whether the publish comes before or after the reader starts to wait is left open; both orders
  // must deliver the event. The deadline merely bounds a failing run.
  std::jthread reader([&] {
    got = sub->WaitPop(std::stop_token(), steady_clock::now() + std::chrono::seconds(60));
  });
  hub->Publish(Ev(kEventJoin, "wake"));
  // `got` is written by the other thread without a lock, so it may be read only after the join.
  reader.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->message, "wake");
  EXPECT_EQ(got->id, 1);
}

TEST_F(HubTest, WaitPopEndsOnStop) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  std::atomic<bool> returned{false};
  std::optional<Event> got;
  std::jthread reader([&](std::stop_token stop) {
    got = sub->WaitPop(stop, steady_clock::now() + std::chrono::hours(1));
    returned = true;
  });
  // The stop may arrive before the reader has entered WaitPop or while it sleeps there. In either
  // case the wait has to end long before its hour is up.
  reader.request_stop();
  reader.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(got.has_value());
}

TEST_F(HubTest, WaitPopEndsAtTheDeadline) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(30);
  EXPECT_FALSE(sub->WaitPop(std::stop_token(), deadline).has_value());
  // Guards against a wait that gives up early, for instance after a spurious wake-up.
  EXPECT_GE(steady_clock::now(), deadline);
}

TEST_F(HubTest, NotifyIsCalledForEachQueuedEventOnly) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  int calls = 0;
  // The counter is a plain int read right after each round of publishing, which relies on the
  // function being called within Publish, on the publishing thread.
  sub->SetNotify([&] { ++calls; });
  for (int i = 0; i < 10; ++i) hub->Publish(Ev(kEventChat));
  EXPECT_EQ(calls, 10);
  // Events dropped on a full queue are not announced.
  for (int i = 0; i < 100; ++i) hub->Publish(Ev(kEventChat));
  // 10 events already wait, so 54 of these 100 fit into the queue of 64 and 46 are dropped without
  // a call.
  EXPECT_EQ(calls, static_cast<int>(kSubscriberQueue));
  Event e;
  ASSERT_TRUE(sub->TryPop(e));
  hub->Publish(Ev(kEventChat));
  EXPECT_EQ(calls, static_cast<int>(kSubscriberQueue) + 1);
  // An empty function removes it.
  sub->SetNotify(nullptr);
  // Makes room first, so the next event really is queued and the unchanged count is due to the
  // removed function, not to a full queue.
  ASSERT_TRUE(sub->TryPop(e));
  hub->Publish(Ev(kEventChat));
  EXPECT_EQ(calls, static_cast<int>(kSubscriberQueue) + 1);
  EXPECT_EQ(sub->Size(), kSubscriberQueue);
}

TEST_F(HubTest, AThrowingNotifyHarmsNoOne) {
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto first = hub->Subscribe();
  auto second = hub->Subscribe();
  // The exception must not leave Publish. The event is still queued for this subscriber, and the
  // one that subscribed after it still gets its own.
  first->SetNotify([] { throw std::runtime_error("boom"); });
  Event e = hub->Publish(Ev(kEventJoin));
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(first->Size(), 1u);
  EXPECT_EQ(second->Size(), 1u);
  EXPECT_EQ(ReadLines(Log()).size(), 1u);
}

TEST_F(HubTest, ReadersOfOneQueueShareItsEvents) {
  constexpr int kEvents = 5000;
  auto hub = Open();
  ASSERT_NE(hub, nullptr);
  auto sub = hub->Subscribe();
  // One reader waits, one polls; each event goes to at most one of them, and
  // each sees its events in increasing order.
  std::vector<int64_t> waited, polled;
  std::jthread waiter([&](std::stop_token stop) {
    while (auto e = sub->WaitPop(stop, steady_clock::now() + std::chrono::seconds(60))) {
      waited.push_back(e->id);
    }
  });
  std::jthread poller([&](std::stop_token stop) {
    Event e;
    while (!stop.stop_requested()) {
      if (sub->TryPop(e)) {
        polled.push_back(e.id);
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (int i = 0; i < kEvents; ++i) hub->Publish(Ev(kEventChat));
  // An empty queue does not mean that both readers have stored their last event, since one may
  // have popped it and not yet pushed it. The vectors are therefore read after the joins.
  EXPECT_TRUE(testing::Eventually([&] { return sub->Size() == 0; }, std::chrono::seconds(60)));
  waiter.request_stop();
  poller.request_stop();
  waiter.join();
  poller.join();

  EXPECT_EQ(sub->Size(), 0u);
  for (const auto* ids : {&waited, &polled}) {
    for (size_t i = 1; i < ids->size(); ++i) ASSERT_GT((*ids)[i], (*ids)[i - 1]);
  }
  std::vector<int64_t> all = waited;
  all.insert(all.end(), polled.begin(), polled.end());
  std::sort(all.begin(), all.end());
  // In sorted order a duplicate would sit next to its twin, so finding none shows that no event
  // went to both readers.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  ASSERT_FALSE(all.empty());
  // Just an upper bound: the publisher does not wait for the readers, so events may be dropped on
  // a full queue and the exact number received is not fixed.
  EXPECT_LE(all.back(), kEvents);
}

TEST_F(HubTest, ManyPublishersAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1500;
  constexpr int64_t kTotal = int64_t{kThreads} * kEach;
  auto hub = Open();
  ASSERT_NE(hub, nullptr);

  // A reader that keeps up as well as it can: whatever it gets comes in
  // increasing order, with no id twice.
  auto sub = hub->Subscribe();
  // Written by the reader thread alone and looked at after it is joined, so it needs no lock.
  std::vector<int64_t> seen;
  std::jthread reader([&](std::stop_token stop) {
    for (;;) {
      auto e = sub->WaitPop(stop, steady_clock::now() + std::chrono::seconds(60));
      if (!e) return;
      seen.push_back(e->id);
    }
  });
  // Searches, and subscribers that come and go, while events are published.
  std::jthread churn([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto s = hub->Subscribe();
      // Setting a function, searching and unsubscribing here overlap with deliveries from the
      // publishing threads. The capital "X" matches the published messages, which start with "x",
      // so the searches have real work to do.
      s->SetNotify([] {});
      hub->Recent("a", {"join"}, "X", 0, 50);
      Event e;
      while (s->TryPop(e)) {
      }
      hub->Unsubscribe(s);
    }
  });

  // One list per thread, sized before the threads start, so each publisher appends to its own
  // without locking.
  std::vector<std::vector<int64_t>> returned(kThreads);
  {
    // Leaving this block joins the publishers through the jthread destructors, so the 12,000
    // events are published before anything below runs. `t` is captured by value because the loop
    // goes on changing it.
    std::vector<std::jthread> publishers;
    for (int t = 0; t < kThreads; ++t) {
      publishers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          Event in = Ev(kEventJoin, "x " + std::to_string(i));
          in.server = "a";
          returned[t].push_back(hub->Publish(in).id);
        }
      });
    }
  }
  churn.request_stop();
  churn.join();
  // Let the reader take what still waits before it is stopped.
  EXPECT_TRUE(testing::Eventually([&] { return sub->Size() == 0; }, std::chrono::seconds(60)));
  reader.request_stop();
  reader.join();

  // Each publisher saw its own ids rise; together they are 1..kTotal once.
  std::vector<bool> used(kTotal + 1, false);
  for (const auto& ids : returned) {
    ASSERT_EQ(ids.size(), static_cast<size_t>(kEach));
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_GE(ids[i], 1);
      ASSERT_LE(ids[i], kTotal);
      ASSERT_FALSE(used[ids[i]]) << ids[i];
      used[ids[i]] = true;
      if (i > 0) {
        ASSERT_GT(ids[i], ids[i - 1]);
      }
    }
  }
  ASSERT_FALSE(seen.empty());
  // The ids come from eight threads, so a rising order here means events are queued in the order
  // they are numbered. Gaps are allowed, as the reader may fall behind.
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_GT(seen[i], seen[i - 1]);

  // The log holds every event once, in id order.
  auto lines = ReadLines(Log());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kTotal));
  for (size_t i = 0; i < lines.size(); ++i) {
    Event e;
    ASSERT_TRUE(json::Unmarshal(lines[i], e).ok());
    // Line i must hold id i + 1. If numbering and appending were separate steps, two publishers
    // could write their lines in swapped order.
    ASSERT_EQ(e.id, static_cast<int64_t>(i) + 1);
  }
  // With the newest 3,000 of 12,000 kept, this is 12000 down to 9001.
  EXPECT_EQ(RingIds(*hub), Range(kTotal, kTotal - static_cast<int64_t>(kRingSize) + 1));
}

}  // namespace
}  // namespace tw::manager
