#pragma once

// Scratch space for tests that write files: a fresh directory removed with
// everything in it, a fixed time zone or umask, each restored afterwards, and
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

// Sets TZ (for local-time texts) for the object's life.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Sets the umask (for file modes) for the object's life.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t umask) : old_(::umask(umask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Both, for tests of files that hold local times.
class ScopedZoneAndUmask {
 public:
  ScopedZoneAndUmask(const char* zone, mode_t umask) : umask_(umask), zone_(zone) {}

 private:
  ScopedUmask umask_;
  ScopedZone zone_;
};

inline void WriteWhole(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tw::testing
