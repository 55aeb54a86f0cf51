// The chat log and the chat filter: the pure rules (who a line is from,
// word hits, strike counting, the texts), then the watch loop reading the
// chat of a simulated ARK server on 127.0.0.1 and the filter's warnings,
// kicks and bans, with time stepped by the tests.

#include "manager/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tw::manager {
namespace {

using namespace std::chrono_literals;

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

TEST(ChatHitTest, SubstringsIgnoringCase) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
    bool hit;
  };
  const Case cases[] = {
      {{"Bad"}, "This is BAD", true},
      {{"ass"}, "class", true},                  // no word boundaries
      {{"   "}, "   ", false},                   // a word of only spaces never matches
      {{""}, "anything", false},
      {{"  rude \t"}, "so RUDE!", true},         // words are trimmed
      {{"ru de"}, "ru de", true},                // inner spaces are kept
      {{"ru de"}, "rude", false},
      {{"nope", "", "  ", "darn"}, "Darn it", true},  // any word of the list
      {{"nope", "never"}, "clean talk", false},
      {{}, "anything", false},
      {{"ÜBEL"}, "das ist übel", true},          // lower-casing beyond ASCII
      {{"x"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " in \"" + c.message + "\"");
    EXPECT_EQ(ChatHit(c.words, c.message), c.hit);
  }
}

TEST(NextStrikeTest, CountsWithinTheHour) {
  const Clock::Mono t0{std::chrono::hours(5)};
  struct Case {
    const char* name;
    std::optional<Strike> prev;
    Clock::Mono now;
    int want;
  };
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
    EXPECT_EQ(s.last, c.now);
  }
}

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

}  // namespace
}  // namespace tw::manager
