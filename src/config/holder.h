#pragma once

// The running system's configuration: one Holder owns the file path and the
// current record, which is always defaulted and valid and always matches the
// file after a successful Update. Readers get private copies, or a shared
// immutable snapshot where a copy per read would cost too much (every
// authenticated request and every live-stream message reads the users and
// tokens); every change goes through Update, which validates the result and
// writes the file before the change becomes visible.
//
// Thread-safe: any thread may call Get, Snapshot and Update at any time.
// update_mu_ serialises Update across copy, change, validation, the file
// write and the replacement, so updates never interleave. mu_ guards cfg_
// (the pointer; the record it points to never changes): Get and Snapshot
// hold it shared only while taking the pointer, Update exclusively only
// while replacing it once the file is written, so a reader never sees a
// configuration that is not on disk and never waits for the disk. Lock
// order: update_mu_, then mu_; the holder takes no other lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/status.h"
#include "config/config.h"

namespace tw::config {

class Holder {
 public:
  // Reads the file at `path`. A missing file is a first run: the holder
  // starts from the defaults and nothing is written until the first Update.
  // Other read failures come back unchanged; a broken file or an invalid
  // configuration comes back as "PATH: message".
  static Result<std::unique_ptr<Holder>> Load(const std::string& path);

  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // A complete, independent copy of the current configuration.
  Config Get() const;

  // The current configuration, shared and never changed: a later Update
  // replaces the holder's record and leaves this one as it was.
  std::shared_ptr<const Config> Snapshot() const;

  // Runs `change` on a private copy, applies Defaults, validates and writes
  // the file, and only then makes the copy current. A failing change, an
  // invalid result (its message without the path) or a failed write is
  // returned and leaves memory and file as they were. `change` runs under
  // update_mu_: it must not call Update of this holder.
  Status Update(const std::function<Status(Config&)>& change);

  // Whether a file can be found at the path.
  bool Exists() const;

  const std::string& Path() const { return path_; }

 private:
  Holder(std::string path, Config cfg)
      : path_(std::move(path)), cfg_(std::make_shared<const Config>(std::move(cfg))) {}

  const std::string path_;

  std::mutex update_mu_;  // Held across a whole Update.
  mutable std::shared_mutex mu_;
  // Guarded by mu_ (and only replaced under update_mu_ too); never null:
  std::shared_ptr<const Config> cfg_;
};

// The file's text for `cfg`: one object indented by two spaces, keys in field
// order, empty optional keys left out, empty lists as null, and a final line
// feed.
std::string EncodeConfigFile(const Config& cfg);

}  // namespace tw::config
