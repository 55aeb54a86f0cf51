#include "config/holder.h"

#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include <boost/json/value.hpp>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "base/json_record.h"

namespace tw::config {
namespace {

// How long an Update waits for another process's read-change-write of the
// file; those take milliseconds.
constexpr std::chrono::seconds kLockWait{10};

// An empty list in the record cannot be told from one that was never set;
// the file writes both as null, as it always has for lists never set.
void emptyListsToNull(boost::json::value& v) {
  if (auto* arr = v.if_array()) {
    if (arr->empty()) {
      v = nullptr;
      return;
    }
    for (auto& e : *arr) emptyListsToNull(e);
  } else if (auto* obj = v.if_object()) {
    for (auto& kv : *obj) emptyListsToNull(kv.value());
  }
}

// The configuration in the file, defaulted and validated. A missing file
// gives the defaults when `missing_is_empty`, else its IsNotFound() error.
// Running out of memory on a large file fails this read, like a broken
// file, and not the caller.
Result<Config> readConfig(const std::string& path, bool missing_is_empty) {
  try {
    Config cfg;
    auto text = ReadRegularFile(path, kMaxConfigBytes);
    if (!text && !(missing_is_empty && text.error().IsNotFound())) return text.error();
    if (text) {
      if (auto st = json::Unmarshal(*text, cfg); !st.ok()) return Wrap(path, st);
    }
    Defaults(cfg);
    if (auto st = Validate(cfg); !st.ok()) return Wrap(path, st);
    return cfg;
  } catch (const std::bad_alloc&) {
    return Errorf("{}: not enough memory to read it", path);
  }
}

// The stamp of the file at `path`, or none when it cannot be had.
std::optional<FileStamp> stampIfAny(const std::string& path) {
  auto stamp = StampOf(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

}  // namespace

std::string EncodeConfigFile(const Config& cfg) {
  boost::json::value v = json::ToValue(cfg);
  emptyListsToNull(v);
  return json::Write(v, json::Indent::kTwo) + "\n";
}

Result<std::unique_ptr<Holder>> Holder::Load(const std::string& path) {
  // Taken before the read: a change in between shows as a newer version
  // later and is read again, never missed.
  const std::optional<FileStamp> stamp = stampIfAny(path);
  TW_ASSIGN_OR_RETURN(Config cfg, readConfig(path, true));
  return std::unique_ptr<Holder>(new Holder(path, std::move(cfg), stamp));
}

Config Holder::Get() const { return *Snapshot(); }

std::shared_ptr<const Config> Holder::Snapshot() const {
  ReaderLock lock(mu_);
  return cfg_;
}

Status Holder::Update(const std::function<Status(Config&)>& change) {
  MutexLock update(update_mu_);
  // The directory must exist for the lock file as much as for the write.
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  if (!dir.empty() && dir != ".") {
    // A failure here shows up, more clearly, as the failed lock or write.
    (void)MakeDirs(dir);
  }
  TW_ASSIGN_OR_RETURN(const FileLock file_lock, FileLock::Acquire(LockPath(), kLockWait));
  TW_ASSIGN_OR_RETURN(const bool newer, loadIfNewer(StampOf(path_)));
  if (newer) loaded_by_update_ = true;

  // Only Update and Reread replace cfg_, and they are serialised, so the
  // record read here stays current until the replacement below.
  Config next = *Snapshot();
  TW_RETURN_IF_ERROR(change(next));
  Defaults(next);
  TW_RETURN_IF_ERROR(Validate(next));
  TW_RETURN_IF_ERROR(WriteFileAtomic(path_, EncodeConfigFile(next)));
  // No other writer can come in before this, as the lock is still held.
  known_ = stampIfAny(path_);
  rejected_.reset();
  replace(std::move(next));
  return {};
}

Result<bool> Holder::Reread() {
  MutexLock update(update_mu_);
  const bool by_update = std::exchange(loaded_by_update_, false);
  const Result<FileStamp> now = StampOf(path_);
  // A version that failed once is reported once.
  if (now && rejected_ == *now) return by_update;
  TW_ASSIGN_OR_RETURN(const bool newer, loadIfNewer(now));
  return newer || by_update;
}

Result<bool> Holder::loadIfNewer(const Result<FileStamp>& now) {
  if (!now) {
    if (now.error().IsNotFound()) return false;
    return now.error();
  }
  if (known_ == *now) return false;
  auto cfg = readConfig(path_, false);
  // Gone since the stamp was taken: as when it is missing.
  if (!cfg && cfg.error().IsNotFound()) return false;
  if (!cfg) {
    rejected_ = *now;
    return cfg.error();
  }
  known_ = *now;
  rejected_.reset();
  replace(std::move(*cfg));
  return true;
}

void Holder::replace(Config cfg) {
  auto replacement = std::make_shared<const Config>(std::move(cfg));
  MutexLock lock(mu_);
  cfg_ = std::move(replacement);
}

bool Holder::Exists() const {
  std::error_code ec;
  auto status = std::filesystem::status(path_, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace tw::config
