#pragma once

// The audit trail file, audit.jsonl in the data directory: one JSON object
// per line for every audited action, sign-in and change, each carrying in
// `prev` the SHA-256 (64 lower-case hexadecimal digits) of the bytes of the
// line before it, without its line feed. The first line of a fresh file has
// a `prev` of 64 zeros. An edited, deleted, inserted or moved line breaks
// the chain at a line that Verify names; so does a torn last line, which a
// crash in the middle of a write leaves, and which Verify reports as such.
//
// Lines older than the retention are pruned by an atomic rewrite that keeps
// the newer lines byte for byte and puts before them one line
// {"continues":HASH,"time":...}, HASH being the `prev` of the first line
// kept: the chain stays verifiable from there. What no chain inside the file
// can show is the loss of its oldest or newest lines as a whole; an operator
// who keeps the last hash Verify reports elsewhere can check the newest end.
//
// Thread-safe: any thread may append or prune. One mutex, mu_, guards the
// hash of the last line and serialises the file's writes; it is held across
// each append (write and sync) and each rewrite, since the next line's
// `prev` depends on the write before it. AuditLog takes no other lock and
// calls out to nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "base/clock.h"
#include "base/json_record.h"
#include "base/mutex.h"
#include "base/status.h"
#include "base/time_text.h"

namespace tw::manager {

// The file's name in the data directory.
inline constexpr char kAuditLogName[] = "audit.jsonl";
// Days of audit lines kept when the configuration names no other number.
inline constexpr int kDefaultAuditDays = 365;
// The `prev` of the first line of a chain that continues nothing.
inline constexpr std::string_view kAuditChainStart =
    "0000000000000000000000000000000000000000000000000000000000000000";

// One audited thing, as the caller gives it.
struct AuditEntry {
  WallTime time{};      // when it happened; WallTime{} means now
  std::string server;   // id of the game server concerned; empty for none
  std::string actor;    // the user or token that acted; empty for none
  std::string message;  // one human-readable sentence
  std::string detail;   // more text, where there is any
  std::string address;  // the client address of a dashboard or API request

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

inline auto JsonFields(const AuditEntry*) {
  return std::make_tuple(
      json::Req("time", &AuditEntry::time), json::Opt("server", &AuditEntry::server),
      json::Opt("actor", &AuditEntry::actor), json::Req("message", &AuditEntry::message),
      json::Opt("detail", &AuditEntry::detail), json::Opt("address", &AuditEntry::address));
}

// What Verify found in a file it could read.
struct AuditChain {
  int64_t lines = 0;  // lines in the file, a continuation line included
  // The first broken line, "line N: REASON"; empty when the chain is whole.
  std::string broken;
  // With the chain whole, the hash the next line will carry in `prev`.
  std::string last_hash;
};

class AuditLog {
 public:
  // Opens DIR/audit.jsonl (made on the first append), keeping `keep_days`
  // days of lines; times come from `clock`. A torn last line, which only an
  // unfinished write leaves, is cut off by an atomic rewrite, so that the
  // chain goes on from the last whole line. Fails when the directory cannot
  // be made or the file cannot be read or rewritten.
  static Result<std::unique_ptr<AuditLog>> Open(const std::filesystem::path& dir, int keep_days,
                                                Clock& clock);

  // Appends `entry` (its time set to now when unset) as the next line of the
  // chain and syncs the file. On failure the line is not part of the chain:
  // the next append first cuts off whatever part of it reached the file.
  Status Append(AuditEntry entry) TW_EXCLUDES(mu_);

  // Drops the lines older than the retention by an atomic rewrite, when
  // there are any; a no-op otherwise. Lines are dropped from the start up to
  // the first line that is recent enough, so the kept lines stay one chain.
  Status Prune() TW_EXCLUDES(mu_);

  // Checks the chain of the file at `path`. The first broken line is named
  // by number (from 1) with what is wrong with it in `broken`; a file that
  // cannot be read is an error.
  static Result<AuditChain> Verify(const std::filesystem::path& path);

  const std::filesystem::path& Path() const { return path_; }

 private:
  // Appends `bytes` to the file and syncs it.
  Status writeSynced(const std::string& bytes) const;
  AuditLog(std::filesystem::path path, int keep_days, Clock& clock)
      : path_(std::move(path)), keep_days_(keep_days), clock_(clock) {}

  // Reads the file again, cutting off a torn last line, and takes the hash
  // to go on from.
  Status recoverLocked() TW_REQUIRES(mu_);

  const std::filesystem::path path_;
  const int keep_days_;
  Clock& clock_;

  Mutex mu_;
  std::string last_hash_ TW_GUARDED_BY(mu_);
  // An append failed: the file may end in a part of its line.
  bool damaged_ TW_GUARDED_BY(mu_) = false;
};

}  // namespace tw::manager
