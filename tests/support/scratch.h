#pragma once

// Scratch space for tests that write files: a fresh directory removed with
// everything in it, a fixed time zone and umask restored afterwards, and
// whole-file reads and writes.

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tw::testing {

// A new directory under the system's temporary directory, named after
// `prefix`; removed with its contents when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tw") {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << tmpl;
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets TZ (for local-time texts) and the umask (for file modes) for the
// object's life.
class ScopedZoneAndUmask {
 public:
  ScopedZoneAndUmask(const char* zone, mode_t umask) : old_umask_(::umask(umask)) {
    if (const char* tz = getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZoneAndUmask() {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    ::umask(old_umask_);
  }
  ScopedZoneAndUmask(const ScopedZoneAndUmask&) = delete;
  ScopedZoneAndUmask& operator=(const ScopedZoneAndUmask&) = delete;

 private:
  mode_t old_umask_;
  std::optional<std::string> saved_tz_;
};

inline void WriteWhole(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tw::testing
