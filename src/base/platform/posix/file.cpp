#include "base/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kFolderMode = 0755;

}  // namespace

int OpenRead(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int OpenAppend(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
}

int OpenTruncate(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  // A file left over from an earlier run keeps its old mode through O_CREAT.
  if (fd >= 0 && ::fchmod(fd, kFileMode) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int SyncDescriptor(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

void SyncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MakeFolder(const std::filesystem::path& dir) {
  return ::mkdir(dir.c_str(), kFolderMode) == 0 ? 0 : errno;
}

int MakePrivate(const std::filesystem::path& path, bool is_folder) {
  return ::chmod(path.c_str(), is_folder ? kPrivateFolderMode : kFileMode) == 0 ? 0 : errno;
}

}  // namespace tw::platform
