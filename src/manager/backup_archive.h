#pragma once

// Save backups of a game server's world and settings: one tar archive
// compressed with zstd (libarchive) per backup, holding the files below the
// server's installation folder and a manifest.json that names the server and
// the moment and lists every file with its size and SHA-256.
//
// Each file is read once, in blocks of kBackupBlockBytes, hashed while it is
// written, so memory stays small for a world of gigabytes. The manifest is
// therefore the archive's LAST entry (its sums are only known then); readers
// find it wherever it is. The archive is written to NAME.tmp and renamed to
// NAME only when it is complete and synced, so a half-written backup never
// carries the final name.
//
// Reading (VerifyBackup, ExtractBackup) streams the archive the same way and
// accepts only what WriteBackup makes: regular files with safe relative names
// and a manifest that lists exactly them, with matching sizes and sums.
//
// Plain functions without shared state; any thread may call them (a backup
// of a 2 GB world takes seconds: call them off the watch loop and the web
// server's I/O threads). Two writes of the same archive name race for the one
// temporary file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_record.h"
#include "base/status.h"
#include "base/time_text.h"

namespace tw::manager {

// The zstd level of backups: level 3 archives a world at well over 100 MB/s
// on one core (bench/backup_bench.cpp) and compresses ARK saves about as well
// as the slower levels.
inline constexpr int kBackupZstdLevel = 3;
// The size of the blocks files are read, hashed and written in.
inline constexpr size_t kBackupBlockBytes = 1 << 20;
// The manifest's entry name; no backed-up file may have it.
inline constexpr std::string_view kBackupManifestName = "manifest.json";
// The largest manifest a reader accepts.
inline constexpr size_t kMaxBackupManifestBytes = 16 << 20;

// One file of a backup: its path relative to the installation folder, with
// '/' between the parts, its size in bytes and its SHA-256 in lowercase hex.
struct BackupFile {
  std::string path;
  int64_t size = 0;
  std::string sha256;

  friend bool operator==(const BackupFile&, const BackupFile&) = default;
};

inline auto JsonFields(const BackupFile*) {
  return std::make_tuple(json::Req("path", &BackupFile::path), json::Req("size", &BackupFile::size),
                         json::Req("sha256", &BackupFile::sha256));
}

// The content of manifest.json. The caller fills in the first six fields;
// WriteBackup adds the files.
struct BackupManifest {
  std::string server;   // the server id
  std::string game;     // "ase", "asa"
  std::string map;      // e.g. "TheIsland"
  std::string version;  // the game server's version, when known
  WallTime time{};      // when the backup was made (RFC 3339 in the file)
  std::string reason;   // a kBackupReason* word (backup_name.h)
  std::vector<BackupFile> files;
};

inline auto JsonFields(const BackupManifest*) {
  return std::make_tuple(
      json::Req("server", &BackupManifest::server), json::Req("game", &BackupManifest::game),
      json::Opt("map", &BackupManifest::map), json::Opt("version", &BackupManifest::version),
      json::Req("time", &BackupManifest::time), json::Req("reason", &BackupManifest::reason),
      json::Req("files", &BackupManifest::files));
}

// The files worth backing up below an installation folder, as relative paths
// for WriteBackup, sorted: everything below ShooterGame/Saved/SavedArks and
// the settings files ShooterGame/Saved/Config/CONFIG_FOLDER/GameUserSettings.ini
// and Game.ini, where `config_folder` is "WindowsServer" or "LinuxServer".
// What is missing is skipped (a fresh server has no saves yet). Symbolic
// links are followed only to regular files and folders inside the
// installation folder; a linked folder below SavedArks is not descended.
// Fails with `config folder "X": use WindowsServer or LinuxServer`,
// "installation folder DIR: not a folder", or "read folder DIR: REASON".
Result<std::vector<std::string>> CollectBackupFiles(const std::filesystem::path& install_dir,
                                                    std::string_view config_folder);

// Writes the backup `archive` (a .tar.zst) of the files `files` (relative to
// `root`, '/' between the parts) with the manifest `about`, and returns the
// manifest as written. A listed file that is gone by the time it is opened is
// left out. Fails, leaving no file at `archive` or `archive`.tmp, with texts
// such as "open PATH: permission denied", "read PATH: REASON", "PATH: changed
// size while it was read", `backup file "../x": not a safe relative path`,
// `backup file "manifest.json": reserved name`, "write ARCHIVE.tmp: REASON"
// or "rename ARCHIVE.tmp ARCHIVE: REASON".
Result<BackupManifest> WriteBackup(const std::filesystem::path& archive,
                                   const std::filesystem::path& root,
                                   const std::vector<std::string>& files, BackupManifest about);

// Reads the whole archive without unpacking it and checks that its files are
// exactly those of its manifest, with their sizes and SHA-256 sums. Returns
// the manifest. Errors name the archive first: "ARCHIVE: no manifest.json",
// "ARCHIVE: FILE: sha-256 differs from the manifest", "ARCHIVE: FILE: N bytes,
// the manifest says M", "ARCHIVE: FILE: not in the manifest", "ARCHIVE: FILE:
// missing", "ARCHIVE: ENTRY: not a regular file", `ARCHIVE: "ENTRY": not a
// safe relative path`, "ARCHIVE: FILE: more than once", or libarchive's text
// for a damaged archive ("ARCHIVE: truncated tar archive ...").
Result<BackupManifest> VerifyBackup(const std::filesystem::path& archive);

// Unpacks the archive into `into_dir` (made when missing; it must be empty)
// while verifying it as VerifyBackup does, and returns the manifest. An
// entry with an absolute name, a ".." part or of any type but a regular file
// is refused before anything of it is written, so nothing outside `into_dir`
// is ever touched. On failure `into_dir` holds a partial, unverified tree
// which the caller removes; only after success may it take the place of the
// installation's files (by rename). Errors as VerifyBackup's, and "into DIR:
// not empty", "open PATH: REASON", "write PATH: REASON".
Result<BackupManifest> ExtractBackup(const std::filesystem::path& archive,
                                     const std::filesystem::path& into_dir);

}  // namespace tw::manager
