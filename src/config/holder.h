#pragma once

// The running system's configuration: one Holder owns the file path and the
// current record, which is always defaulted and valid and always matches the
// file after a successful Update. Readers get private copies, or a shared
// immutable snapshot where a copy per read would cost too much (every
// authenticated request and every live-stream message reads the users and
// tokens); every change goes through Update, which validates the result and
// writes the file before the change becomes visible.
//
// Other processes change the file too (the user and token commands, an
// operator's editor). The holder remembers which version of the file its
// record came from or was written as (a FileStamp). Update never writes over
// a version it has not read: it first loads a newer file, then applies the
// change to that. Reread takes in a newer file on demand (serve polls it and
// calls it on SIGHUP). Writers in different processes exclude each other with
// an advisory lock on a lock file beside the configuration (PATH + ".lock"),
// held for the whole read-change-write. The configuration file itself cannot
// carry that lock: every write replaces it by rename, and a lock on the old
// file would not stop a writer who opens the new one.
//
// Thread-safe: any thread may call Get, Snapshot, Update and Reread at any
// time. update_mu_ serialises Update and Reread across reading the file,
// copy, change, validation, the file write and the replacement, so they
// never interleave. mu_ guards cfg_ (the pointer; the record it points to
// never changes): Get and Snapshot hold it shared only while taking the
// pointer, Update and Reread exclusively only while replacing it, so a
// reader never sees a configuration that is not on disk and never waits for
// the disk. Lock order: update_mu_, then the file lock, then mu_; the holder
// takes no other lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/file_stamp.h"
#include "base/mutex.h"
#include "base/status.h"
#include "config/config.h"

namespace tw::config {

// The largest configuration file Holder reads: far more than any fleet's
// configuration takes, and little enough memory that a wrong file at the path
// (a log, a disk image) is refused instead of read.
inline constexpr size_t kMaxConfigBytes = 16 * 1024 * 1024;

class Holder {
 public:
  // Reads the file at `path`. A missing file is a first run: the holder
  // starts from the defaults and nothing is written until the first Update.
  // Only a regular file of at most kMaxConfigBytes is read, and nothing at
  // the path is waited on (see ReadRegularFile). Other read failures come
  // back unchanged; a broken file or an invalid configuration comes back as
  // "PATH: message", and one that does not fit in memory as "PATH: not
  // enough memory to read it". A symbolic link at `path` stays a link: an
  // Update writes the file it leads to.
  static Result<std::unique_ptr<Holder>> Load(const std::string& path);

  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // A complete, independent copy of the current configuration.
  Config Get() const;

  // The current configuration, shared and never changed: a later Update
  // replaces the holder's record and leaves this one as it was.
  std::shared_ptr<const Config> Snapshot() const TW_EXCLUDES(mu_);

  // Under the file lock: when the file is a version this holder has not
  // read, loads it first and makes it current (one that fails to load fails
  // the update with "PATH: message", so that nothing is written over it);
  // then runs `change` on a private copy, applies Defaults, validates and
  // writes the file, and only then makes the copy current. A failing change,
  // an invalid result (its message without the path) or a failed write is
  // returned and leaves the file as it was. `change` runs under update_mu_:
  // it must not call Update or Reread of this holder.
  Status Update(const std::function<Status(Config&)>& change) TW_EXCLUDES(update_mu_);

  // Takes in a file that another process has changed since this holder last
  // read or wrote it. True when the current configuration came from the file
  // since the last call, now or through an Update that loaded a newer file
  // first; false when nothing changed or the file is missing (the running
  // configuration stays). A file that cannot be read, is broken or invalid
  // gives "PATH: message" once per version of the file and leaves the running
  // configuration as it was.
  Result<bool> Reread() TW_EXCLUDES(update_mu_);

  // Whether a file can be found at the path.
  bool Exists() const;

  const std::string& Path() const { return path_; }

  // The lock file of the configuration file: its path and ".lock".
  std::string LockPath() const { return path_ + kLockSuffix; }

  static constexpr char kLockSuffix[] = ".lock";

 private:
  Holder(std::string path, Config cfg, std::optional<FileStamp> known)
      : path_(std::move(path)),
        known_(known),
        cfg_(std::make_shared<const Config>(std::move(cfg))) {}

  // Loads the file into the current configuration when `now`, the file's
  // stamp, differs from known_. True when it did; false when the file is
  // missing or known.
  Result<bool> loadIfNewer(const Result<FileStamp>& now) TW_REQUIRES(update_mu_);
  // Makes `cfg` current.
  void replace(Config cfg) TW_REQUIRES(update_mu_) TW_EXCLUDES(mu_);

  const std::string path_;

  Mutex update_mu_;  // Held across a whole Update or Reread.
  // The version of the file that cfg_ came from or was written as (none when
  // there was no file); the version that last failed to load; whether an
  // Update loaded a newer file that Reread has not reported yet.
  std::optional<FileStamp> known_ TW_GUARDED_BY(update_mu_);
  std::optional<FileStamp> rejected_ TW_GUARDED_BY(update_mu_);
  bool loaded_by_update_ TW_GUARDED_BY(update_mu_) = false;

  mutable SharedMutex mu_;
  // Only replaced under update_mu_ too; never null.
  std::shared_ptr<const Config> cfg_ TW_GUARDED_BY(mu_);
};

// The file's text for `cfg`: one object indented by two spaces, keys in field
// order, empty optional keys left out, empty lists as null, and a final line
// feed.
std::string EncodeConfigFile(const Config& cfg);

}  // namespace tw::config
