/*
 * Runs the backup code against real files in a temporary folder, from collecting paths through
 * writing an archive to verifying and extracting it. The fixture supplies an installation, an
 * archive path and a restore target that does not exist at first. Tests of good archives let
 * WriteBackup produce them, while tests of malformed ones build entries directly with libarchive
 * and pair them with a hand-made manifest. Expected errors are mostly compared as whole strings,
 * so a change of wording in the manager has to be matched here.
 */
#include "manager/backup_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;
using testing::ReadWhole;
using testing::WriteWhole;

// Paths are relative to the installation and use forward slashes, the form in which they are
// collected, stored as entry names and listed in the manifest.
constexpr char kWorld[] = "ShooterGame/Saved/SavedArks/TheIsland.ark";
constexpr char kProfile[] = "ShooterGame/Saved/SavedArks/76561198000000001.arkprofile";
constexpr char kTribe[] = "ShooterGame/Saved/SavedArks/Tribes/1234567.arktribe";
constexpr char kUserSettings[] = "ShooterGame/Saved/Config/LinuxServer/GameUserSettings.ini";
constexpr char kGameIni[] = "ShooterGame/Saved/Config/LinuxServer/Game.ini";
// SHA-256 of "abc" (FIPS 180-2's first example).
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Bytes that zstd cannot shrink, so that a byte changed in the middle of the
// archive is a byte changed in this file's data.
std::string noise(size_t n, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same bytes come out on each
  // run and platform.
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  // The cast keeps the low eight bits of each 32-bit number.
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// One entry of an archive a test builds by hand with libarchive, to give the
// readers what WriteBackup never makes.
struct RawEntry {
  std::string name;
  std::string data;
  // The defaults make {"a.ark", "abc"} a plain regular file, so the tables below spell out a type
  // or link only where it matters.
  unsigned type = AE_IFREG;
  std::string link;  // the target of a symbolic link or hard link
  bool hardlink = false;
};

// Returns void because gtest's ASSERT macros can only be used in functions that do. A failed
// ASSERT ends this helper, not the test that called it.
void writeRawArchive(const fs::path& path, const std::vector<RawEntry>& entries) {
  archive* a = archive_write_new();
  // Format and filter have to be chosen before the archive is opened.
  ASSERT_EQ(archive_write_set_format_pax_restricted(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_add_filter_zstd(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.string().c_str()), ARCHIVE_OK);
  for (const RawEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    // The tar header carries the size and goes out before the data, so it must be set before
    // archive_write_header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    if (e.hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    // An entry is either a hard link or a symbolic link, never both; the flag decides which one
    // the target is for.
    if (!e.hardlink && !e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing pushes the end of the archive through the compressor, so a late write error shows up
  // here and is checked before the handle is freed.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// The manifest text of files given as (path, content).
std::string manifestOf(const std::vector<std::pair<std::string, std::string>>& files);

// The names of the entries of an archive, in order, and the text of one.
std::vector<std::string> entryNames(const fs::path& path, const std::string& want = "",
                                    std::string* text = nullptr) {
  // With text null only the names are gathered. Otherwise the content of the entry called want is
  // appended to text, so the caller passes an empty string.
  std::vector<std::string> names;
  archive* a = archive_read_new();
  archive_read_support_filter_zstd(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, path.string().c_str(), 1 << 16), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // The loop ends on a read error just as it does at the end of the archive, so a damaged archive
  // shows up as a shorter list of names.
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    names.push_back(archive_entry_pathname(entry));
    if (text != nullptr && names.back() == want) {
      char buf[4096];
      // The count is signed because libarchive returns a negative value on failure; zero is the
      // end of the entry.
      for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) text->append(buf, n);
    }
  }
  archive_read_free(a);
  return names;
}

// The fields a caller of WriteBackup supplies. The files list stays empty here, and the manifest
// that WriteBackup returns has it filled in.
BackupManifest about() {
  BackupManifest m;
  m.server = "island-1";
  m.game = "ase";
  m.map = "TheIsland";
  m.version = "358.24";
  m.time = ParseRFC3339("2025-03-01T18:04:05Z").value();
  m.reason = "manual";
  return m;
}

// gtest builds a new fixture for each test, so no test sees the files of another.
class BackupArchiveTest : public ::testing::Test {
 protected:
  // The parent folders are created first because writing a file does not create them.
  void Put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((install_ / rel).parent_path());
    WriteWhole(install_ / rel, bytes);
  }

  // A small installation: a world, a profile, a tribe and both settings.
  void MakeInstallation() {
    // At 300 KiB of incompressible data the world makes up nearly the whole archive, so the
    // archive's middle byte falls inside it. The corruption and truncation tests depend on that.
    Put(kWorld, noise(300 * 1024, 1));
    Put(kProfile, "profile");
    Put(kTribe, "tribe");
    Put(kUserSettings, "[ServerSettings]\nDifficultyOffset=1\n");
    // An empty file covers the zero-length case in collecting, archiving and extracting.
    Put(kGameIni, "");
    // This lies under Saved but in neither SavedArks nor the config folder, so it must not turn up
    // in a backup.
    Put("ShooterGame/Saved/Logs/ShooterGame.log", "not backed up");
  }

  // Collects and archives in one step. It uses EXPECT because it returns a value, and after a
  // failed write it hands back an empty manifest, so a check on the file count fails as well.
  BackupManifest Backup() {
    auto files = CollectBackupFiles(install_, "LinuxServer");
    EXPECT_TRUE(files.ok()) << files.error().message();
    auto written = WriteBackup(archive_, install_, *files, about());
    EXPECT_TRUE(written.ok()) << written.error().message();
    return written.ok() ? *written : BackupManifest{};
  }

  // Gives an empty string when the archive verifies.
  std::string ErrorOfVerify() { return VerifyBackup(archive_).error().message(); }

  // Declared before the paths below because members are initialised in order of declaration and
  // those paths are built from it.
  testing::TempDir tmp_{"tw-backup"};
  const fs::path install_ = tmp_.path() / "install";
  const fs::path archive_ = tmp_.path() / "island-1-20250301-180405-manual.tar.zst";
  // Two levels deep, and neither exists at first, so ExtractBackup has to create both. The extra
  // level also gives an entry named "../x" a place to land inside the temporary folder, where a
  // test can look for it.
  const fs::path into_ = tmp_.path() / "restore" / "into";
};

TEST_F(BackupArchiveTest, CollectsTheSavesAndTheSettingsOfTheConfigFolder) {
  MakeInstallation();
  // Only the config folder asked for is collected, so the same file name under the other platform
  // must not appear.
  Put("ShooterGame/Saved/Config/WindowsServer/Game.ini", "other platform");
  auto files = CollectBackupFiles(install_, "LinuxServer");
  ASSERT_TRUE(files.ok()) << files.error().message();
  // The list is in byte order: "Config" before "SavedArks", "Game.ini" before
  // "GameUserSettings.ini" because '.' sorts before 'U', and the digits of the profile before
  // "TheIsland".
  EXPECT_EQ(*files, (std::vector<std::string>{kGameIni, kUserSettings, kProfile, kWorld, kTribe}));
}

// An installation without saves or settings is an empty result, not an error. Only the
// installation folder itself has to exist.
TEST_F(BackupArchiveTest, CollectingSkipsWhatIsMissing) {
  fs::create_directories(install_);
  auto none = CollectBackupFiles(install_, "WindowsServer");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());
  Put("ShooterGame/Saved/Config/WindowsServer/Game.ini", "x");
  EXPECT_EQ(CollectBackupFiles(install_, "WindowsServer").value(),
            std::vector<std::string>{"ShooterGame/Saved/Config/WindowsServer/Game.ini"});
}

TEST_F(BackupArchiveTest, CollectingRefusesAnUnknownConfigFolderAndAMissingInstallation) {
  // The folder exists, so the first refusal below can only be about the config folder's name.
  fs::create_directories(install_);
  EXPECT_EQ(CollectBackupFiles(install_, "MacServer").error().message(),
            R"(config folder "MacServer": use WindowsServer or LinuxServer)");
  EXPECT_EQ(CollectBackupFiles(tmp_.path() / "nowhere", "LinuxServer").error().message(),
            "installation folder " + (tmp_.path() / "nowhere").string() + ": not a folder");
}

#ifndef _WIN32
TEST_F(BackupArchiveTest, CollectingFollowsLinksOnlyInsideTheInstallation) {
  MakeInstallation();
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside / "dir");
  WriteWhole(outside / "secret.txt", "secret");
  WriteWhole(outside / "dir" / "a.ark", "outside world");
  const fs::path saved = install_ / "ShooterGame/Saved/SavedArks";
  // Links that lead outside are left out without an error: this one to a file, the next one to a
  // folder whose a.ark would otherwise be collected through it.
  fs::create_symlink(outside / "secret.txt", saved / "secret.ark");
  fs::create_directory_symlink(outside / "dir", saved / "linked-out");
  // The target is inside the installation, so the link is collected as a file under its own name,
  // in addition to the profile it points to.
  fs::create_symlink(install_ / kProfile, saved / "inside.arkprofile");
  fs::create_symlink(outside / "secret.txt",
                     install_ / "ShooterGame/Saved/Config/LinuxServer/Game.ini.link");
  // The real file has to go first, because create_symlink fails when the name is taken.
  fs::remove(install_ / kGameIni);
  fs::create_symlink(outside / "secret.txt", install_ / kGameIni);

  auto files = CollectBackupFiles(install_, "LinuxServer");
  ASSERT_TRUE(files.ok()) << files.error().message();
  // Game.ini is missing because it now leads outside. The link "inside.arkprofile" comes last
  // because lowercase 'i' sorts after 'T'.
  EXPECT_EQ(*files, (std::vector<std::string>{kUserSettings, kProfile, kWorld, kTribe,
                                              "ShooterGame/Saved/SavedArks/inside.arkprofile"}));
}

// Here the root of the saves is itself the link. The result is a success with no files, the same
// as for a folder that is missing.
TEST_F(BackupArchiveTest, ASavedArksFolderLinkedOutOfTheInstallationIsSkipped) {
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  WriteWhole(outside / "TheIsland.ark", "outside");
  fs::create_directories(install_ / "ShooterGame/Saved");
  fs::create_directory_symlink(outside, install_ / "ShooterGame/Saved/SavedArks");
  EXPECT_TRUE(CollectBackupFiles(install_, "LinuxServer").value().empty());
}
#endif

TEST_F(BackupArchiveTest, ArchivesATreeAndVerifiesIt) {
  MakeInstallation();
  const BackupManifest written = Backup();
  // Two settings, a profile, a world and a tribe; the log is not counted.
  ASSERT_EQ(written.files.size(), 5u);
  // WriteBackup works on a file with ".tmp" added to the archive's name, which must be gone once
  // it succeeds.
  EXPECT_FALSE(fs::exists(archive_.string() + ".tmp"));
  auto verified = VerifyBackup(archive_);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->files, written.files);
  EXPECT_EQ(verified->server, "island-1");
  EXPECT_EQ(verified->time, about().time);
}

TEST_F(BackupArchiveTest, TheManifestIsInsideWithEveryField) {
  Put(kWorld, "abc");
  Put(kGameIni, "");
  // The files are passed out of byte order on purpose: entries and manifest must follow the order
  // given, with manifest.json written last.
  ASSERT_TRUE(WriteBackup(archive_, install_, {kWorld, kGameIni}, about()).ok());
  std::string text;
  EXPECT_EQ(entryNames(archive_, "manifest.json", &text),
            (std::vector<std::string>{kWorld, kGameIni, "manifest.json"}));
  // Parsed values are compared rather than text, so spacing and the order of keys do not matter,
  // while the order of the files array does.
  const boost::json::value doc = boost::json::parse(text);
  const boost::json::value want = boost::json::parse(R"({
    "server": "island-1", "game": "ase", "map": "TheIsland", "version": "358.24",
    "time": ")" + FormatRFC3339(about().time) + R"(", "reason": "manual",
    "files": [
      {"path": "ShooterGame/Saved/SavedArks/TheIsland.ark", "size": 3, "sha256": ")" +
                                                     std::string(kAbcSha256) + R"("},
      {"path": "ShooterGame/Saved/Config/LinuxServer/Game.ini", "size": 0,
       "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})");
  EXPECT_EQ(doc, want) << text;
}

TEST_F(BackupArchiveTest, ExtractGivesBackTheFilesByteForByte) {
  MakeInstallation();
  Backup();
  auto extracted = ExtractBackup(archive_, into_);
  ASSERT_TRUE(extracted.ok()) << extracted.error().message();
  for (const char* rel : {kWorld, kProfile, kTribe, kUserSettings, kGameIni}) {
    EXPECT_EQ(ReadWhole(into_ / rel), ReadWhole(install_ / rel)) << rel;
  }
  // The manifest is used for checking and is not restored with the files.
  EXPECT_FALSE(fs::exists(into_ / "manifest.json"));
  EXPECT_FALSE(fs::exists(into_ / "ShooterGame/Saved/Logs"));
}

TEST_F(BackupArchiveTest, ExtractRefusesAFolderThatIsNotEmpty) {
  MakeInstallation();
  Backup();
  fs::create_directories(into_);
  // One unrelated file is enough to refuse. The message names the target folder and not the
  // archive.
  WriteWhole(into_ / "old", "x");
  EXPECT_EQ(ExtractBackup(archive_, into_).error().message(),
            "into " + into_.string() + ": not empty");
}

TEST_F(BackupArchiveTest, AFlippedByteIsRefused) {
  MakeInstallation();
  Backup();
  std::string bytes = ReadWhole(archive_);
  // Flips one bit in the middle of the archive, which falls in the world's noise. The stream can
  // still be unpacked there, so the digest check is what has to catch it, and the error names the
  // world.
  bytes[bytes.size() / 2] ^= 0x20;
  WriteWhole(archive_, bytes);
  EXPECT_EQ(ErrorOfVerify(),
            archive_.string() + ": " + kWorld + ": sha-256 differs from the manifest");
  EXPECT_FALSE(ExtractBackup(archive_, into_).ok());
}

TEST_F(BackupArchiveTest, ATruncatedArchiveIsRefused) {
  MakeInstallation();
  Backup();
  const std::string whole = ReadWhole(archive_);
  // The cuts fall inside the world's data, just before the end, and within the first few bytes.
  for (size_t keep : {whole.size() / 2, whole.size() - 40, size_t{10}}) {
    SCOPED_TRACE(keep);
    WriteWhole(archive_, whole.substr(0, keep));
    // Only the start of the message is compared, since the rest depends on where the cut falls.
    const std::string error = ErrorOfVerify();
    EXPECT_TRUE(error.starts_with(archive_.string() + ": ")) << error;
    // Each round needs a target that does not exist yet, because the round before leaves its
    // folder behind.
    fs::remove_all(into_.parent_path());
    EXPECT_FALSE(ExtractBackup(archive_, into_).ok());
    // The target folder is created before the damage is noticed and still stands after the
    // refusal.
    EXPECT_EQ(fs::directory_iterator(into_.parent_path())->path(), into_);
  }
}

// Paths are pasted in without escaping, so they must not contain quotes or backslashes. For
// {"a.ark", "abc"} the entry gets size 3 and the true digest.
std::string manifestOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string list;
  for (const auto& [path, content] : files) {
    if (!list.empty()) list += ",";
    // Only "abc" has its true sum here; other content gets a wrong one.
    const std::string sum = content == "abc" ? kAbcSha256 : std::string(64, '0');
    list += R"({"path":")" + path + R"(","size":)" + std::to_string(content.size()) +
            R"(,"sha256":")" + sum + R"("})";
  }
  // There is no map or version here, and the "matches" case still passes, so a manifest without
  // them has to be accepted.
  return R"({"server":"island-1","game":"ase","time":"2025-03-01T18:04:05Z","reason":"job","files":[)" +
         list + "]}";
}

TEST_F(BackupArchiveTest, VerifyRefusesWhatDiffersFromTheManifest) {
  struct Case {
    std::string name;
    std::vector<RawEntry> entries;
    std::string error;  // after "ARCHIVE: "
  };
  const std::string listed_a = manifestOf({{"a.ark", "abc"}});
  // "abd" is as long as "abc", so it passes the size check and fails on the digest. "abcd" is
  // wrong in both, and the size is what gets reported. The manifest may stand first or last, but
  // there must be exactly one.
  const Case cases[] = {
      {"matches", {{"a.ark", "abc"}, {"manifest.json", listed_a}}, ""},
      {"manifest first", {{"manifest.json", listed_a}, {"a.ark", "abc"}}, ""},
      {"extra file",
       {{"a.ark", "abc"}, {"b.ark", "abc"}, {"manifest.json", listed_a}},
       "b.ark: not in the manifest"},
      {"missing file",
       {{"a.ark", "abc"}, {"manifest.json", manifestOf({{"a.ark", "abc"}, {"b.ark", "abc"}})}},
       "b.ark: missing"},
      {"other content",
       {{"a.ark", "abd"}, {"manifest.json", listed_a}},
       "a.ark: sha-256 differs from the manifest"},
      {"other size",
       {{"a.ark", "abcd"}, {"manifest.json", listed_a}},
       "a.ark: 4 bytes, the manifest says 3"},
      {"no manifest", {{"a.ark", "abc"}}, "no manifest.json"},
      {"two manifests",
       {{"manifest.json", listed_a}, {"a.ark", "abc"}, {"manifest.json", listed_a}},
       "manifest.json: more than once"},
      {"file twice",
       {{"a.ark", "abc"}, {"a.ark", "abc"}, {"manifest.json", listed_a}},
       "a.ark: more than once"},
      {"manifest not JSON",
       {{"a.ark", "abc"}, {"manifest.json", "{"}},
       "manifest.json: " + json::Parse("{").error().message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeRawArchive(archive_, c.entries);
    auto verified = VerifyBackup(archive_);
    // A case with an empty error expects success, for which the message is empty.
    EXPECT_EQ(verified.error().message(),
              c.error.empty() ? "" : archive_.string() + ": " + c.error);
  }
}

TEST_F(BackupArchiveTest, ExtractRefusesNamesAndTypesThatLeaveTheFolder) {
  struct Case {
    std::string name;
    RawEntry entry;
    std::string error;  // after "ARCHIVE: "
  };
  // Each entry is refused for its name or its type. "a/../../escaped.txt" climbs one level above
  // the target even though it starts inside it. The folder is reported as "dir/" because the tar
  // writer adds the slash.
  const Case cases[] = {
      {"parent", {"../escaped.txt", "abc"}, R"("../escaped.txt": not a safe relative path)"},
      {"parent inside",
       {"a/../../escaped.txt", "abc"},
       R"("a/../../escaped.txt": not a safe relative path)"},
      {"absolute", {"/tmp/escaped.txt", "abc"}, R"("/tmp/escaped.txt": not a safe relative path)"},
      {"drive", {"C:/escaped.txt", "abc"}, R"("C:/escaped.txt": not a safe relative path)"},
#ifdef _WIN32  // libarchive on Windows reads '\' as '/'
      {"backslash", {"..\\escaped.txt", "abc"}, R"("../escaped.txt": not a safe relative path)"},
#else
      {"backslash", {"..\\escaped.txt", "abc"}, R"("..\\escaped.txt": not a safe relative path)"},
#endif
      {"symbolic link", {"link", "", AE_IFLNK, "../escaped.txt"}, "link: not a regular file"},
      {"hard link", {"hard", "", AE_IFREG, "../escaped.txt", true}, "hard: not a regular file"},
      {"folder", {"dir", "", AE_IFDIR}, "dir/: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest lists only a.ark, yet the expected error is never "not in the manifest", so
    // names and types have to be checked before entries are matched against it.
    writeRawArchive(archive_,
                    {{"a.ark", "abc"}, c.entry, {"manifest.json", manifestOf({{"a.ark", "abc"}})}});
    fs::remove_all(into_.parent_path());
    EXPECT_EQ(ExtractBackup(archive_, into_).error().message(), archive_.string() + ": " + c.error);
    // Verifying writes no files but must refuse the same entries with the same words.
    EXPECT_EQ(VerifyBackup(archive_).error().message(), archive_.string() + ": " + c.error);
    // A "../" entry would land here, beside the target; the next check looks one level higher.
    EXPECT_FALSE(fs::exists(into_.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(into_ / "link"));
  }
}

TEST_F(BackupArchiveTest, WriteRefusesUnsafeAndReservedNames) {
  // The first file of each list is valid, so the refusal is due to the second name alone.
  Put(kWorld, "abc");
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"../x", R"(backup file "../x": not a safe relative path)"},
      {"/etc/passwd", R"(backup file "/etc/passwd": not a safe relative path)"},
      {"a//b", R"(backup file "a//b": not a safe relative path)"},
      {"manifest.json", R"(backup file "manifest.json": reserved name)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // "../x" does not exist, yet it is an error and not skipped as a missing file would be: names
    // are checked before files are looked for.
    EXPECT_EQ(WriteBackup(archive_, install_, {kWorld, c.file}, about()).error().message(),
              c.error);
    EXPECT_FALSE(fs::exists(archive_));
  }
}

TEST_F(BackupArchiveTest, AFileGoneBeforeItIsReadIsLeftOut) {
  Put(kWorld, "abc");
  // The profile was never created, which stands for a file deleted between collecting and reading.
  auto written = WriteBackup(archive_, install_, {kWorld, kProfile}, about());
  ASSERT_TRUE(written.ok()) << written.error().message();
  ASSERT_EQ(written->files.size(), 1u);
  EXPECT_EQ(written->files[0].path, kWorld);
  // The manifest leaves the file out too; if it were still listed, verifying would report it as
  // missing.
  EXPECT_TRUE(VerifyBackup(archive_).ok());
}

TEST_F(BackupArchiveTest, AFailedWriteLeavesNoArchiveAndNoTemporaryFile) {
  Put(kWorld, "abc");
  // A folder under a file's name makes reading fail, and unlike a missing file this fails the
  // whole backup. The world comes before it in the list.
  fs::create_directories(install_ / "ShooterGame/Saved/SavedArks/folder.ark");
  const std::string folder = (install_ / "ShooterGame/Saved/SavedArks/folder.ark").string();
  auto written =
      WriteBackup(archive_, install_, {kWorld, "ShooterGame/Saved/SavedArks/folder.ark"}, about());
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.error().message().find(folder), std::string::npos) << written.error().message();
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(fs::exists(archive_.string() + ".tmp"));
}

TEST_F(BackupArchiveTest, AnArchiveInAMissingFolderFailsNamingTheTemporaryFile) {
  Put(kWorld, "abc");
  const fs::path nowhere = tmp_.path() / "missing" / "a.tar.zst";
  auto written = WriteBackup(nowhere, install_, {kWorld}, about());
  // The parent folder is not created for the caller. The text after the prefix comes from the
  // system, so only the start is compared.
  EXPECT_TRUE(written.error().IsNotFound());
  EXPECT_TRUE(written.error().message().starts_with("open " + nowhere.string() + ".tmp: "))
      << written.error().message();
}

}  // namespace
}  // namespace tw::manager
