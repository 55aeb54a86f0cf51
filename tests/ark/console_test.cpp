/*
 * Checks the text side of the game console: the parsers for player lists and chat, the builders of
 * command lines, and the small helpers both rest on. Most tests run a table of rows through one
 * function and compare the whole result or the exact error text. Player ids come in two kinds,
 * Steam and EOS, and the same parsers and builders are tried with both, since an id of the wrong
 * kind must be refused. Limits on names, texts and players per reply are tested at and beyond
 * their edges.
 */
#include "ark/console.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace tw::ark {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 17 digits, within the 15 to 20 that a Steam ID may have.
const std::string kId = "76561198000000001";
const std::string kId2 = "76561198000000002";
const std::string kEos = "0002a1b2c3d4e5f60718293a4b5c6d7e";
// The digits of kEos in upper case. Parsers and command builders must turn them into kEos, so that
// one player has one spelling.
const std::string kEosUpper = "0002A1B2C3D4E5F60718293A4B5C6D7E";
const std::string kEos2 = "ffffffffffffffffffffffffffffff01";

// Repeats whole pieces, so a piece may be a multi-byte code point and n then counts code points,
// not bytes.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A reply that says nobody is online parses as an empty list; one that says
// nothing readable (nullopt here) fails, whatever it holds.
TEST(ParsePlayersTest, Lines) {
  struct Case {
    std::string name;
    std::string reply;
    // nullopt: parsing must fail. An empty list, written {{}} in the rows, is a success with
    // nobody online. The two must stay apart, or an unreadable reply would look like an empty
    // server.
    std::optional<std::vector<Player>> want;
  };
  const std::optional<std::vector<Player>> unreadable;
  // The id is what follows the last comma and the name is all before it, trimmed: "3. Smith, John,
  // <id>" names "Smith, John", and "3. Odd,, <id>" names "Odd,". A number, a full stop and a blank
  // must lead the line, so "0.Bob" is no player line. Bad lines are skipped, and the reply fails
  // only when no good line and no nobody-online text remains. Strings holding NULs are given a
  // length, as a plain literal would end at the first NUL.
  const Case cases[] = {
      {"one player", "0. Bob, " + kId + "\n", {{{"Bob", kId}}}},
      {"two players in order",
       "0. Bob, " + kId + "\n1. Ann, " + kId2 + "\n",
       {{{"Bob", kId}, {"Ann", kId2}}}},
      {"no final line feed", "0. Bob, " + kId, {{{"Bob", kId}}}},
      {"comma inside the name", "3. Smith, John, " + kId + "\n", {{{"Smith, John", kId}}}},
      {"name ending in a comma", "3. Odd,, " + kId, {{{"Odd,", kId}}}},
      {"blanks around the comma and id", "4. Ann ,  \t " + kId + " \t\n", {{{"Ann", kId}}}},
      {"no blank between comma and id", "5. Eve," + kId, {{{"Eve", kId}}}},
      {"name trimmed", "6.    Spacey   , " + kId, {{{"Spacey", kId}}}},
      {"leading blanks before the number", "  \t12. Max, " + kId, {{{"Max", kId}}}},
      {"tab after the full stop", "0.\tTab, " + kId, {{{"Tab", kId}}}},
      {"trailing carriage returns, NULs and spaces",
       "0. Bob, " + kId + std::string(" \r\0 \r\0", 6) + "\n",
       {{{"Bob", kId}}}},
      {"15-digit id", "0. Short, 123456789012345", {{{"Short", "123456789012345"}}}},
      {"20-digit id", "0. Long, 12345678901234567890", {{{"Long", "12345678901234567890"}}}},
      {"14-digit id skipped", "0. Short, 12345678901234\n", unreadable},
      {"21-digit id skipped", "0. Long, 123456789012345678901\n", unreadable},
      {"id with a letter skipped", "0. Bob, 7656119800000000x1\n", unreadable},
      {"no blank after the full stop", "0.Bob, " + kId, unreadable},
      {"no number", ". Bob, " + kId, unreadable},
      {"no comma", "0. Bob " + kId, unreadable},
      {"bad line skipped beside a good one",
       "0. Short, 12345678901234\n1. Bob, " + kId,
       {{{"Bob", kId}}}},
      {"nobody online", "No Players Connected", {{}}},
      {"nobody online with line feed", "No Players Connected\n", {{}}},
      {"nobody online with CR LF, NULs and blanks",
       std::string("\n  No Players Connected \r\0\n", 28),
       {{}}},
      {"nobody online in other letters", "no players connected", unreadable},
      {"empty reply", "", unreadable},
      {"blank lines", "\n\n  \n", unreadable},
      {"no-response text", std::string(kNoResponse), unreadable},
      {"no-response text with blank", "Server received, But no response!! \n", unreadable},
      {"garbage", "\x01\x02garbage", unreadable},
      {"header alone", "Players:\n", unreadable},
      {"header and blank lines skipped",
       "Players:\n\n0. Bob, " + kId + "\n\n1. Ann, " + kId2 + "\n",
       {{{"Bob", kId}, {"Ann", kId2}}}},
      {"non-ASCII name",
       "0. J\xC3\xB6rg \xE2\x98\x83, " + kId,
       {{{"J\xC3\xB6rg \xE2\x98\x83", kId}}}},
      {"bytes that are not UTF-8 kept as they are",
       "0. Bad\xFF\xFE, " + kId,
       {{{"Bad\xFF\xFE", kId}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<Player>> got = ParsePlayers(c.reply);
    // The same error text stands for each kind of unreadable reply, whether it is empty, garbage
    // or made of bad lines.
    if (!c.want) {
      EXPECT_EQ(got.error().message(), kUnreadablePlayers);
      continue;
    }
    // Must hold before the list is read below; the message shows why the parse failed.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, *c.want);
  }
}

// Builds one reply with both line endings and expects equal lists, so that a carriage return never
// ends up in an id or a name.
TEST(ParsePlayersTest, CrlfParsesLikeLf) {
  const std::string lf = "Players:\n0. Bob, " + kId + "\n1. Smith, John, " + kId2 + "\n\n";
  std::string crlf;
  for (char ch : lf) {
    // Puts the carriage return in front of each line feed, the blank last line's included.
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  const auto want = ParsePlayers(lf);
  ASSERT_TRUE(want.ok());
  // Pins the size first: without it, two lists that both lost a player would still compare equal.
  ASSERT_EQ(want->size(), 2u);
  EXPECT_EQ(ParsePlayers(crlf).value(), *want);
}

// A hostile server's long names are cut by code points, never inside one,
// and the cut is the same as CutPlayerName's.
TEST(ParsePlayersTest, LongNamesAreCutByCodePoints) {
  struct Case {
    std::string name;
    std::string listed;
    std::string want;
  };
  // One ASCII letter is one byte and one code point, so this name sits exactly on the limit.
  const std::string at_limit = repeat("a", kMaxPlayerNameCodePoints);
  // Each snowman takes three bytes, so this text is three times as many bytes as the limit has
  // code points. A cut by bytes would lose two thirds of it.
  const std::string snowmen = repeat("\xE2\x98\x83", kMaxPlayerNameCodePoints);
  // One code point over the limit loses just that one. With 200 bytes of 0xFF each byte counts as
  // a code point, so a name that is not UTF-8 is cut at the limit too.
  const Case cases[] = {
      {"at the limit", at_limit, at_limit},
      {"one over", at_limit + "b", at_limit},
      {"far over", repeat("x", 100000), repeat("x", kMaxPlayerNameCodePoints)},
      {"three-byte code points", snowmen + "\xE2\x98\x83tail", snowmen},
      {"invalid bytes count one each", repeat("\xFF", 200),
       repeat("\xFF", kMaxPlayerNameCodePoints)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<Player>> got = ParsePlayers("0. " + c.listed + ", " + kId + "\n");
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, c.want);
    // The cut is also called directly, so that a name from a list equals the same name cut
    // elsewhere.
    EXPECT_EQ(CutPlayerName(c.listed), c.want);
  }
}

// Players beyond the cap are dropped without an error, and the ones kept are the first in the
// reply.
TEST(ParsePlayersTest, OneReplyGivesAtMostTheCapOfPlayers) {
  std::string reply;
  // Five lines more than the cap, so that both the limit and the choice of whom to keep show.
  for (size_t i = 0; i < kMaxPlayersPerReply + 5; ++i) {
    // The sum stays at 17 digits, so each line carries a valid id of its own.
    reply += fmt::format("{}. P{}, {}\n", i, i, 76561198000000000 + i);
  }
  Result<std::vector<Player>> got = ParsePlayers(reply);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), kMaxPlayersPerReply);
  EXPECT_EQ(got->front().name, "P0");
  // Numbering starts at P0, so the last player kept has the number cap - 1.
  EXPECT_EQ(got->back().name, fmt::format("P{}", kMaxPlayersPerReply - 1));
}

// ARK: Survival Ascended's list names players by EOS ids, kept in lower
// case; the Steam form is no player line there, nor the EOS form on ARK:
// Survival Evolved.
TEST(ParsePlayersTest, EosLines) {
  struct Case {
    std::string name;
    std::string reply;
    std::optional<std::vector<Player>> want;
  };
  const std::optional<std::vector<Player>> unreadable;
  // The id must have exactly 32 hex digits: kEos without its first digit has 31 and fails, and
  // with a 0 in front it has 33 and fails. In "0. Ann, <id>, <id>" only the last id counts, and
  // the first stays part of the name. A blank line may come before the list or before the
  // nobody-online text.
  const Case cases[] = {
      {"one player", "0. Alice, " + kEos + "\n", {{{"Alice", kEos}}}},
      {"blank first line",
       "\n0. Alice, " + kEos + "\n1. Bob, " + kEos2 + "\n",
       {{{"Alice", kEos}, {"Bob", kEos2}}}},
      {"blank first line with CR LF", "\r\n0. Alice, " + kEos + "\r\n", {{{"Alice", kEos}}}},
      {"upper-case id stored lower-case", "0. Alice, " + kEosUpper, {{{"Alice", kEos}}}},
      {"name holding \", \" and the id after the last one",
       "0. Smith, John, " + kEos + "\n",
       {{{"Smith, John", kEos}}}},
      {"name ending in an id-like word",
       "0. Ann, " + kEos2 + ", " + kEos,
       {{{"Ann, " + kEos2, kEos}}}},
      {"trailing blank after the id", "0. Alice, " + kEos + " \n", {{{"Alice", kEos}}}},
      {"nobody online", "No Players Connected", {{}}},
      {"nobody online after a blank line", "\nNo Players Connected\n", {{}}},
      {"Steam ID is no EOS player line", "0. Bob, " + kId + "\n", unreadable},
      {"31 hex digits", "0. Bob, " + kEos.substr(1) + "\n", unreadable},
      {"33 hex digits", "0. Bob, 0" + kEos + "\n", unreadable},
      {"no-response text", std::string(kNoResponse), unreadable},
      {"empty reply", "", unreadable},
      {"blank line alone", "\n", unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<Player>> got = ParsePlayers(c.reply, IdKind::kEos);
    if (!c.want) {
      // Checked before the message is read, so a parse that wrongly succeeds stops the test here.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), kUnreadablePlayers);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, *c.want);
  }
  // Without a kind the parser expects Steam IDs, so both calls refuse the EOS line.
  EXPECT_FALSE(ParsePlayers("0. Alice, " + kEos + "\n").ok());
  EXPECT_FALSE(ParsePlayers("0. Alice, " + kEos + "\n", IdKind::kSteam).ok());
}

// Repeats the name cut and the cap for EOS ids, so that neither limit depends on the kind of id.
TEST(ParsePlayersTest, EosListKeepsTheNameCutAndThePlayerCap) {
  Result<std::vector<Player>> cut =
      ParsePlayers("\n0. " + repeat("x", 1000) + ", " + kEos, IdKind::kEos);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_EQ((*cut)[0].name, repeat("x", kMaxPlayerNameCodePoints));

  std::string reply = "\n";
  for (size_t i = 0; i < kMaxPlayersPerReply + 5; ++i) {
    // Each line repeats one id. The list must still reach the cap, which shows that equal ids are
    // not merged.
    reply += fmt::format("{}. P{}, {}\n", i, i, kEos);
  }
  Result<std::vector<Player>> capped = ParsePlayers(reply, IdKind::kEos);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->size(), kMaxPlayersPerReply);
}

// Covers the way from raw line to record: white space and NULs around it go first, then a
// well-formed stamp. The rest splits at the first colon and blank, and a bracket pair at the end
// of the sender names the character.
TEST(ParseChatTest, Lines) {
  struct Case {
    std::string name;
    std::string reply;
    // In the order of the reply; empty when no line says anything.
    std::vector<ChatLine> want;
  };
  // "Bob: a: b" splits once and leaves "a: b" as the message. "Bob (the 2nd) (Rex): hi" gives the
  // character Rex and the sender "Bob (the 2nd)". A bracket pair counts only at the end and after
  // a blank, so "Bob(Rex)" and "(Rex)" stay whole. The server flag needs the exact sender SERVER
  // or a line with no sender at all. A stamp with a one-digit month is malformed and stays in the
  // sender.
  const Case cases[] = {
      {"stamp, sender and character",
       "[2024.05.01-12.30.00] Bob (Rex): hello there",
       {{"Bob", "Rex", "hello there", false}}},
      {"stamp with underscore", "[2024.05.01_12.30.00]Bob: hi", {{"Bob", "", "hi", false}}},
      {"blanks after the stamp dropped",
       "[2024.05.01-12.30.00] \t Bob: hi",
       {{"Bob", "", "hi", false}}},
      {"player without character", "Bob: hi", {{"Bob", "", "hi", false}}},
      {"server line",
       "SERVER: restart in 5 minutes",
       {{"SERVER", "", "restart in 5 minutes", true}}},
      {"sender only similar to SERVER", "Server: hi", {{"Server", "", "hi", false}}},
      {"no colon and blank", "The world was saved", {{"", "", "The world was saved", true}}},
      {"colon without blank", "Bob:hi", {{"", "", "Bob:hi", true}}},
      {"leading colon and blank", ": odd line", {{"", "", ": odd line", true}}},
      {"first colon and blank splits", "Bob: a: b", {{"Bob", "", "a: b", false}}},
      {"last bracket pair names the character",
       "Bob (the 2nd) (Rex): hi",
       {{"Bob (the 2nd)", "Rex", "hi", false}}},
      {"character with blanks", "Bob (Sir Rex): hi", {{"Bob", "Sir Rex", "hi", false}}},
      {"empty character", "Bob (): hi", {{"Bob", "", "hi", false}}},
      {"bracket without closing", "Bob (Rex: hi", {{"Bob (Rex", "", "hi", false}}},
      {"bracket not at the end", "Bob (Rex) x: hi", {{"Bob (Rex) x", "", "hi", false}}},
      {"bracket without blank before it", "Bob(Rex): hi", {{"Bob(Rex)", "", "hi", false}}},
      {"bracket at the start", "(Rex): hi", {{"(Rex)", "", "hi", false}}},
      {"white space and NULs around the line",
       std::string("\0\0  Bob: hi \t\r\0", 15),
       {{"Bob", "", "hi", false}}},
      {"malformed stamp kept",
       "[2024.5.01-12.30.00] Bob: hi",
       {{"[2024.5.01-12.30.00] Bob", "", "hi", false}}},
      {"two lines in order",
       "Bob: one\nSERVER: two\n",
       {{"Bob", "", "one", false}, {"SERVER", "", "two", true}}},
      {"CRLF lines",
       "Bob: one\r\nAnn (Tek): two\r\n",
       {{"Bob", "", "one", false}, {"Ann", "Tek", "two", false}}},
      {"blank lines skipped", "\n\nBob: hi\n  \n", {{"Bob", "", "hi", false}}},
      {"stamp alone skipped", "[2024.05.01-12.30.00]   \nBob: hi", {{"Bob", "", "hi", false}}},
      {"no-response text only", "Server received, But no response!!", {}},
      {"no-response text with blank", "Server received, But no response!! \n", {}},
      {"no-response text after a stamp",
       "[2024.05.01-12.30.00] Server received, But no response!!",
       {}},
      {"no-response text between lines",
       "Bob: a\nServer received, But no response!! \nAnn: b",
       {{"Bob", "", "a", false}, {"Ann", "", "b", false}}},
      {"empty reply", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseChat(c.reply), c.want);
  }
}

// A reply counts as empty when it is blank or when its first text is the no-response text.
TEST(IsEmptyReplyTest, Replies) {
  struct Case {
    std::string reply;
    bool want;
  };
  // What follows the no-response text does not matter, but what comes before it does: "x Server
  // received..." is not empty. The match minds upper and lower case, and one missing exclamation
  // mark breaks it.
  const Case cases[] = {
      {"", true},
      {" \t\r\n", true},
      {std::string(kNoResponse), true},
      {"Server received, But no response!! ", true},
      {"\n  Server received, But no response!! \n", true},
      {"Server received, But no response!! and more", true},
      {"Server received, But no response!", false},
      {"server received, but no response!!", false},
      {"World Saved", false},
      {"x Server received, But no response!!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(IsEmptyReply(c.reply), c.want);
  }
}

TEST(NoResponseTest, Text) {
  // Written out here because several rows in this file build their replies from kNoResponse itself
  // and would follow a change to it unnoticed.
  EXPECT_EQ(kNoResponse.size(), 34u);
  EXPECT_EQ(kNoResponse, "Server received, But no response!!");
}

// Follows a text through the whole clean-up: double quotes become single, line breaks and tabs
// become spaces, other control characters go, invalid bytes are replaced, and the trimmed rest is
// cut to 400 code points.
TEST(CleanTest, Texts) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string snowman = "\xE2\x98\x83";
  // U+FFFD in UTF-8, the character that stands in for an invalid byte.
  const std::string replacement = "\xEF\xBF\xBD";
  // The order of steps shows in the long rows. Three blanks and 401 letters give 400 letters,
  // where a cut before the trim would leave 397. 420 pairs of a control character and a "c" give
  // 400, where a cut before the drop would leave 200. Some literals are split because a hex escape
  // takes in each hex digit after it: "\x01a" would be one character. Only the escape byte of
  // "\x1b[0m" is a control character, so "[0m" stays.
  const Case cases[] = {
      {"plain", "hello world", "hello world"},
      {"double quote to single", "say \"hi\"", "say 'hi'"},
      {"line breaks and tab to spaces", "a\nb\rc\td", "a b c d"},
      {"other control characters dropped",
       "\x01"
       "a\x1b[0m\x7f"
       "b\x1f",
       "a[0mb"},
      {"NUL dropped", std::string("a\0b", 3), "ab"},
      {"trimmed", "  \t padded \n ", "padded"},
      {"inner blanks kept", "a   b", "a   b"},
      {"Unicode blanks trimmed", "\xC2\xA0hi\xE3\x80\x80", "hi"},
      {"non-ASCII kept", "J\xC3\xB6rg " + snowman, "J\xC3\xB6rg " + snowman},
      {"invalid byte becomes U+FFFD", "x\xFFy", "x" + replacement + "y"},
      {"each invalid byte counts", "\xC3\x28", replacement + "("},
      {"only control characters", "\x01\x02\x03", ""},
      {"only blanks", " \n\t\r ", ""},
      {"empty", "", ""},
      {"400 code points kept", repeat("a", 400), repeat("a", 400)},
      {"450 ASCII cut to 400", repeat("a", 450), repeat("a", 400)},
      {"450 two-byte code points cut to 400", repeat(e_acute, 450), repeat(e_acute, 400)},
      {"450 three-byte code points cut to 400", repeat(snowman, 450), repeat(snowman, 400)},
      {"cut after trimming", "   " + repeat("b", 401), repeat("b", 400)},
      {"dropped characters not counted",
       repeat("\x01"
              "c",
              420),
       repeat("c", 400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Clean(c.text), c.want);
  }
}

TEST(CommandTextTest, WithText) {
  struct Case {
    std::string name;
    // Filled in while the table is built, so the builders have all run before the loop starts.
    Result<std::string> got;
    std::string want;  // The command text, or the error text when `fails`.
    bool fails;
  };
  // Emptiness is judged after cleaning: "\x01\x02\n" is three bytes long but cleans to nothing and
  // is refused. SetMOTD sends the game's longer command name, SetMessageOfTheDay.
  const Case cases[] = {
      {"withText", WithText("Cmd", "some text"), "Cmd some text", false},
      {"withText cleans", WithText("Cmd", " \"a\"\nb "), "Cmd 'a' b", false},
      {"withText empty", WithText("Cmd", ""), "the message is empty", true},
      {"withText control only", WithText("Cmd", "\x01\x02\n"), "the message is empty", true},
      {"ServerChat", ServerChat("hello all"), "ServerChat hello all", false},
      {"ServerChat empty", ServerChat("  "), "the message is empty", true},
      {"Broadcast", Broadcast("Restart in 5 minutes"), "Broadcast Restart in 5 minutes", false},
      {"Broadcast empty", Broadcast("\t"), "the message is empty", true},
      {"SetMOTD", SetMOTD("Welcome!"), "SetMessageOfTheDay Welcome!", false},
      {"SetMOTD empty", SetMOTD(""), "the message is empty", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      ASSERT_FALSE(c.got.ok());
      EXPECT_EQ(c.got.error().message(), c.want);
    } else {
      ASSERT_TRUE(c.got.ok()) << c.got.error().message();
      EXPECT_EQ(*c.got, c.want);
    }
  }
}

// A whisper puts the id in double quotes. The text's own double quotes become single ones, so the
// only pair left in the command is the one around the id.
TEST(CommandTextTest, ServerChatTo) {
  struct Case {
    std::string name;
    std::string steam_id;
    std::string text;
    std::string want;
    bool fails;
  };
  // With both arguments bad, the id's error wins: "123" with an empty text reports the id. The id
  // is not trimmed or repaired, so a leading blank is enough to refuse it.
  const Case cases[] = {
      {"whisper", kId, "hi there", "ServerChatTo \"" + kId + "\" hi there", false},
      {"text cleaned", kId, " say \"hi\"\n", "ServerChatTo \"" + kId + "\" say 'hi'", false},
      {"bad id checked before empty text", "123", "", "not a Steam ID", true},
      {"bad id with text", "123", "hi", "not a Steam ID", true},
      {"id with blank", " " + kId, "hi", "not a Steam ID", true},
      {"control characters only", kId, "\x01\x02\x7f", "the message is empty", true},
      {"empty text", kId, "", "the message is empty", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ServerChatTo(c.steam_id, c.text);
    if (c.fails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The whisper is the same command on both games, with the game's kind of id.
TEST(CommandTextTest, ServerChatToAnEosId) {
  struct Case {
    std::string name;
    std::string id;
    IdKind kind;
    std::string want;  // The command text, or the error text.
    bool fails;
  };
  // Each kind refuses the other's ids and names the expected kind in its error. An upper-case EOS
  // id is accepted and sent in lower case.
  const Case cases[] = {
      {"EOS id", kEos, IdKind::kEos, "ServerChatTo \"" + kEos + "\" hi", false},
      {"upper-case EOS id lowered", kEosUpper, IdKind::kEos, "ServerChatTo \"" + kEos + "\" hi",
       false},
      {"Steam ID where an EOS id belongs", kId, IdKind::kEos, "not an EOS ID", true},
      {"EOS id where a Steam ID belongs", kEos, IdKind::kSteam, "not a Steam ID", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ServerChatTo(c.id, "hi", c.kind);
    if (c.fails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Addresses a player by name in the public chat, for which no id is needed. Name and text are
// cleaned separately before they are joined.
TEST(CommandTextTest, ServerChatByName) {
  struct Case {
    std::string name;
    std::string player;
    std::string text;
    std::string want;  // The command text, or the error text.
    bool fails;
  };
  // " Al\"ice\n" becomes Al'ice: trimmed, with the double quote made single. A comma in the name
  // stays. A name that cleans to nothing is reported before an empty text is.
  const Case cases[] = {
      {"addressed line", "Alice", "welcome back", "ServerChat @Alice: welcome back", false},
      {"name and text cleaned", " Al\"ice\n", " say \"hi\" ", "ServerChat @Al'ice: say 'hi'",
       false},
      {"name with a comma", "Smith, John", "hi", "ServerChat @Smith, John: hi", false},
      {"empty name checked first", " \x01 ", "", "the player's name is empty", true},
      {"empty text", "Alice", "\n\t", "the message is empty", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ServerChatByName(c.player, c.text);
    if (c.fails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // The limit covers the name and the text together: the eight code points of "@Alice: " use up
  // part of it, so fewer letters of the text fit. The command word in front is not counted.
  auto long_line = ServerChatByName("Alice", repeat("y", 1000));
  ASSERT_TRUE(long_line.ok());
  EXPECT_EQ(*long_line, "ServerChat " + std::string(utf8::Prefix("@Alice: " + repeat("y", 1000),
                                                                 kMaxTextCodePoints)));
}

// Only a reply that says so is an unknown command; the no-response text,
// which a delivered whisper answers too, is not.
TEST(IsUnknownCommandReplyTest, Replies) {
  struct Case {
    std::string reply;
    bool want;
  };
  // The phrase may stand anywhere in the reply and in any case, as "Error: Command Not Recognized"
  // shows. Its words must be one blank apart, so "Unknown  command" with two does not match, and
  // neither does the word "unknown" alone.
  const Case cases[] = {
      {"Unknown command", true},
      {"Unknown command: ServerChatTo\n", true},
      {"unknown COMMAND", true},
      {"Command not recognized: ServerChatTo", true},
      {"\nError: Command Not Recognized\n", true},
      {std::string(kNoResponse), false},
      {"Server received, But no response!! \n", false},
      {"", false},
      {"\n", false},
      {"SERVER: unknown", false},
      {"Unknown  command", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(IsUnknownCommandReply(c.reply), c.want);
  }
}

TEST(SteamIDTest, Valid) {
  struct Case {
    std::string text;
    bool want;
  };
  // Valid means 15 to 20 ASCII digits and nothing else: no sign, no blank, no letter. The two rows
  // with foreign digits are 16 characters long, and 17 and 18 bytes, so it is the digit that fails
  // them and not the length. Their literals are split so that the hex escape does not take in the
  // "01" after it.
  const Case cases[] = {
      {"", false},
      {"12345678901234", false},
      {"123456789012345", true},
      {kId, true},
      {"12345678901234567890", true},
      {"123456789012345678901", false},
      {"7656119800000000a", false},
      {"-7656119800000001", false},
      {"+7656119800000001", false},
      {" 76561198000000001", false},
      {"76561198000000001 ", false},
      {"7656119800000\xD9\xA1"
       "01",
       false},  // ARABIC-INDIC DIGIT ONE
      {"7656119800000\xEF\xBC\x91"
       "01",
       false},  // FULLWIDTH DIGIT ONE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidSteamID(c.text), c.want);
  }
}

// The command word is passed through as given; only the id is checked.
TEST(CommandTextTest, ForPlayer) {
  struct Case {
    std::string command;
    std::string steam_id;
    std::string want;
    bool fails;
  };
  // The whole argument must be an id, so an id followed by "; DoExit" is refused and no second
  // command reaches the line. Without a kind, an EOS id is refused as well.
  const Case cases[] = {
      {"KickPlayer", kId, "KickPlayer " + kId, false},
      {"BanPlayer", kId, "BanPlayer " + kId, false},
      {"UnbanPlayer", "123456789012345", "UnbanPlayer 123456789012345", false},
      {"AllowPlayerToJoinNoCheck", kId, "AllowPlayerToJoinNoCheck " + kId, false},
      {"DisallowPlayerToJoinNoCheck", kId, "DisallowPlayerToJoinNoCheck " + kId, false},
      {"KickPlayer", "", "not a Steam ID", true},
      {"KickPlayer", "12345", "not a Steam ID", true},
      {"BanPlayer", kId + "; DoExit", "not a Steam ID", true},
      {"KickPlayer", kEos, "not a Steam ID", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.steam_id);
    auto got = ForPlayer(c.command, c.steam_id);
    if (c.fails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(CommandTextTest, ForPlayerWithAnEosId) {
  struct Case {
    std::string command;
    std::string id;
    std::string want;  // The command text, or the error text.
    bool fails;
  };
  // The same rules for the other kind: upper case is lowered before it is sent, while a Steam ID,
  // an empty text or an id with something after it fails.
  const Case cases[] = {
      {"KickPlayer", kEos, "KickPlayer " + kEos, false},
      {"BanPlayer", kEosUpper, "BanPlayer " + kEos, false},
      {"UnbanPlayer", kEos, "UnbanPlayer " + kEos, false},
      {"KickPlayer", kId, "not an EOS ID", true},
      {"BanPlayer", kEos + "; DoExit", "not an EOS ID", true},
      {"BanPlayer", "", "not an EOS ID", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.id);
    auto got = ForPlayer(c.command, c.id, IdKind::kEos);
    if (c.fails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(CommandTextTest, SetTimeOfDay) {
  struct Case {
    std::string text;
    // No command built here is empty, so an empty text can mark failure without a field of its
    // own.
    std::string want;  // Empty: fails.
  };
  // The hour is sent as typed, with one or two digits: "6:30" gives 6:30:00 and "06:30" gives
  // 06:30:00. Missing seconds become 00. Hours end at 23, minutes and seconds at 59, and the
  // latter two need exactly two digits, so "6:3" and "6:30:5" fail. Blanks around the time are
  // dropped.
  const Case cases[] = {
      {"6:30", "SetTimeOfDay 6:30:00"},
      {"06:30", "SetTimeOfDay 06:30:00"},
      {"0:00", "SetTimeOfDay 0:00:00"},
      {"  23:59:59 \t", "SetTimeOfDay 23:59:59"},
      {"19:05\n", "SetTimeOfDay 19:05:00"},
      {"12:00:05", "SetTimeOfDay 12:00:05"},
      {"24:00", ""},
      {"06:60", ""},
      {"6:30:60", ""},
      {"6:3", ""},
      {"6:30:5", ""},
      {"123:00", ""},
      {"6:30pm", ""},
      {"6", ""},
      {"6:30:00:00", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = SetTimeOfDay(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "time must look like 06:30");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Pins the wording players read: the time is rounded to whole seconds, then told in the largest
// unit that fits, with any remainder dropped.
TEST(DurationTest, Phrases) {
  struct Case {
    Nanos d;
    std::string want;
  };
  // Rounding comes before the choice of unit: 59.5 s becomes 60 s and reads "1 minute", and 119.4
  // s becomes 119 s and still reads "1 minute". The unit itself is cut down, so 7199 s is "1
  // hour". Halves round away from zero, so -0.5 s gives -1. Negative times stay in seconds, and
  // only exactly 1 drops the plural. The extremes check that rounding does not overflow: the
  // maximum is about 9,223,372,037 s, or 2,562,047 whole hours.
  const Case cases[] = {
      {milliseconds(59'500), "1 minute"},
      {milliseconds(119'400), "1 minute"},
      {milliseconds(119'500), "2 minutes"},
      {seconds(5400), "1 hour"},
      {seconds(7199), "1 hour"},
      {milliseconds(7'199'500), "2 hours"},
      {seconds(7200), "2 hours"},
      {seconds(3 * 3600 - 1), "2 hours"},
      {seconds(3 * 3600), "3 hours"},
      {seconds(3600), "1 hour"},
      {milliseconds(3'599'500), "1 hour"},
      {seconds(3599), "59 minutes"},
      {seconds(120), "2 minutes"},
      {seconds(90), "1 minute"},
      {seconds(60), "1 minute"},
      {seconds(59), "59 seconds"},
      {seconds(45), "45 seconds"},
      {seconds(2), "2 seconds"},
      {milliseconds(1'499), "1 second"},
      {seconds(1), "1 second"},
      {milliseconds(500), "1 second"},
      {Nanos(499'999'999), "0 seconds"},
      {Nanos(0), "0 seconds"},
      {milliseconds(-400), "0 seconds"},
      {milliseconds(-500), "-1 seconds"},
      {seconds(-1), "-1 seconds"},
      {seconds(-90), "-90 seconds"},
      {Nanos::max(), "2562047 hours"},
      {Nanos::min(), "-9223372037 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d.count());
    EXPECT_EQ(Duration(c.d), c.want);
  }
}

TEST(ConsoleJsonTest, Records) {
  EXPECT_EQ(json::Marshal(Player{"Bob <3", kId}),
            R"({"name":"Bob \u003c3","steam_id":")" + kId + R"("})");
  EXPECT_EQ(json::Marshal(ChatLine{"Bob", "Rex", "hi & bye", false}),
            R"({"sender":"Bob","character":"Rex","message":"hi \u0026 bye","server":false})");
  // An empty character is left out of the object, while an empty sender is still written.
  EXPECT_EQ(json::Marshal(ChatLine{"", "", "Saved", true}),
            R"({"sender":"","message":"Saved","server":true})");

  // Reading must restore each field; none of the values equals a default, so a field left unread
  // would show.
  ChatLine back;
  ASSERT_TRUE(
      json::Unmarshal(R"({"sender":"Ann","character":"Tek","message":"yo","server":true})", back)
          .ok());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(back, (ChatLine{"Ann", "Tek", "yo", true}));
}

}  // namespace
}  // namespace tw::ark
