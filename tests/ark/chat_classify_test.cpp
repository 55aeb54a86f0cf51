/*
 * Checks that a line of a chat reply becomes the right kind of record: chat, admin command, tribe
 * log, join or leave, another line, or nothing. The first tests feed single lines to
 * ClassifyChatLine: from a table, then against ParseChat's own reading, then at sizes of
 * megabytes. The last one gives ClassifyChat a whole reply and checks which lines yield entries
 * and in what order.
 */
#include "ark/chat_classify.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::ark::chat_classify_test {
namespace {

// Two stamps in one: the log's bracketed time with a frame number, then the game's own time and a
// colon. Rows below also give each half alone.
const std::string kLogStamp = "[2026.01.14-22.50.19:410][852]2026.01.14_22.50.19: ";
// Already in lower case: the row that sends the same digits in upper case expects this form back.
const std::string kEos = "0002a1b2c3d4e5f60718293a4b5c6d7e";

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ClassifyChatLineTest, Forms) {
  struct Case {
    std::string name;
    std::string line;
    // nullopt means that nothing is left once stamps, markup and blanks are gone, or only the
    // no-response text. Other text without a known form must come back as an OtherLine.
    std::optional<ChatEntry> want;
  };
  // Where a marker stands decides the kind. "SERVER: AdminCmd: x" and "Bob (Rex): Ann joined this
  // ARK!" stay chat because a speaker comes first. "Tribe Raptors: hi" lacks the ", ID" part and
  // is chat from a sender named Tribe Raptors. "[852] SERVER: hi" keeps its number, as no time
  // precedes it; its sender is then not exactly SERVER, so the server flag stays false.
  const Case cases[] = {
      // Chat as ParseChat reads it.
      {"player chat", "Bob (Rex): hello", ChatLine{"Bob", "Rex", "hello", false}},
      {"player without character", "Bob: hi", ChatLine{"Bob", "", "hi", false}},
      {"server line", "SERVER: restart in 5 minutes",
       ChatLine{"SERVER", "", "restart in 5 minutes", true}},
      {"server line about an admin command", "SERVER: AdminCmd: x",
       ChatLine{"SERVER", "", "AdminCmd: x", true}},
      {"player saying a join text", "Bob (Rex): Ann joined this ARK!",
       ChatLine{"Bob", "Rex", "Ann joined this ARK!", false}},
      {"older stamp", "[2024.05.01-12.30.00] Bob: hi", ChatLine{"Bob", "", "hi", false}},
      // Stamps and markup go first.
      {"log stamp", kLogStamp + "Bob (Rex): hi", ChatLine{"Bob", "Rex", "hi", false}},
      {"log stamp without the game's time", "[2026.01.14-22.50.19:410][852]SERVER: hi",
       ChatLine{"SERVER", "", "hi", true}},
      {"game's time alone", "2026.01.14_22.50.19: SERVER: hi", ChatLine{"SERVER", "", "hi", true}},
      {"frame number alone kept", "[852] SERVER: hi", ChatLine{"[852] SERVER", "", "hi", false}},
      {"rich colour around the message", R"(SERVER: <RichColor Color="1, 0, 0, 1">Wipe tonight</>)",
       ChatLine{"SERVER", "", "Wipe tonight", true}},
      {"rich colour around the whole line", R"(<RichColor Color="0, 1, 0, 1">SERVER: hi</>)",
       ChatLine{"SERVER", "", "hi", true}},
      {"rich colour in other letters", R"(SERVER: <richcolor color="1,1,1,1">a</> b)",
       ChatLine{"SERVER", "", "a b", true}},
      {"stamp, blanks, CR and NULs", std::string("\0 ", 2) + kLogStamp + "Bob: hi \r",
       ChatLine{"Bob", "", "hi", false}},
      // Admin commands.
      {"admin command with its fields",
       "AdminCmd: SetTimeOfDay 12:00 (PlayerName: Alice, ARKID: 123456789, SteamID: "
       "76561198000000001)",
       AdminCommand{"SetTimeOfDay 12:00", "Alice", "123456789", "76561198000000001"}},
      {"admin command stamped",
       kLogStamp +
           "AdminCmd: Broadcast hi (PlayerName: Alice, ARKID: 1, SteamID: 76561198000000001)",
       AdminCommand{"Broadcast hi", "Alice", "1", "76561198000000001"}},
      {"admin command with an EOS id, lowered",
       "AdminCmd: DestroyWildDinos (PlayerName: Bob, ARKID: 42, EOSID: "
       "0002A1B2C3D4E5F60718293A4B5C6D7E)",
       AdminCommand{"DestroyWildDinos", "Bob", "42", kEos}},
      {"admin name holding a comma",
       "AdminCmd: Slomo 2 (PlayerName: Smith, John, ARKID: 7, SteamID: 76561198000000001)",
       AdminCommand{"Slomo 2", "Smith, John", "7", "76561198000000001"}},
      {"command holding brackets",
       "AdminCmd: ServerChat (hello) (PlayerName: Al, ARKID: 7, SteamID: 76561198000000001)",
       AdminCommand{"ServerChat (hello)", "Al", "7", "76561198000000001"}},
      {"id that is no id left empty", "AdminCmd: Slomo 2 (PlayerName: Al, ARKID: 7, SteamID: 0)",
       AdminCommand{"Slomo 2", "Al", "7", ""}},
      {"admin command without its fields", "AdminCmd: Slomo 2",
       AdminCommand{"Slomo 2", "", "", ""}},
      {"admin command with broken fields", "AdminCmd: Slomo 2 (PlayerName: Al)",
       AdminCommand{"Slomo 2 (PlayerName: Al)", "", "", ""}},
      // Tribe logs.
      {"tame", "Tribe Raptors, ID 1234567890: Day 12, 08:15:32: Rex tamed a Level 30 Raptor!",
       TribeLog{"Raptors", "1234567890", "Day 12, 08:15:32: Rex tamed a Level 30 Raptor!"}},
      {"kill in rich colour",
       kLogStamp +
           R"(Tribe The Best, ID 5: Day 3, 10:00:00: <RichColor Color="1, 0, 0, 1">Your Rex - Lvl 100 was killed!</>)",
       TribeLog{"The Best", "5", "Day 3, 10:00:00: Your Rex - Lvl 100 was killed!"}},
      {"tribe name holding a comma",
       "Tribe A, B, ID 9: Day 1, 00:00:01: Ann was added to the Tribe",
       TribeLog{"A, B", "9", "Day 1, 00:00:01: Ann was added to the Tribe"}},
      {"tribe without its number is chat", "Tribe Raptors: hi",
       ChatLine{"Tribe Raptors", "", "hi", false}},
      // Joins and leaves.
      {"join", "Alice joined this ARK!", JoinLeave{"Alice", true}},
      {"leave stamped", kLogStamp + "Alice left this ARK!", JoinLeave{"Alice", false}},
      {"join with a long name cut", repeat("n", 500) + " joined this ARK!",
       JoinLeave{repeat("n", kMaxPlayerNameCodePoints), true}},
      {"join text alone", "joined this ARK!", OtherLine{"joined this ARK!"}},
      // Other lines.
      {"line without a speaker", "The world was saved", OtherLine{"The world was saved"}},
      {"leading colon", ": odd", OtherLine{": odd"}},
      {"not UTF-8 kept", "\xFF\xFE odd", OtherLine{"\xFF\xFE odd"}},
      // Nothing.
      {"blank", " \r", std::nullopt},
      {"stamp alone", kLogStamp, std::nullopt},
      {"markup alone", R"(<RichColor Color="1, 0, 0, 1"></>)", std::nullopt},
      {"no-response text", "Server received, But no response!! ", std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows fail at the same line of code, so the trace tells which row it was.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyChatLine(c.line), c.want);
  }
}

// Every line that ParseChat reads as a speaker's line classifies as that
// same line, so ARK: Survival Evolved's chat stays as it was.
TEST(ClassifyChatLineTest, SpeakerLinesAreWhatParseChatGives) {
  // Each line here has a speaker. One without is left out on purpose: for "The world was saved"
  // ParseChat gives a ChatLine with an empty sender, but ClassifyChatLine an OtherLine.
  const std::string lines[] = {
      "Bob (Rex): hello",
      "SERVER: hi",
      "Server: hi",
      "Bob (the 2nd) (Rex): hi",
      "Bob (): hi",
      "Bob (Rex: hi",
      "Bob: a: b",
      "[2024.05.01_12.30.00]Bob: hi",
      "[2024.5.01-12.30.00] Bob: hi",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<ChatLine> parsed = ParseChat(line);
    // Stops the test on a wrong count, because parsed[0] is read next.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(ClassifyChatLine(line), std::optional<ChatEntry>(parsed[0]));
  }
}

// A line of megabytes, or of bytes that are not UTF-8, classifies like a
// short one.
TEST(ClassifyChatLineTest, LongLinesAndBytesThatAreNotUtf8) {
  // 5 << 20 is 5,242,880 bytes.
  const std::string big(5 << 20, 'x');
  // 0xFF and 0xFE never occur in UTF-8, and 0xC3 opens a two-byte sequence that the text after it
  // never completes.
  const std::string bad = "\xFF\xFE\xC3";
  EXPECT_EQ(ClassifyChatLine(kLogStamp + big), std::optional<ChatEntry>(OtherLine{big}));
  EXPECT_EQ(ClassifyChatLine("Bob (Rex): " + big),
            std::optional<ChatEntry>(ChatLine{"Bob", "Rex", big, false}));
  // The long command comes back uncut, and the admin's name keeps its invalid bytes instead of
  // having them replaced.
  EXPECT_EQ(ClassifyChatLine("AdminCmd: " + big + " (PlayerName: " + bad +
                             ", ARKID: 1, SteamID: 76561198000000001)"),
            std::optional<ChatEntry>(AdminCommand{big, bad, "1", "76561198000000001"}));
  EXPECT_EQ(ClassifyChatLine("Tribe " + bad + ", ID 2: " + big),
            std::optional<ChatEntry>(TribeLog{bad, "2", big}));
  // The markup closes before the join text, so it must go before the name can be read. The name is
  // then cut to the limit, unlike the long texts above, which come back whole.
  EXPECT_EQ(ClassifyChatLine(R"(<RichColor Color="1, 0, 0, 1">)" + big + "</> joined this ARK!"),
            std::optional<ChatEntry>(JoinLeave{repeat("x", kMaxPlayerNameCodePoints), true}));
  // Sender, character and message are all the same invalid bytes, so the split has to rest on the
  // ASCII marks between them.
  EXPECT_EQ(ClassifyChatLine(bad + " (" + bad + "): " + bad),
            std::optional<ChatEntry>(ChatLine{bad, bad, bad, false}));
}

TEST(ClassifyChatTest, Reply) {
  // Seven lines that give five entries: the blank first line and the no-response text yield
  // nothing. The last line has no line ending and must still count.
  const std::string reply =
      "\r\n"
      "Bob (Rex): hi\r\n" +
      kLogStamp + "Alice joined this ARK!\r\n" +
      "Server received, But no response!! \r\n"
      "Tribe Raptors, ID 1: Day 1, 00:00:00: Rex tamed a Dodo\r\n"
      "AdminCmd: Slomo 2 (PlayerName: Al, ARKID: 7, SteamID: 76561198000000001)\r\n"
      "The world was saved";
  const std::vector<ChatEntry> want = {
      ChatLine{"Bob", "Rex", "hi", false},
      JoinLeave{"Alice", true},
      TribeLog{"Raptors", "1", "Day 1, 00:00:00: Rex tamed a Dodo"},
      AdminCommand{"Slomo 2", "Al", "7", "76561198000000001"},
      OtherLine{"The world was saved"},
  };
  EXPECT_EQ(ClassifyChat(reply), want);
  // A reply without content gives an empty list, not a list holding one empty OtherLine.
  EXPECT_TRUE(ClassifyChat("").empty());
  EXPECT_TRUE(ClassifyChat("Server received, But no response!! ").empty());
}

}  // namespace
}  // namespace tw::ark::chat_classify_test
