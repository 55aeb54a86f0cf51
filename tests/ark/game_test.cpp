/*
 * Pins the table of per-game facts and the functions reached through it: parsing and printing a
 * game's name, the constants of each entry, and the player, command and chat helpers. The helpers
 * are called on the entry that FormsOf returns, so the same test body runs for both games with the
 * two kinds of id swapped. Expected values are written out in full, so a change to the table shows
 * up here.
 */
#include "ark/game.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::ark::game_test {
namespace {

const std::string kSteam = "76561198000000001";
// Lower case matters: FormsUseTheGamesKindOfId normalizes the upper-case spelling and expects
// exactly this text.
const std::string kEos = "0002a1b2c3d4e5f60718293a4b5c6d7e";

TEST(GameTest, ParseAndName) {
  struct Case {
    std::string text;
    std::optional<Game> want;  // nullopt: fails with kBadGame.
  };
  // Empty text is the one input besides the two names that succeeds, and it gives the same game as
  // kDefaultGame. Matching is exact, so other case and surrounding spaces are refused.
  const Case cases[] = {
      {"ase", Game::kAse},    {"asa", Game::kAsa},    {"", Game::kAse},      {"ASA", std::nullopt},
      {" asa", std::nullopt}, {"asa ", std::nullopt}, {"ark", std::nullopt}, {"as", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Game> got = ParseGame(c.text);
    if (!c.want) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), R"(game must be "ase" or "asa")");
      // A refused text has no game to compare, and the checks below would read an empty optional.
      continue;
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, *c.want);
  }
  EXPECT_EQ(GameName(Game::kAse), "ase");
  EXPECT_EQ(GameName(Game::kAsa), "asa");
  EXPECT_EQ(kDefaultGame, Game::kAse);
  for (const GameForms& forms : AllGames()) {
    EXPECT_EQ(ParseGame(GameName(forms.game)).value(), forms.game);
    // Compares addresses, so FormsOf must return the very entry that AllGames walks. The loop
    // variable has to stay a reference, since a copy would have its own address.
    EXPECT_EQ(&FormsOf(forms.game), &forms);
  }
}

TEST(GameTest, Facts) {
  const GameForms& ase = FormsOf(Game::kAse);
  const GameForms& asa = FormsOf(Game::kAsa);
  EXPECT_EQ(ase.title, "ARK: Survival Evolved");
  EXPECT_EQ(asa.title, "ARK: Survival Ascended");
  EXPECT_EQ(ase.id_kind, IdKind::kSteam);
  EXPECT_EQ(asa.id_kind, IdKind::kEos);
  EXPECT_TRUE(ase.has_query_port);
  EXPECT_FALSE(asa.has_query_port);
  EXPECT_FALSE(ase.whisper_falls_back_to_server_chat);
  EXPECT_TRUE(asa.whisper_falls_back_to_server_chat);
  EXPECT_EQ(ase.steam_app_id, 376030);
  EXPECT_EQ(asa.steam_app_id, 2430930);
  EXPECT_EQ(ase.server_binary, "ShooterGameServer");
  EXPECT_EQ(asa.server_binary, "ArkAscendedServer.exe");
  // Order counts in this comparison: the Linux folder comes before the Windows one.
  EXPECT_EQ(std::vector<std::string_view>(ase.config_dirs.begin(), ase.config_dirs.end()),
            (std::vector<std::string_view>{"ShooterGame/Saved/Config/LinuxServer",
                                           "ShooterGame/Saved/Config/WindowsServer"}));
  EXPECT_EQ(std::vector<std::string_view>(asa.config_dirs.begin(), asa.config_dirs.end()),
            (std::vector<std::string_view>{"ShooterGame/Saved/Config/WindowsServer"}));
  EXPECT_EQ(ase.AppManifest(), "steamapps/appmanifest_376030.acf");
  EXPECT_EQ(asa.AppManifest(), "steamapps/appmanifest_2430930.acf");
  for (const GameForms& forms : AllGames()) {
    EXPECT_EQ(forms.log_file, "ShooterGame/Saved/Logs/ShooterGame.log");
    EXPECT_EQ(forms.saved_arks_dir, "ShooterGame/Saved/SavedArks");
  }
}

// Each game's readers and command builders take that game's kind of id.
TEST(GameTest, FormsUseTheGamesKindOfId) {
  struct Case {
    Game game;
    std::string id;        // The game's id, as listed.
    std::string other_id;  // The other game's.
    std::string not_id_error;
  };
  const Case cases[] = {
      {Game::kAse, kSteam, kEos, "not a Steam ID"},
      {Game::kAsa, kEos, kSteam, "not an EOS ID"},
  };
  for (const auto& c : cases) {
    const GameForms& forms = FormsOf(c.game);
    SCOPED_TRACE(forms.name);
    // The name holds a comma itself, so "Smith, John, <id>" must be split at the last comma, not
    // the first. The blank first line is skipped.
    Result<std::vector<Player>> players = forms.ParsePlayers("\n0. Smith, John, " + c.id + "\n");
    ASSERT_TRUE(players.ok());
    EXPECT_EQ(*players, (std::vector<Player>{{"Smith, John", c.id}}));
    // A row with the other game's id fails the whole listing instead of being dropped from it.
    EXPECT_FALSE(forms.ParsePlayers("0. Ann, " + c.other_id).ok());
    EXPECT_TRUE(forms.ParsePlayers("No Players Connected").value().empty());

    EXPECT_TRUE(forms.ValidPlayerId(c.id));
    EXPECT_FALSE(forms.ValidPlayerId(c.other_id));
    EXPECT_EQ(forms.NormalizePlayerId(c.other_id).error().message(), c.not_id_error);
    EXPECT_EQ(forms.ForPlayer("KickPlayer", c.id).value(), "KickPlayer " + c.id);
    EXPECT_EQ(forms.ForPlayer("BanPlayer", c.other_id).error().message(), c.not_id_error);
    EXPECT_EQ(forms.ServerChatTo(c.id, "hi").value(), "ServerChatTo \"" + c.id + "\" hi");
    EXPECT_EQ(forms.ServerChatTo(c.other_id, "hi").error().message(), c.not_id_error);

    // Entries come back in the order of the lines, chat and join lines mixed in one list, and the
    // last line needs no line end.
    EXPECT_EQ(
        forms.ClassifyChat("Bob (Rex): hi\nAlice joined this ARK!"),
        (std::vector<ChatEntry>{ChatLine{"Bob", "Rex", "hi", false}, JoinLeave{"Alice", true}}));
  }
  EXPECT_EQ(FormsOf(Game::kAsa).NormalizePlayerId("0002A1B2C3D4E5F60718293A4B5C6D7E").value(),
            kEos);
}

}  // namespace
}  // namespace tw::ark::game_test
