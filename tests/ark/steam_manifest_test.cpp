/*
 * Tests reading the installed build and the workshop items from the manifests that steamcmd keeps
 * under steamapps. The tests write a manifest into a temporary folder at the path the tested code
 * computes, call InstalledBuild or InstalledWorkshopItems on that folder, and check the values or
 * the exact error. A missing file is told apart from a bad one: it answers IsNotFound, while bad
 * content gives the file's path and the reason.
 */
#include "ark/steam_manifest.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw::ark {
namespace {

using tw::testing::TempDir;
using tw::testing::WriteWhole;

// The manifest steamcmd leaves after installing a server, in Windows line
// ends as a Windows steamcmd writes it.
std::string appManifest(int app_id, std::string_view build) {
  // fmt reads {{ and }} as single braces, and four backslashes in this source become two in the
  // file, which is how the format escapes one. The depot id is the app id with a 1 behind it, so
  // 376030 gives 3760301.
  std::string text = fmt::format(
      "\"AppState\"\n{{\n\t\"appid\"\t\t\"{}\"\n\t\"Universe\"\t\t\"1\"\n"
      "\t\"installdir\"\t\t\"C:\\\\ark\\\\server\"\n\t\"buildid\"\t\t\"{}\"\n"
      "\t\"InstalledDepots\"\n\t{{\n\t\t\"{}1\"\n\t\t{{\n\t\t\t\"manifest\"\t\t\"644362\"\n"
      "\t\t\t\"size\"\t\t\"18923446052\"\n\t\t}}\n\t}}\n}}\n",
      app_id, build, app_id);
  std::string crlf;
  // Each \n gets a \r in front, so the parser meets CRLF here and plain LF in the texts that the
  // error cases write out by hand.
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

void writeAppManifest(const std::filesystem::path& dir, int app_id, const std::string& text) {
  // create_directories accepts a folder that already exists, so a test can write two manifests
  // into one installation.
  std::filesystem::create_directories(dir / "steamapps");
  WriteWhole(AppManifestPath(dir, app_id), text);
}

TEST(InstalledBuildTest, ReadsTheBuildOfEachGame) {
  TempDir dir;
  // Both manifests lie in the same folder, so each build has to be found through the app id.
  writeAppManifest(dir.path(), kAseServerAppId, appManifest(kAseServerAppId, "18190011"));
  writeAppManifest(dir.path(), kAsaServerAppId, appManifest(kAsaServerAppId, "16412345"));
  auto ase = InstalledBuild(dir.path(), kAseServerAppId);
  ASSERT_TRUE(ase.ok()) << ase.error().message();
  EXPECT_EQ(*ase, "18190011");
  auto asa = InstalledBuild(dir.path(), kAsaServerAppId);
  ASSERT_TRUE(asa.ok()) << asa.error().message();
  EXPECT_EQ(*asa, "16412345");
  // Spelled out with a literal file name, because writeAppManifest itself uses AppManifestPath and
  // would not notice a wrong one.
  EXPECT_EQ(AppManifestPath(dir.path(), 376030),
            dir.path() / "steamapps" / "appmanifest_376030.acf");
}

TEST(InstalledBuildTest, AMissingManifestIsNotFound) {
  TempDir dir;
  auto build = InstalledBuild(dir.path(), kAseServerAppId);
  ASSERT_FALSE(build.ok());
  EXPECT_TRUE(build.error().IsNotFound()) << build.error().message();
}

TEST(InstalledBuildTest, Errors) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "PATH: "
  };
  const Case cases[] = {
      {"broken", "\"AppState\"\n{\n\"buildid\" \"1\"\n",
       "line 1: section \"AppState\" is not closed"},
      {"no build", "\"AppState\" { \"appid\" \"376030\" }", "no AppState buildid"},
      {"build is a section", "\"AppState\" { \"buildid\" { } }", "no AppState buildid"},
      {"other app", appManifest(kAsaServerAppId, "1"), "the manifest is of app 2430930"},
      {"not a number", "\"AppState\" { \"buildid\" \"12a\" }", "build id \"12a\" is not a number"},
      {"empty build", "\"AppState\" { \"buildid\" \"\" }", "build id \"\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so no manifest of an earlier row is left behind.
    TempDir dir;
    writeAppManifest(dir.path(), kAseServerAppId, c.text);
    auto build = InstalledBuild(dir.path(), kAseServerAppId);
    ASSERT_FALSE(build.ok());
    EXPECT_EQ(build.error().message(),
              AppManifestPath(dir.path(), kAseServerAppId).string() + ": " + c.error);
  }
}

// Item 889745138 stands under WorkshopItemsInstalled but not under WorkshopItemDetails, so reading
// the wrong section would give one item instead of two.
constexpr std::string_view kWorkshopManifest = R"("AppWorkshop"
{
	"appid"		"346110"
	"SizeOnDisk"		"1289003"
	"NeedsUpdate"		"0"
	"TimeLastUpdated"		"1700000500"
	"WorkshopItemsInstalled"
	{
		"731604991"
		{
			"size"		"1288000"
			"timeupdated"		"1699990000"
			"manifest"		"5310939395683516215"
		}
		"889745138"
		{
			"size"		"1003"
			"timeupdated"		"1600000000"
			"manifest"		"77"
		}
	}
	"WorkshopItemDetails"
	{
		"731604991"
		{
			"manifest"		"5310939395683516215"
			"timeupdated"		"1699990000"
			"timetouched"		"1700000500"
		}
	}
}
)";

void writeWorkshopManifest(const std::filesystem::path& dir, std::string_view text) {
  std::filesystem::create_directories(dir / "steamapps" / "workshop");
  WriteWhole(WorkshopManifestPath(dir), std::string(text));
}

TEST(InstalledWorkshopItemsTest, ReadsEachInstalledItem) {
  TempDir dir;
  writeWorkshopManifest(dir.path(), kWorkshopManifest);
  auto items = InstalledWorkshopItems(dir.path());
  ASSERT_TRUE(items.ok()) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The manifest id stays text, while size and time are numbers.
  EXPECT_EQ(items->at("731604991"),
            (InstalledWorkshopItem{
                .size = 1288000, .time_updated = 1699990000, .manifest = "5310939395683516215"}));
  EXPECT_EQ(items->at("889745138").time_updated, 1600000000);
  EXPECT_EQ(WorkshopManifestPath(dir.path()),
            dir.path() / "steamapps" / "workshop" / "appworkshop_346110.acf");
}

TEST(InstalledWorkshopItemsTest, MissingAndBrokenManifests) {
  TempDir none;
  auto missing = InstalledWorkshopItems(none.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound());

  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "PATH: "
  };
  // Errors inside an item name its id. A time has to be plain digits, so "-5" fails;
  // 99999999999999999999 has 20 digits and exceeds what 64 bits can hold, and it gets the same
  // error instead of wrapping around to a wrong time.
  const Case cases[] = {
      {"no items", "\"AppWorkshop\" { \"appid\" \"346110\" }",
       "no AppWorkshop WorkshopItemsInstalled"},
      {"no time", "\"AppWorkshop\" { \"WorkshopItemsInstalled\" { \"1\" { \"size\" \"2\" } } }",
       "item 1: no timeupdated"},
      {"bad time",
       "\"AppWorkshop\" { \"WorkshopItemsInstalled\" { \"1\" { \"timeupdated\" \"-5\" } } }",
       "item 1: timeupdated \"-5\" is not a number"},
      {"time too large",
       "\"AppWorkshop\" { \"WorkshopItemsInstalled\" { \"1\" { \"timeupdated\" "
       "\"99999999999999999999\" } } }",
       "item 1: timeupdated \"99999999999999999999\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeWorkshopManifest(dir.path(), c.text);
    auto items = InstalledWorkshopItems(dir.path());
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().message(), WorkshopManifestPath(dir.path()).string() + ": " + c.error);
  }
}

}  // namespace
}  // namespace tw::ark
