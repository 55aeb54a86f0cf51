/*
 * Checks how the list of a server's mod ids is read from each place it can stand: a plain list,
 * the ActiveMods key of an ini text, the -mods option of a command line, and the ini files of an
 * install. FindServerMods joins these, taking the setting first, then the option, then the ini,
 * and reports which one it used. The same id rules apply throughout, and each layer puts its own
 * prefix before the error. The tests with files work in a TempDir.
 */
#include "ark/mods.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw::ark {
namespace {

using tw::testing::TempDir;
using tw::testing::WriteWhole;

TEST(ModIdListTest, Lists) {
  struct Case {
    const char* list;
    ModIds ids;
    std::string error;
  };
  // Empty items are dropped, so "1,,2," gives two ids and " , " gives none. Spaces are trimmed
  // around an item but not accepted inside it, and a sign makes it no number.
  const Case cases[] = {
      {"731604991,889745138", {"731604991", "889745138"}, ""},
      {" 731604991 , 889745138 ", {"731604991", "889745138"}, ""},
      {"1,,2,", {"1", "2"}, ""},
      {"", {}, ""},
      {" , ", {}, ""},
      {"1,abc", {}, "mod id \"abc\" is not a number"},
      {"1 2", {}, "mod id \"1 2\" is not a number"},
      {"-5", {}, "mod id \"-5\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    auto ids = ParseModIdList(c.list);
    // An empty error text marks a case that must succeed; a refused list has no ids to compare, so
    // the loop moves on.
    if (!c.error.empty()) {
      ASSERT_FALSE(ids.ok());
      EXPECT_EQ(ids.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    EXPECT_EQ(*ids, c.ids);
  }
}

TEST(ActiveModsTest, IniTexts) {
  struct Case {
    const char* name;
    std::string ini;
    std::optional<ModIds> ids;
  };
  // The result keeps two situations apart: nullopt when [ServerSettings] has no ActiveMods key,
  // and an empty list when the key is there with nothing after it. Keys in other sections are
  // ignored before and after the right one, and of two ActiveMods lines the first wins.
  const Case cases[] = {
      {"plain", "[ServerSettings]\nActiveMods=731604991,889745138\n",
       ModIds{"731604991", "889745138"}},
      {"among other keys", "[ServerSettings]\nServerPassword=x\nActiveMods=1\nMaxPlayers=70\n",
       ModIds{"1"}},
      {"missing", "[ServerSettings]\nServerPassword=x\n", std::nullopt},
      {"empty", "[ServerSettings]\nActiveMods=\n", ModIds{}},
      {"spaces", "[ServerSettings]\n  ActiveMods = 1 , 2 \n", ModIds{"1", "2"}},
      {"CRLF", "[ServerSettings]\r\nActiveMods=1,2\r\nMaxPlayers=70\r\n", ModIds{"1", "2"}},
      {"without a final line end", "[ServerSettings]\nActiveMods=3", ModIds{"3"}},
      {"other section only", "[SessionSettings]\nActiveMods=1\n", std::nullopt},
      {"other section after",
       "[ServerSettings]\nMaxPlayers=70\n[/Script/Engine.GameSession]\nActiveMods=9\n",
       std::nullopt},
      {"other section before",
       "[/Script/ShooterGame.ShooterGameUserSettings]\nActiveMods=9\n[ServerSettings]\n"
       "ActiveMods=4\n",
       ModIds{"4"}},
      {"section and key in any case", "[serversettings]\nactivemods=5\n", ModIds{"5"}},
      {"first line counts", "[ServerSettings]\nActiveMods=6\nActiveMods=7\n", ModIds{"6"}},
      {"similar key", "[ServerSettings]\nActiveModsOld=8\n", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF[ServerSettings]\nActiveMods=9\n", ModIds{"9"}},
      {"no sections", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ids = ActiveModsFromIni(c.ini);
    // A missing key is still a success, so ok() is required in every case, including those that
    // expect nullopt.
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    EXPECT_EQ(*ids, c.ids);
  }
  auto bad = ActiveModsFromIni("[ServerSettings]\nActiveMods=1,x\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "ActiveMods: mod id \"x\" is not a number");
}

TEST(ModsOptionTest, CommandLines) {
  struct Case {
    const char* command;
    std::optional<ModIds> ids;
  };
  // As with the ini, no option gives nullopt and "-mods=" an empty list. Quotes may enclose the
  // value or the whole option, and they keep "3, 4" together despite its space. The option must
  // start its word: "-nomods=7" contains "mods=7" and does not count.
  const Case cases[] = {
      {"ArkAscendedServer.exe TheIsland_WP?listen -mods=928708,929420 -log",
       ModIds{"928708", "929420"}},
      {"./ShooterGameServer TheIsland?listen -server -log", std::nullopt},
      {"-mods=1", ModIds{"1"}},
      {"x -MODS=2", ModIds{"2"}},
      {"x -mods=\"3, 4\" -log", ModIds{"3", "4"}},
      {"x \"-mods=5,6\" -log", ModIds{"5", "6"}},
      {"x -mods= -log", ModIds{}},
      {"x -automanagedmods -log", std::nullopt},
      {"x -nomods=7", std::nullopt},
      {"x\t-mods=8\r\n", ModIds{"8"}},
      {"x -mods=9 -mods=10", ModIds{"9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto ids = ModsFromCommandLine(c.command);
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    EXPECT_EQ(*ids, c.ids);
  }
  // The value runs to the next space, so ";rm" stays part of the id and the whole list is refused
  // instead of being cut to "1".
  auto bad = ModsFromCommandLine("x -mods=1;rm");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "-mods: mod id \"1;rm\" is not a number");
}

// The config folders have to be made before the write. Folders that already exist are no error, so
// a test can call this again to replace a file.
void writeIni(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  WriteWhole(path, text);
}

TEST(ActiveModsOfInstallTest, TheNewestIniOfEitherPlatform) {
  TempDir dir;
  // The order is fixed, Windows first, and the steps below use index 0 for Windows and 1 for
  // Linux.
  const auto paths = GameIniPaths(dir.path());
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], dir.path() / "ShooterGame" / "Saved" / "Config" / "WindowsServer" /
                          "GameUserSettings.ini");
  EXPECT_EQ(paths[1], dir.path() / "ShooterGame" / "Saved" / "Config" / "LinuxServer" /
                          "GameUserSettings.ini");

  // An install without any ini is a success with no list, not an error.
  auto none = ActiveModsOfInstall(dir.path());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);

  writeIni(paths[1], "[ServerSettings]\r\nActiveMods=11,12\r\n");
  auto linux_only = ActiveModsOfInstall(dir.path());
  ASSERT_TRUE(linux_only.ok()) << linux_only.error().message();
  EXPECT_EQ(*linux_only, (ModIds{"11", "12"}));

  writeIni(paths[0], "[ServerSettings]\nActiveMods=13\n");
  // Both times are set by hand from one reading of the clock, because two writes this close
  // together might not differ reliably in their file times.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(paths[1], now - std::chrono::hours(1));
  std::filesystem::last_write_time(paths[0], now);
  auto windows_newer = ActiveModsOfInstall(dir.path());
  ASSERT_TRUE(windows_newer.ok());
  EXPECT_EQ(*windows_newer, ModIds{"13"});

  // Neither text changes here. The Windows ini moves to two hours back while the Linux one stays
  // at one hour, so the file time alone turns the choice around.
  std::filesystem::last_write_time(paths[0], now - std::chrono::hours(2));
  auto linux_newer = ActiveModsOfInstall(dir.path());
  ASSERT_TRUE(linux_newer.ok());
  EXPECT_EQ(*linux_newer, (ModIds{"11", "12"}));

  writeIni(paths[1], "[ServerSettings]\nActiveMods=x\n");
  // Makes the broken ini clearly the newest. The error must then surface with the path in front,
  // although the older Windows ini still holds a valid list.
  std::filesystem::last_write_time(paths[1], now);
  auto bad = ActiveModsOfInstall(dir.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            paths[1].string() + ": ActiveMods: mod id \"x\" is not a number");
}

TEST(FindServerModsTest, TheSettingThenTheOptionThenTheIni) {
  TempDir dir;
  // The ini holds 3, the option 2 and the setting 1, so the ids in a result show where they came
  // from.
  writeIni(GameIniPaths(dir.path())[1], "[ServerSettings]\nActiveMods=3\n");
  const std::string with_option = "ShooterGameServer TheIsland?listen -mods=2";
  const std::string without_option = "ShooterGameServer TheIsland?listen";
  struct Case {
    const char* name;
    std::string setting;
    std::string command;
    std::filesystem::path install;
    ModIds ids;
    ModSource source;
  };
  // A setting of only spaces counts as unset and lets the option through. An empty install path
  // and a folder that does not exist both end in kNone with no ids, without an error.
  const Case cases[] = {
      {"setting wins", "1", with_option, dir.path(), {"1"}, ModSource::kSetting},
      {"blank setting is unset", " ", with_option, dir.path(), {"2"}, ModSource::kCommandLine},
      {"option before ini", "", with_option, dir.path(), {"2"}, ModSource::kCommandLine},
      {"ini last", "", without_option, dir.path(), {"3"}, ModSource::kIni},
      {"no install folder", "", without_option, {}, {}, ModSource::kNone},
      {"nothing anywhere", "", without_option, dir.path() / "none", {}, ModSource::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mods = FindServerMods(c.setting, c.command, c.install);
    ASSERT_TRUE(mods.ok()) << mods.error().message();
    EXPECT_EQ(mods->ids, c.ids);
    EXPECT_EQ(mods->source, c.source);
  }
  // A bad list in the first source that is set ends the search. The option holds a valid 2 here,
  // and in the next check the ini holds a valid 3, but neither replaces the error.
  auto bad_setting = FindServerMods("1,x", with_option, dir.path());
  ASSERT_FALSE(bad_setting.ok());
  EXPECT_EQ(bad_setting.error().message(), "mods setting: mod id \"x\" is not a number");
  auto bad_option = FindServerMods("", "x -mods=y", dir.path());
  ASSERT_FALSE(bad_option.ok());
  EXPECT_EQ(bad_option.error().message(), "-mods: mod id \"y\" is not a number");
}

}  // namespace
}  // namespace tw::ark
