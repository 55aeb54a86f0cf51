/*
 * Checks that a player id text is classified, validated and normalized in the same way by the
 * functions that handle it. One table gives each text a kind, or none, and its stored form; a loop
 * then feeds the text to the classifier, the predicates and the normalizers, so a change to one
 * that the others don't follow fails here. A second test pins the names and error texts word for
 * word.
 */
#include "ark/player_id.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tw::ark::player_id_test {
namespace {

const std::string kSteam = "76561198000000001";
const std::string kEos = "0002a1b2c3d4e5f60718293a4b5c6d7e";
const std::string kEosUpper = "0002A1B2C3D4E5F60718293A4B5C6D7E";

// The kind of a text, and its stored form when the kind is asked for or
// either kind will do.
TEST(PlayerIdTest, KindsAndStoredForms) {
  struct Case {
    std::string text;
    std::optional<IdKind> kind;
    std::string stored;  // Empty when not an id.
  };
  // The rows stand on both sides of each limit: 15 and 20 digits make a Steam ID, 14 and 21 don't,
  // and an EOS ID has exactly 32 hex digits. The dashed row is 32 bytes long too, so length alone
  // must not decide.
  const Case cases[] = {
      {kSteam, IdKind::kSteam, kSteam},
      {"123456789012345", IdKind::kSteam, "123456789012345"},
      {"12345678901234567890", IdKind::kSteam, "12345678901234567890"},
      {kEos, IdKind::kEos, kEos},
      {kEosUpper, IdKind::kEos, kEos},
      {"0002a1B2c3D4e5f60718293a4b5c6d7E", IdKind::kEos, kEos},
      {"00000000000000000000000000000000", IdKind::kEos, "00000000000000000000000000000000"},
      {"", std::nullopt, ""},
      {"12345678901234", std::nullopt, ""},
      {"123456789012345678901", std::nullopt, ""},
      {kEos.substr(1), std::nullopt, ""},
      {kEos + "0", std::nullopt, ""},
      {"0002a1b2c3d4e5f60718293a4b5c6d7g", std::nullopt, ""},
      {" " + kEos, std::nullopt, ""},
      {kEos + " ", std::nullopt, ""},
      {"0002a1b2-c3d4-e5f6-0718-293a4b5c", std::nullopt, ""},
      {"0002a1b2c3d4e5f60718293a4b5c6d\xC3\xA9", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IdKindOf(c.text), c.kind);
    // For a text that is no id, c.kind is empty and compares unequal to both kinds, so each
    // predicate must return false.
    EXPECT_EQ(ValidSteamID(c.text), c.kind == IdKind::kSteam);
    EXPECT_EQ(ValidEosID(c.text), c.kind == IdKind::kEos);
    Result<std::string> any = NormalizeAnyPlayerId(c.text);
    if (c.kind) {
      ASSERT_TRUE(any.ok());
      EXPECT_EQ(*any, c.stored);
    } else {
      EXPECT_EQ(any.error().message(), kNotPlayerID);
    }
    // Asking for the wrong kind must fail, and the error names the kind asked for, not the kind
    // the text has.
    for (IdKind kind : {IdKind::kSteam, IdKind::kEos}) {
      Result<std::string> of_kind = NormalizePlayerId(c.text, kind);
      EXPECT_EQ(ValidPlayerId(c.text, kind), c.kind == kind);
      if (c.kind == kind) {
        ASSERT_TRUE(of_kind.ok());
        EXPECT_EQ(*of_kind, c.stored);
      } else {
        EXPECT_EQ(of_kind.error().message(), NotIdError(kind));
      }
    }
  }
}

TEST(PlayerIdTest, NamesAndErrorTexts) {
  EXPECT_EQ(IdKindName(IdKind::kSteam), "steam");
  EXPECT_EQ(IdKindName(IdKind::kEos), "eos");
  EXPECT_EQ(NotIdError(IdKind::kSteam), "not a Steam ID");
  EXPECT_EQ(NotIdError(IdKind::kEos), "not an EOS ID");
  EXPECT_EQ(kNotPlayerID, "not a Steam or EOS ID");
}

}  // namespace
}  // namespace tw::ark::player_id_test
