#pragma once

// Scratch space for tests that write files: a fresh directory removed with
// everything in it, a fixed time zone or umask, each restored afterwards,
// whole-file reads and writes, and a file's lines and permission bits.

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/errno_text.h"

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

// The file's lines without their line feeds (a carriage return stays). A file
// that cannot be opened fails the test and gives no lines.
inline std::vector<std::string> ReadLines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << p;
    return out;
  }
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The permission bits of the file or directory (0600, 0755, ...). One that
// cannot be read fails the test and gives 0, which no check expects.
inline mode_t FileMode(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << p << ": " << ErrnoText(errno);
    return 0;
  }
  return st.st_mode & 07777;
}

}  // namespace tw::testing
