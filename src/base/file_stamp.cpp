#include "base/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/errno_text.h"

namespace tw {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

}  // namespace

Result<FileStamp> StampOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    const Status::Code code = err == ENOENT ? Status::Code::kNotFound : Status::Code::kError;
    return Status(code, fmt::format("stat {}: {}", path.string(), ErrnoText(err)));
  }
  return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                   .file = static_cast<std::uint64_t>(st.st_ino),
                   .size = static_cast<std::int64_t>(st.st_size),
                   .modified_ns = nanos(st.st_mtim),
                   .changed_ns = nanos(st.st_ctim)};
}

}  // namespace tw
