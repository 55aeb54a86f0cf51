// The chat log and the chat filter: the pure rules (who a line is from,
// word hits, strike counting, the texts), then the watch loop reading the
// chat of a simulated ARK server on 127.0.0.1 and the filter's warnings,
// kicks and bans, with time stepped by the tests.

#include "manager/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "fakeark/fakeark.h"
#include "manager/ban_db.h"
#include "manager/event.h"
#include "manager/fleet.h"
#include "manager/hub.h"
#include "manager/instance.h"
#include "manager/manager.h"
#include "support/eventually.h"
#include "support/manager_fixture.h"
#include "support/players.h"
#include "support/scratch.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using fakeark::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kRigServerId;
using testing::Rig;

using testing::kAlice;
using testing::kBob;

// A line with an empty sender and a line whose sender reads "SERVER" both give the actor "SERVER",
// so a reader of the events sees one name for the server. A player line keeps its sender; the
// character name, here "Rex", plays no part in the actor.
TEST(ChatActorTest, SenderOrServer) {
  struct Case {
    ark::ChatLine line;
    std::string want;
  };
  const Case cases[] = {
      {{.sender = "Alice", .character = "Rex", .message = "hi"}, "Alice"},
      {{.sender = "", .character = "", .message = "Welcome", .server = true}, "SERVER"},
      {{.sender = "SERVER", .character = "", .message = "Restart soon", .server = true}, "SERVER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.sender + ": " + c.line.message);
    EXPECT_EQ(ChatActor(c.line), c.want);
  }
}

// Sender, character and message each have their own limit, so a long name takes nothing from the
// message. The limit counts code points, not bytes: 2500 letters of two bytes are 5000 bytes and
// come out as 2000 letters in 4000 bytes. A cut after 2000 bytes would leave 1000 letters and fail
// the fourth case.
TEST(ForEachChatLineTest, EachTextIsCutToTwoThousandCodePoints) {
  const std::string a2000(2000, 'a');
  const std::string a2500(2500, 'a');
  std::string e_acute_2500, e_acute_2000;
  // The two bytes are the UTF-8 form of one letter, e with an acute accent, so bytes and code
  // points differ by a factor of two.
  for (int i = 0; i < 2500; ++i) e_acute_2500 += "\xc3\xa9";
  for (int i = 0; i < 2000; ++i) e_acute_2000 += "\xc3\xa9";
  struct Case {
    std::string name;
    std::string reply;
    std::vector<ark::ChatLine> want;
  };
  auto said = [](std::string sender, std::string character, std::string message) {
    return ark::ChatLine{.sender = std::move(sender),
                         .character = std::move(character),
                         .message = std::move(message),
                         .server = false};
  };
  // A text without a "name: " part is read as a server line with an empty sender. The cut leaves
  // the sender empty; "SERVER" is put in by ChatActor, not here.
  const ark::ChatLine server_line{.sender = "", .character = "", .message = a2000, .server = true};
  // The long-name cases also fix the order of work: split first, then cut. If the reply were cut
  // to 2000 characters before the split, the colon after a sender of 2500 letters would be lost
  // and "hi" with it. The last case shows that the limit starts afresh on each line: the long
  // first line leaves Bob his full 2000.
  const Case cases[] = {
      {"a short line as parsed", "Alice (Rex): hi", {said("Alice", "Rex", "hi")}},
      {"2000 code points are kept", "Alice (Rex): " + a2000, {said("Alice", "Rex", a2000)}},
      {"a long message", "Alice (Rex): " + a2500, {said("Alice", "Rex", a2000)}},
      {"two-byte letters count once each",
       "Alice: " + e_acute_2500,
       {said("Alice", "", e_acute_2000)}},
      {"a long sender", a2500 + ": hi", {said(a2000, "", "hi")}},
      {"a long character name", "Alice (" + a2500 + "): hi", {said("Alice", a2000, "hi")}},
      {"a long server line", a2500, {server_line}},
      {"each line on its own", a2500 + "\nBob: " + a2500, {server_line, said("Bob", "", a2000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ark::ChatLine> got;
    // Collecting the lines in a vector lets one comparison check their number, order and fields
    // together.
    ForEachChatLine(c.reply, [&](const ark::ChatLine& line) { got.push_back(line); });
    EXPECT_EQ(got, c.want);
  }
}

// ark::ParseChat serves as the yardstick: as long as no text reaches the limit, going line by line
// must give the same lines as parsing the reply in one piece. The replies cover what could make
// the two differ: an empty reply, the game's "no response" text, CRLF ends, blank lines, time
// stamps and NUL bytes.
TEST(ForEachChatLineTest, ShortLinesComeOutAsTheParserReadsTheWholeReply) {
  // The length 18 in the last reply is needed because a string built from a plain literal ends at
  // the first NUL. It counts 2 NULs, the 13 characters of "Alice: padded", then NUL, newline and
  // NUL.
  const std::string replies[] = {
      "",
      "Server received, But no response!! ",
      "Alice (Rex): hi\nBob: yo\n",
      "Alice (Rex): hi\r\n\r\nSERVER: Restart soon\r\n",
      "[2024.05.01-12.30.00] Alice: stamped\n\n\nno sender here",
      std::string("\0\0Alice: padded\0\n\0", 18) + "Bob (B): a: b (c): d",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    std::vector<ark::ChatLine> got;
    ForEachChatLine(reply, [&](const ark::ChatLine& line) { got.push_back(line); });
    EXPECT_EQ(got, ark::ParseChat(reply));
  }
}

// Words are trimmed and both sides lower-cased before the search: "  rude \t" becomes "rude" and
// is found in "so rude!". A word that is empty after trimming has to be passed over, since an
// empty string is contained in every message and one blank entry in the list would make all chat a
// hit. Passing over a blank word does not end the search, as "darn" after two blanks shows.
TEST(ChatHitTest, SubstringsIgnoringCase) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
    bool hit;
  };
  const Case cases[] = {
      {{"Bad"}, "This is BAD", true},
      {{"ass"}, "class", true},  // no word boundaries
      {{"   "}, "   ", false},   // a word of only spaces never matches
      {{""}, "anything", false},
      {{"  rude \t"}, "so RUDE!", true},  // words are trimmed
      {{"ru de"}, "ru de", true},         // inner spaces are kept
      {{"ru de"}, "rude", false},
      {{"nope", "", "  ", "darn"}, "Darn it", true},  // any word of the list
      {{"nope", "never"}, "clean talk", false},
      {{}, "anything", false},
      {{"ÜBEL"}, "das ist übel", true},  // lower-casing beyond ASCII
      {{"x"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " in \"" + c.message + "\"");
    EXPECT_EQ(ChatHit(c.words, c.message), c.hit);
  }
}

// The hour runs from the last strike, not from the first, so the window moves along with each hit:
// strikes at minute 0, 50 and 100 count 1, 2 and 3. Exactly one hour still counts on; one
// nanosecond more starts again at 1.
TEST(NextStrikeTest, CountsWithinTheHour) {
  const Clock::Mono t0{std::chrono::hours(5)};
  struct Case {
    const char* name;
    std::optional<Strike> prev;
    Clock::Mono now;
    int want;
  };
  // The last case matters for the loop, where several lines of one chat read can hit at the same
  // moment and must still add up. It also shows that NextStrike knows no limit, as 4 goes on to 5;
  // starting again after the limit is left to its caller.
  const Case cases[] = {
      {"first strike", std::nullopt, t0, 1},
      {"a minute later", Strike{.n = 1, .last = t0}, t0 + 1min, 2},
      {"exactly an hour later", Strike{.n = 2, .last = t0}, t0 + 1h, 3},
      {"just over an hour later", Strike{.n = 2, .last = t0}, t0 + 1h + 1ns, 1},
      {"61 minutes later", Strike{.n = 1, .last = t0}, t0 + 61min, 1},
      {"at the same moment", Strike{.n = 4, .last = t0}, t0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Strike s = NextStrike(c.prev, c.now);
    EXPECT_EQ(s.n, c.want);
    // The time of the new strike is stored on a fresh count too, otherwise the next gap would be
    // measured from a strike that has already run out.
    EXPECT_EQ(s.last, c.now);
  }
}

// The whisper drops its count once the number reaches the limit, so 3 of 3 and 1 of 1 read the
// same to the player. The event text for the log keeps the count in that case, as the "3 of 3" in
// the warn flow test further down shows.
TEST(FilterTextTest, WhispersAndEvents) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {WarningText(1, 3), "Please keep chat friendly (warning 1 of 3)."},
      {WarningText(2, 3), "Please keep chat friendly (warning 2 of 3)."},
      {WarningText(3, 3), "Please keep chat friendly."},
      {WarningText(1, 1), "Please keep chat friendly."},
      {WarnedMessage("Alice", 2, 3), "Warned Alice (2 of 3)"},
      {KickedMessage("Alice", 2), "Kicked Alice for language (2 strikes)"},
      {BannedMessage("Alice", 60), "Banned Alice for 60 minutes for language"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

// "type: message" with the actor, detail and Steam ID where set.
std::string brief(const Event& e) {
  // Empty fields add nothing, so a missing actor or Steam ID shows in the compared text. A full
  // chat event reads "chat: hello all by Alice as Rex [id]": the detail of a chat event is the
  // character name.
  std::string s = e.type + ": " + e.message;
  if (!e.actor.empty()) s += " by " + e.actor;
  if (!e.detail.empty()) s += " as " + e.detail;
  if (!e.steam_id.empty()) s += " [" + e.steam_id + "]";
  return s;
}

// The exact command the simulated server is expected to log, with the Steam ID in quotes and the
// text bare after it. Comparing the whole string checks the addressee as well as the wording.
std::string whisper(std::string_view steam_id, std::string_view text) {
  return "ServerChatTo \"" + std::string(steam_id) + "\" " + std::string(text);
}

// The word list is the same for all tests here, so "bad" or "ass" anywhere in a message is a hit,
// and the tests vary only the action, the limit and the ban time.
config::ChatFilter filterOf(std::string action, int64_t strikes, int64_t ban_minutes = 60) {
  return config::ChatFilter{.enabled = true,
                            .words = {"bad", "ass"},
                            .action = std::move(action),
                            .strikes = strikes,
                            .ban_minutes = ban_minutes};
}

// One watched server with Alice and Bob online and the chat filter as each
// test sets it. The chat is read every 3 seconds of stepped time.
class ChatLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT inside a helper leaves just that helper. The wrapper makes the caller stop
    // as well, which is why the calls of Init, Filter, Launch and ChatTick are wrapped throughout.
    ASSERT_NO_FATAL_FAILURE(r_.Init());
    r_.ark->AddPlayer("Alice", kAlice);
    r_.ark->AddPlayer("Bob", kBob);
  }

  // Works before Launch and also while the loop runs: the namesakes test changes the action
  // between two reads, and the next read goes by the new settings.
  void Filter(config::ChatFilter f) {
    ASSERT_NO_FATAL_FAILURE(r_.env->Configure([&](config::Config& c) { c.chat_filter = f; }));
  }

  // Lets the fleet operations find the rig's instance, as the manager does.
  void WithFleet() {
    // The lambda looks up r_.inst at the time of the call, not when the fleet is built. An ID
    // other than the rig's gives null, so no other server can be reached. The pointer returned has
    // an empty owner, so dropping the last copy deletes nothing.
    fleet_ = std::make_unique<Fleet>(r_.env->services(), [this](std::string_view id) {
      // The rig owns the instance; the fleet only borrows it.
      return id == kRigServerId
                 ? std::shared_ptr<Instance>(std::shared_ptr<Instance>(), r_.inst.get())
                 : nullptr;
    });
    // The fleet is handed over by reference, so fleet_ has to stay alive as long as the loop may
    // ban.
    r_.env->UseBanner(*fleet_);
  }

  // Moves on to the next chat read and waits until it is done.
  void ChatTick() { ASSERT_NO_FATAL_FAILURE(r_.Step(3s)); }

  // The events from `from` on (of every type but the poll's), briefly.
  std::vector<std::string> Events(size_t from = 0) const {
    // Works on one list taken at the start. A test notes the size of the list before a step and
    // passes it as `from` to see just what that step added; a `from` at or past the end gives an
    // empty list.
    std::vector<std::string> out;
    std::vector<Event> all = r_.env->Events();
    for (size_t i = from; i < all.size(); ++i) out.push_back(brief(all[i]));
    return out;
  }

  // Leaves out the chat and ban events, so a test can state the complete sequence of filter events
  // without listing the chat around them.
  std::vector<std::string> Filtered() const {
    std::vector<std::string> out;
    for (const Event& e : r_.env->Events()) {
      if (e.type == kEventFilter) out.push_back(brief(e));
    }
    return out;
  }

  // In the order the server received them, so the tests can check the sequence of whispers too.
  std::vector<std::string> Whispers() const { return r_.Commands("ServerChatTo"); }

  // Declared before the rig, so the rig (and its loop) ends first.
  std::unique_ptr<Fleet> fleet_;
  Rig r_;
};

// Five lines are queued before one step, and a single GetChat brings them all. They are published
// in the order they were said. The time stamp is taken off the fourth line, and the two lines with
// "SERVER:" and the one without a sender end up with the same actor. The last line contains a
// filtered word, yet no filter event or whisper follows.
TEST_F(ChatLoopTest, ChatEventsCarryActorDetailAndMessage) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->Say("Alice", "Rex", "hello all");
  r_.ark->Say("Bob", "", "hi");
  r_.ark->QueueChat("SERVER: Restart soon");
  r_.ark->QueueChat("[2024.05.01-12.30.00] a line without a sender");
  r_.ark->QueueChat("SERVER: that was bad");  // never filtered
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(
      Events(),
      ElementsAre(std::string("chat: hello all by Alice as Rex [") + kAlice + "]",
                  std::string("chat: hi by Bob [") + kBob + "]", "chat: Restart soon by SERVER",
                  "chat: a line without a sender by SERVER", "chat: that was bad by SERVER"));
  for (const Event& e : r_.env->Events()) EXPECT_EQ(e.server, kRigServerId);
  EXPECT_THAT(Whispers(), IsEmpty());
  EXPECT_THAT(r_.Commands("GetChat"), ElementsAre("GetChat"));

  // Nothing queued: the game's empty answer gives no events.
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_EQ(Events().size(), 5u);
  // The second GetChat proves that the read took place; without this check, an unchanged event
  // count could also mean that the loop never asked.
  EXPECT_EQ(r_.Commands("GetChat").size(), 2u);
}

TEST_F(ChatLoopTest, ALongLineIsCutBeforeItIsPublishedAndFiltered) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  // The bad word stands after the first 2000 code points: the filter, which
  // sees the cut line, does not find it.
  const std::string head(kMaxChatLine, 'h');
  // The message is four characters over the limit, and the cut takes off exactly the space and the
  // word. Were the filter given the uncut line, Alice would get a whisper and a filter event.
  r_.ark->Say("Alice", "Rex", head + " bad");
  r_.ark->Say(std::string(3000, 'S'), "", "hi");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  std::vector<Event> chat = r_.env->Events();
  // The size is asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].message, head);
  EXPECT_EQ(chat[0].actor, "Alice");
  EXPECT_EQ(chat[1].actor, std::string(kMaxChatLine, 'S'));
  EXPECT_EQ(chat[1].message, "hi");
  EXPECT_THAT(Whispers(), IsEmpty());
  EXPECT_THAT(Filtered(), IsEmpty());
}

// With a limit of 1 the very first hit would bring a whisper, so an empty list of whispers shows
// that neither line was judged. Both contain "bad", once without a sender and once with "SERVER"
// as the sender.
TEST_F(ChatLoopTest, ServerLineWithoutSenderIsNeverFiltered) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 1)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->QueueChat("bad words from nobody");
  r_.ark->QueueChat("SERVER: bad words from the server");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Events(), ElementsAre("chat: bad words from nobody by SERVER",
                                    "chat: bad words from the server by SERVER"));
  EXPECT_THAT(Whispers(), IsEmpty());
}

TEST_F(ChatLoopTest, DisabledFilterStillPublishesChat) {
  config::ChatFilter f = filterOf("warn", 1);
  // The words and the limit stay set, so the flag alone has to keep the filter quiet while the
  // chat event still goes out.
  f.enabled = false;
  ASSERT_NO_FATAL_FAILURE(Filter(f));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->Say("Alice", "Rex", "bad");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Events(), ElementsAre(std::string("chat: bad by Alice as Rex [") + kAlice + "]"));
  EXPECT_THAT(Whispers(), IsEmpty());
}

// Four hits, 3 seconds apart and so well within the hour, give 1, 2, 3 and then 1 again. Reaching
// the limit clears the player's count; without that the fourth hit would be number 4 of 3.
TEST_F(ChatLoopTest, DefaultWarnFlowCountsToTheLimitAndStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  for (int i = 0; i < 4; ++i) {
    r_.ark->Say("Alice", "Rex", "This is BAD");
    ASSERT_NO_FATAL_FAILURE(ChatTick());
  }
  EXPECT_THAT(Whispers(),
              ElementsAre(whisper(kAlice, "Please keep chat friendly (warning 1 of 3)."),
                          whisper(kAlice, "Please keep chat friendly (warning 2 of 3)."),
                          whisper(kAlice, "Please keep chat friendly."),
                          whisper(kAlice, "Please keep chat friendly (warning 1 of 3).")));
  EXPECT_THAT(Filtered(), ElementsAre("filter: Warned Alice (1 of 3) by tidewatch",
                                      "filter: Warned Alice (2 of 3) by tidewatch",
                                      "filter: Warned Alice (3 of 3) by tidewatch",
                                      "filter: Warned Alice (1 of 3) by tidewatch"));
  // Each chat event comes before its filter event; the chat event names
  // the one online player of the sender's name, the filter event nobody.
  EXPECT_THAT(Events(0), ::testing::Contains(std::string("chat: This is BAD by Alice as Rex [") +
                                             kAlice + "]"));
  // Walks over all events, so it also catches a filter event that names a Steam ID by mistake,
  // which the texts above would show just for the listed ones.
  for (const Event& e : r_.env->Events()) {
    EXPECT_EQ(e.steam_id, e.type == kEventChat ? kAlice : "") << brief(e);
  }
  EXPECT_TRUE(r_.State().online);
}

// All four lines arrive in one read. Alice's two hits are counted at 1 and 2 although they fall
// into the same read, and Bob's hit between them starts his own count at 1. The events and
// whispers keep the order of the lines.
TEST_F(ChatLoopTest, StrikesArePerPlayer) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->Say("Alice", "Rex", "bad");
  r_.ark->Say("Bob", "Dodo", "bad");
  r_.ark->Say("Alice", "Rex", "bad again");
  r_.ark->Say("Alice", "Rex", "nice");  // no hit
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Filtered(), ElementsAre("filter: Warned Alice (1 of 3) by tidewatch",
                                      "filter: Warned Bob (1 of 3) by tidewatch",
                                      "filter: Warned Alice (2 of 3) by tidewatch"));
  EXPECT_THAT(Whispers(),
              ElementsAre(whisper(kAlice, "Please keep chat friendly (warning 1 of 3)."),
                          whisper(kBob, "Please keep chat friendly (warning 1 of 3)."),
                          whisper(kAlice, "Please keep chat friendly (warning 2 of 3).")));
}

// The same limits as in the NextStrikeTest cases, now through the whole loop: the first hit is
// read at 3 s and the second at 3 s plus the gap. With 60 minutes the gap is exactly the window
// and the count goes on to 2; with 61 it is back at 1.
TEST_F(ChatLoopTest, TheHourWindow) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds gap;
    const char* second;
  };
  const Case cases[] = {
      {"3 seconds apart", 3s, "filter: Warned Alice (2 of 3) by tidewatch"},
      {"60 minutes apart", 60min, "filter: Warned Alice (2 of 3) by tidewatch"},
      {"61 minutes apart", 61min, "filter: Warned Alice (1 of 3) by tidewatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a rig of its own, because strikes and stepped time would carry over from one
    // gap to the next. The fixture's own rig is never launched here.
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Init());
    r.ark->AddPlayer("Alice", kAlice);
    ASSERT_NO_FATAL_FAILURE(
        r.env->Configure([](config::Config& cfg) { cfg.chat_filter = filterOf("warn", 3); }));
    ASSERT_NO_FATAL_FAILURE(r.Launch());
    r.ark->Say("Alice", "Rex", "bad");
    ASSERT_NO_FATAL_FAILURE(r.Step(3s));
    r.ark->Say("Alice", "Rex", "bad");
    // One late chat tick after the gap, never a backlog.
    ASSERT_NO_FATAL_FAILURE(r.Step(c.gap));
    std::vector<std::string> filtered;
    for (const Event& e : r.env->Events()) {
      if (e.type == kEventFilter) filtered.push_back(brief(e));
    }
    EXPECT_THAT(filtered, ElementsAre("filter: Warned Alice (1 of 3) by tidewatch", c.second));
  }
}

// The first hit is below the limit of 2 and brings a whisper; the second reaches it and brings the
// kick in place of a whisper, so there is one whisper in all. The second message hits through the
// other word of the list.
TEST_F(ChatLoopTest, KickAtTheLimit) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("kick", 2)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->Say("Alice", "Rex", "bad");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  // Checked between the two hits, since at the end a kick sent too early could not be told from
  // one sent at the limit.
  EXPECT_THAT(r_.Commands("KickPlayer"), IsEmpty());
  r_.ark->Say("Alice", "Rex", "you ass");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Whispers(),
              ElementsAre(whisper(kAlice, "Please keep chat friendly (warning 1 of 2).")));
  EXPECT_THAT(r_.Commands("KickPlayer"), ElementsAre(std::string("KickPlayer ") + kAlice));
  EXPECT_THAT(Filtered(),
              ElementsAre("filter: Warned Alice (1 of 2) by tidewatch",
                          "filter: Kicked Alice for language (2 strikes) by tidewatch"));
  // The simulated server carried the kick out: Alice is gone and Bob, who said nothing, is still
  // there.
  EXPECT_THAT(r_.ark->Players(), ElementsAre(fakeark::OnlinePlayer{"Bob", kBob}));
}

TEST_F(ChatLoopTest, FailedMeasuresStillPublishTheFilterEvent) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("kick", 1)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  // The script matches the full kick command for Alice and drops the connection instead of
  // answering. The filter event is published all the same, and the failed command leaves neither
  // an error nor an offline mark in the server's state.
  r_.ark->ScriptCommand(std::string("KickPlayer ") + kAlice, Reply().Close());
  r_.ark->Say("Alice", "Rex", "bad");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Filtered(),
              ElementsAre("filter: Kicked Alice for language (1 strikes) by tidewatch"));
  EXPECT_TRUE(r_.State().online);
  EXPECT_EQ(r_.State().last_error, "");
}

// The second hit is said as "alice" in lower case. It still counts for Alice, since the filter
// ignores case when it looks for the player, and the ban and filter events use the name from the
// player list. The chat event keeps the spelling of the chat and carries no Steam ID: the ID is
// added there for an exact name, as with "Alice" in the other tests.
TEST_F(ChatLoopTest, BanAtTheLimitCoversThisServerOnly) {
  WithFleet();
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("ban", 2, 60)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->Say("Alice", "Rex", "bad");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  const size_t before = r_.env->Events().size();
  r_.ark->Say("alice", "Rex", "BAD");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  // The order is part of the check: first the chat line, then the ban made by the fleet, then the
  // filter's own event. The same 60 minutes read "1 hour" in the ban event and "60 minutes" in the
  // filter event, as each has its own wording.
  EXPECT_THAT(Events(before),
              ElementsAre("chat: BAD by alice as Rex",
                          std::string("ban: Banned Alice (") + kAlice +
                              ") for 1 hour (chat filter) by tidewatch [" + kAlice + "]",
                          "filter: Banned Alice for 60 minutes for language by tidewatch"));
  EXPECT_THAT(r_.Commands("BanPlayer"), ElementsAre(std::string("BanPlayer ") + kAlice));
  EXPECT_THAT(r_.ark->Bans(), ElementsAre(kAlice));
  // The record in the ban list is checked apart from the command sent to the game. It holds this
  // one server, so the lookup for another ID further down finds nothing, and its end lies
  // ban_minutes after its start.
  std::optional<Ban> ban = r_.env->bans().Active(kAlice, kRigServerId);
  ASSERT_TRUE(ban.has_value());
  EXPECT_EQ(ban->by, "tidewatch");
  EXPECT_EQ(ban->reason, "chat filter");
  EXPECT_EQ(ban->name, "Alice");
  EXPECT_THAT(ban->servers, ElementsAre(kRigServerId));
  ASSERT_TRUE(ban->expires.has_value());
  EXPECT_EQ(*ban->expires - ban->at, 60min);
  EXPECT_FALSE(r_.env->bans().Active(kAlice, "elsewhere").has_value());
  EXPECT_THAT(Whispers(),
              ElementsAre(whisper(kAlice, "Please keep chat friendly (warning 1 of 2).")));
}

// With a limit of 1 each hit is also the last one allowed: it counts 1 of 1, gets the text without
// a number, and clears the count for the next hit.
TEST_F(ChatLoopTest, StrikesOneWarnsEveryTime) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 1)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  for (int i = 0; i < 2; ++i) {
    r_.ark->Say("Alice", "Rex", "bad");
    ASSERT_NO_FATAL_FAILURE(ChatTick());
  }
  EXPECT_THAT(Whispers(), ElementsAre(whisper(kAlice, "Please keep chat friendly."),
                                      whisper(kAlice, "Please keep chat friendly.")));
  EXPECT_THAT(Filtered(), ElementsAre("filter: Warned Alice (1 of 1) by tidewatch",
                                      "filter: Warned Alice (1 of 1) by tidewatch"));
}

TEST_F(ChatLoopTest, SenderMatchedIgnoringCaseStrangersIgnored) {
  // Added before Launch, so the first poll already lists the player. The name starts with a letter
  // outside ASCII, so matching "äRGER" needs more than ASCII lower-casing.
  r_.ark->AddPlayer("Ärger", "76561198000000010");
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->Say("ALICE", "Rex", "bad");
  r_.ark->Say("äRGER", "", "bad");
  r_.ark->Say("Mallory", "Rex", "bad");  // not listed
  r_.ark->Say("Alic", "Rex", "bad");     // a prefix is not the name
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Filtered(), ElementsAre("filter: Warned Alice (1 of 3) by tidewatch",
                                      "filter: Warned Ärger (1 of 3) by tidewatch"));
  EXPECT_THAT(
      Whispers(),
      ElementsAre(whisper(kAlice, "Please keep chat friendly (warning 1 of 3)."),
                  whisper("76561198000000010", "Please keep chat friendly (warning 1 of 3).")));
  // A player who has left is no longer punished.
  ASSERT_TRUE(r_.ark->RemovePlayer(kBob));
  ASSERT_NO_FATAL_FAILURE(r_.Step(7s));  // the poll at 10 s
  // Makes sure the poll has taken Bob off the list before he speaks; otherwise the last check
  // would not test a player who has left.
  ASSERT_EQ(r_.State().players.size(), 2u);
  r_.ark->Say("Bob", "Dodo", "bad");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  // Still the two events from before: the hit from Bob added none.
  EXPECT_EQ(Filtered().size(), 2u);
}

// A chat line names its speaker, not his Steam ID: while two players named
// Bob are online, neither is warned, kicked or banned, and no strike counts.
TEST_F(ChatLoopTest, NamesakesAreNeitherPunishedNorCounted) {
  constexpr char kOtherBob[] = "76561198000000009";
  const std::string namesakes =
      "filter: Bob: several players have this name; no measure taken by tidewatch";
  // Needed for the ban case of the table, which could otherwise go without a ban for the simple
  // reason that no fleet is there to make one.
  WithFleet();
  r_.ark->AddPlayer("Bob", kOtherBob);
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  struct Case {
    const char* action;
    int strikes;
    const char* sender;
  };
  // "bob" fits both players as well, since case is ignored. Kick and ban use a limit of 1, so a
  // single counted hit would already lead to the measure.
  const Case cases[] = {
      {"warn", 3, "Bob"},
      {"warn", 3, "bob"},
      {"kick", 1, "Bob"},
      {"ban", 1, "Bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.sender);
    ASSERT_NO_FATAL_FAILURE(Filter(filterOf(c.action, c.strikes)));
    const size_t before = r_.env->Events().size();
    r_.ark->Say(c.sender, "Dodo", "bad");
    ASSERT_NO_FATAL_FAILURE(ChatTick());
    // The filter event repeats the name as it was typed in the chat, "bob" in the second case,
    // because no listed player was picked whose spelling could be used.
    EXPECT_THAT(Events(before),
                ElementsAre(std::string("chat: bad by ") + c.sender + " as Dodo",
                            std::string("filter: ") + c.sender +
                                ": several players have this name; no measure taken by "
                                "tidewatch"));
  }
  EXPECT_THAT(Whispers(), IsEmpty());
  EXPECT_THAT(r_.Commands("KickPlayer"), IsEmpty());
  EXPECT_THAT(r_.Commands("BanPlayer"), IsEmpty());
  EXPECT_THAT(r_.env->bans().List(), IsEmpty());
  EXPECT_EQ(r_.ark->Players().size(), 3u);
  // This covers the chat events too: with two players of the name, no Steam ID is put on the line
  // rather than one of the two.
  for (const Event& e : r_.env->Events()) EXPECT_EQ(e.steam_id, "") << e.message;

  // Once Bob is the only one of his name, his first hit is his first strike.
  ASSERT_TRUE(r_.ark->RemovePlayer(kOtherBob));
  // Ten seconds are one full poll interval, so a poll falls within this step wherever the clock
  // stands, and the player list drops to Alice and one Bob.
  ASSERT_NO_FATAL_FAILURE(r_.Step(10s));
  ASSERT_EQ(r_.State().players.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  r_.ark->Say("Bob", "Dodo", "bad");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  const std::vector<std::string> filtered = Filtered();
  // "1 of 3" is the proof that the four earlier hits left no strike behind, although they lie
  // within the same hour.
  EXPECT_EQ(filtered.back(), "filter: Warned Bob (1 of 3) by tidewatch");
  // Three, not four: the second case was said as "bob", so its event has a different text.
  EXPECT_EQ(std::count(filtered.begin(), filtered.end(), namesakes), 3);
  EXPECT_THAT(Whispers(),
              ElementsAre(whisper(kBob, "Please keep chat friendly (warning 1 of 3).")));
}

// The server is stopped before Launch, so the first poll finds it offline. The chat ticks at 3, 6
// and 9 s pass without a request, even the one after the restart, because the state changes with
// the poll and not with the server itself. The chat ticks keep their rhythm meanwhile, so the next
// one after the poll is at 12 s.
TEST_F(ChatLoopTest, OfflineServerIsNotAskedForChat) {
  r_.ark->Stop();
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  ASSERT_FALSE(r_.State().online);
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  ASSERT_TRUE(r_.ark->Start().ok());
  ASSERT_NO_FATAL_FAILURE(ChatTick());  // 9 s: still offline, no poll yet
  EXPECT_THAT(r_.Commands("GetChat"), IsEmpty());
  r_.ark->Say("Alice", "Rex", "hello");
  ASSERT_NO_FATAL_FAILURE(r_.Step(1s));  // the poll at 10 s finds it online
  ASSERT_TRUE(r_.State().online);
  ASSERT_NO_FATAL_FAILURE(r_.Step(2s));  // the chat read at 12 s
  EXPECT_THAT(r_.Commands("GetChat"), ElementsAre("GetChat"));
}

// The two failing reads are at 3 and 6 s, before the poll at 10 s. The state is therefore checked
// with no poll in between that could have put right what a failed read had changed.
TEST_F(ChatLoopTest, FailedChatReadIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(Filter(filterOf("warn", 3)));
  ASSERT_NO_FATAL_FAILURE(r_.Launch());
  r_.ark->ScriptCommand("GetChat", Reply().Close());
  r_.ark->Say("Alice", "Rex", "bad");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  const State st = r_.State();
  EXPECT_TRUE(st.online);
  EXPECT_EQ(st.last_error, "");
  EXPECT_THAT(Events(), IsEmpty());
  // The queued line is still there for the next read that works.
  r_.ark->ClearScripts();
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Events(), ElementsAre(std::string("chat: bad by Alice as Rex [") + kAlice + "]",
                                    "filter: Warned Alice (1 of 3) by tidewatch"));
}

// A whole manager on a StepClock watching servers "a" and "b", Alice online
// on "a", with the chat filter banning at the first hit. Polls every 10 s
// and reads the chat every 3 s.
class ManagerChatTest : public ::testing::Test {
 public:
  // Settle waits for this many sleepers on the clock. The number depends on the two servers set up
  // below and has to change with them: too high and it never settles, too low and a test goes on
  // while a loop is still working.
  static constexpr int kSleepers = 4;  // two loops, the scheduler, housekeeping

  // The order matters: the simulated servers start first because their ports go into the config,
  // the config is complete before the manager is built from it, and the test begins after all
  // loops are asleep, so that the first Advance reaches every one of them.
  void SetUp() override {
    auto h = config::Holder::Load((root_ / "tidewatch.json").string());
    ASSERT_TRUE(h.ok()) << h.error().message();
    holder_ = std::move(*h);
    std::vector<config::Server> servers;
    for (const char* id : {"a", "b"}) {
      fakeark::Options o;
      o.password = "secret";
      o.query_port = fakeark::kNoQuery;
      auto s = fakeark::Server::Start(std::move(o));
      ASSERT_TRUE(s.ok()) << s.error().message();
      servers.push_back(config::Server{.id = id,
                                       .name = std::string("Server ") + id,
                                       .host = "127.0.0.1",
                                       .rcon_port = (*s)->RconPort(),
                                       .password = "secret"});
      // Filled in the order of the IDs, so ark_[0] is "a" and ark_[1] is "b" in the tests.
      ark_.push_back(std::move(*s));
    }
    ark_[0]->AddPlayer("Alice", kAlice);
    Status st = holder_->Update([&](config::Config& c) {
      c.data_dir = (root_ / "data").string();
      c.poll_seconds = 10;
      c.chat_seconds = 3;
      c.servers = servers;
      c.chat_filter = filterOf("ban", 1, 60);
      return Status();
    });
    ASSERT_TRUE(st.ok()) << st.message();
    auto m = Manager::New(*holder_, clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    mgr_ = std::move(*m);
    mgr_->Start(stop_.get_token());
    ASSERT_TRUE(clock_.Settle(kSleepers)) << "the manager never settled";
  }

  // The manager goes first, stopped and waited for, as its loops still talk to the servers and it
  // was built on the config holder. The check for null covers a SetUp that failed early and the
  // test that resets the manager itself.
  void TearDown() override {
    if (mgr_) {
      stop_.request_stop();
      mgr_->Wait();
      mgr_.reset();
    }
    ark_.clear();
    holder_.reset();
  }

  std::vector<std::string> EventsOf(std::string_view type) const {
    std::vector<Event> all = mgr_->EventHub().Recent("", {std::string(type)}, "", 0, kRecentMax);
    std::vector<std::string> out;
    // Recent gives the newest event first; walking it backwards puts the events in the order they
    // happened.
    for (auto it = all.rbegin(); it != all.rend(); ++it) out.push_back(brief(*it));
    return out;
  }

  // Waits (bounded) until server `i` has received a command starting with
  // `prefix`.
  bool AwaitCommand(size_t i, std::string_view prefix) const {
    auto arrived = [&] {
      for (const std::string& c : ark_[i]->Commands()) {
        if (std::string_view(c).starts_with(prefix)) return true;
      }
      return false;
    };
    // The first wait is for any command at all. The one looked for may come later than others, so
    // the log is then searched again and again until the prefix turns up or the time is over.
    return ark_[i]->WaitForCommands(1, testing::kSettleTimeout) &&
           testing::Eventually(arrived, testing::kSettleTimeout);
  }

  // Runs `fn` on another thread and says whether it returned in time.
  static bool Returns(std::function<void()> fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    return done.wait_for(testing::kSettleTimeout) == std::future_status::ready;
  }

  testing::StepClock clock_;
  testing::TempDir tmp_{"tw-chat"};
  // Taken from tmp_, so it has to be declared after it. The manager is the last member and is
  // therefore destroyed before the clock, the config holder and the servers.
  const std::filesystem::path root_ = tmp_.path();
  std::unique_ptr<config::Holder> holder_;
  std::vector<std::unique_ptr<fakeark::Server>> ark_;
  std::stop_source stop_;
  std::unique_ptr<Manager> mgr_;
};

// Here the manager itself connects filter and fleet, where ChatLoopTest does it by hand. One hit
// is enough with the limit of 1. Server "b" belongs to the same manager, and neither its game nor
// the ban list shows a ban there.
TEST_F(ManagerChatTest, FilterBanGoesThroughTheFleetForThisServerOnly) {
  ark_[0]->Say("Alice", "Rex", "bad");
  clock_.Advance(3s);
  // All loops asleep again means that the chat read, with the ban inside it, is finished and its
  // events can be checked.
  ASSERT_TRUE(clock_.Settle(kSleepers));
  EXPECT_THAT(EventsOf(kEventBan),
              ElementsAre(std::string("ban: Banned Alice (") + kAlice +
                          ") for 1 hour (chat filter) by tidewatch [" + kAlice + "]"));
  EXPECT_THAT(EventsOf(kEventFilter),
              ElementsAre("filter: Banned Alice for 60 minutes for language by tidewatch"));
  EXPECT_THAT(ark_[0]->Bans(), ElementsAre(kAlice));
  EXPECT_THAT(ark_[1]->Bans(), IsEmpty());
  EXPECT_TRUE(mgr_->Bans().Active(kAlice, "a").has_value());
  EXPECT_FALSE(mgr_->Bans().Active(kAlice, "b").has_value());
}

// A Reload or Wait that stops a loop while its chat filter is banning must
// not wait for a loop that waits for the manager's table. `slow` is the
// command the simulated server answers a second late: the ban command (the
// loop is inside the ban), or the chat read (the ban looks its server up
// while the loop is being stopped).
void ReloadRemovesTheServerDuring(ManagerChatTest& t, std::string_view slow) {
  const std::string line = "Alice (Rex): bad";
  if (slow == "GetChat") {
    // The script replaces the normal answer, so the chat line has to be part of it. In the other
    // branch the line is queued, the chat read is quick, and the ban command is the one that
    // waits.
    t.ark_[0]->ScriptCommand("GetChat", Reply().Pause(1000ms).Echo(fakeark::kTypeResponse, line));
  } else {
    t.ark_[0]->QueueChat(line);
    t.ark_[0]->ScriptCommand(std::string("BanPlayer ") + kAlice,
                             Reply().Pause(1000ms).Echo(fakeark::kTypeResponse, "Banned"));
  }
  // Removes the commands of the start-up from the log, so AwaitCommand answers to what the next
  // chat read sends.
  t.ark_[0]->ClearLog();
  // No Settle follows: the loop is meant to be caught in the middle of its work, waiting for the
  // late answer, and AwaitCommand tells when that point is reached.
  t.clock_.Advance(3s);
  ASSERT_TRUE(t.AwaitCommand(0, slow));
  ASSERT_TRUE(ManagerChatTest::Returns([&] {
    Status st = t.holder_->Update([](config::Config& cfg) {
      // The first entry is "a", the server whose loop is busy. Update changes the config alone;
      // the manager drops the server when Reload is called.
      cfg.servers.erase(cfg.servers.begin());
      return Status();
    });
    ASSERT_TRUE(st.ok()) << st.message();
    t.mgr_->Reload();
  })) << "Reload never returned";
  EXPECT_EQ(t.mgr_->FindInstance("a"), nullptr);
  EXPECT_NE(t.mgr_->FindInstance("b"), nullptr);
  // The loop finished its chat read before it ended: the filter event is
  // published whether or not the ban still found its server.
  EXPECT_THAT(t.EventsOf(kEventFilter),
              ElementsAre("filter: Banned Alice for 60 minutes for language by tidewatch"));
}

TEST_F(ManagerChatTest, ReloadRemovingTheServerDuringTheFilterBan) {
  ASSERT_NO_FATAL_FAILURE(ReloadRemovesTheServerDuring(*this, "BanPlayer"));
  // The ban was recorded before the server went.
  EXPECT_TRUE(mgr_->Bans().Active(kAlice, "a").has_value());
}

TEST_F(ManagerChatTest, ReloadRemovingTheServerDuringTheChatRead) {
  // The ban record is not checked here, since the outcome depends on whether the lookup during the
  // reload still finds "a". The filter event, checked by the helper, comes out either way.
  ASSERT_NO_FATAL_FAILURE(ReloadRemovesTheServerDuring(*this, "GetChat"));
}

TEST_F(ManagerChatTest, WaitDuringAFilterBan) {
  ark_[0]->QueueChat("Alice (Rex): bad");
  ark_[0]->ScriptCommand(std::string("BanPlayer ") + kAlice,
                         Reply().Pause(1000ms).Echo(fakeark::kTypeResponse, "Banned"));
  clock_.Advance(3s);
  // The ban command has arrived and its answer is still a second away, so the stop request below
  // meets a loop in the middle of its ban.
  ASSERT_TRUE(AwaitCommand(0, "BanPlayer"));
  ASSERT_TRUE(Returns([&] {
    stop_.request_stop();
    mgr_->Wait();
  })) << "Wait never returned";
  // The events can still be read after Wait, as the hub belongs to the manager, which lives until
  // the reset below.
  EXPECT_THAT(EventsOf(kEventFilter),
              ElementsAre("filter: Banned Alice for 60 minutes for language by tidewatch"));
  // With the manager gone, TearDown skips its own stop and Wait, which have already been done
  // here.
  mgr_.reset();
}

}  // namespace
}  // namespace tw::manager
