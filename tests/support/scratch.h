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
#include <random>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/errno_text.h"
#ifdef _WIN32
#include "support/access_list.h"
#endif

namespace tw::testing {

// Creates a new directory from `tmpl`, whose last six characters are
// "XXXXXX", as mkdtemp does (Windows has no mkdtemp); `tmpl` then holds its
// name. False when none could be made.
inline bool MakeTempDir(std::string& tmpl) {
#ifdef _WIN32
  static std::mt19937_64 rng{std::random_device{}()};
  constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    for (size_t i = tmpl.size() - 6; i < tmpl.size(); ++i) tmpl[i] = kChars[rng() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(tmpl, ec)) return true;
  }
  return false;
#else
  return ::mkdtemp(tmpl.data()) != nullptr;
#endif
}

// Sets or removes an environment variable of the test process.
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// A new directory under the operating system's temporary directory, named after
// `prefix`; removed with its contents when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tw") {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!MakeTempDir(tmpl)) ADD_FAILURE() << "mkdtemp " << tmpl;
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
    SetEnv("TZ", zone);
    tzset();
  }
  ~ScopedZone() {
    SetEnv("TZ", saved_ ? saved_->c_str() : nullptr);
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

// An absolute path of this platform's form with `/` separators, for settings
// that must be absolute but are never made: "/srv/asa" on POSIX and
// "C:/srv/asa" on Windows for "srv/asa".
inline std::string AbsoluteDir(const std::string& rel) {
  return (std::filesystem::current_path().root_path() / rel).generic_string();
}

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
//
// Windows keeps no permission bits: there a file or folder with the private
// access list Tidewatch gives (owner, SYSTEM and Administrators only) counts
// as 0600 or 0700.
inline mode_t FileMode(const std::filesystem::path& p) {
#ifdef _WIN32
  if (HasPrivateAccessList(p)) return std::filesystem::is_directory(p) ? 0700 : 0600;
#endif
  struct stat st {};
  if (::stat(p.string().c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << p << ": " << ErrnoText(errno);
    return 0;
  }
  return st.st_mode & 07777;
}

}  // namespace tw::testing
