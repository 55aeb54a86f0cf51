#include "base/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/errno_text.h"
#include "base/platform/file.h"

namespace tw {
namespace {

// "OP PATH: reason", with kNotFound for a missing file.
Status osError(std::string_view op, const std::filesystem::path& path, int err) {
  Status::Code code = err == ENOENT ? Status::Code::kNotFound : Status::Code::kError;
  return Status(code, fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)));
}

// The most links FollowLinks follows, as the kernel's limit for a path.
constexpr int kMaxLinkHops = 40;

// The read size of ReadFile and ReadRegularFile.
constexpr size_t kReadChunk = 64 * 1024;

// Fills the opened temporary file, makes it durable and closes it.
Status fillTemp(platform::File& file, std::string_view bytes) {
  if (Status st = file.WriteAll(bytes); !st.ok()) return st;
  if (Status st = file.Sync(); !st.ok()) return st;
  return file.Close();
}

}  // namespace

Status WriteFileAtomic(const std::filesystem::path& link, std::string_view bytes) {
  const std::filesystem::path path = FollowLinks(link);
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  Result<platform::File> file = platform::File::OpenTruncate(tmp);
  if (!file) return file.error();
  Status st = fillTemp(*file, bytes);
  if (int err = st.ok() ? platform::MoveFileOver(tmp, path) : 0; err != 0) {
    st = Errorf("rename {} {}: {}", tmp.string(), path.string(), ErrnoText(err));
  }
  if (!st.ok()) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return st;
  }
  // Make the rename itself durable. The target is already replaced whole at
  // this point, so a directory that cannot be synced (some file systems
  // refuse) does not turn the write into a failure that callers would take
  // to mean the old contents are still in place.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  platform::SyncFolder(dir);
  return Status();
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Result<platform::File> file = platform::File::OpenRead(path);
  if (!file) return file.error();
  std::string out;
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > 0) {
    out.reserve(static_cast<size_t>(size));
  }
  char buf[kReadChunk];
  for (;;) {
    Result<size_t> n = file->Read(buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t max_bytes) {
  // The type is looked at first for a clear message (and, on Windows, so that
  // nothing but a file is opened); the open does not wait either, and the
  // bounded read below holds should something else be put at the path in
  // between.
  std::error_code ec;
  const std::filesystem::file_type kind = std::filesystem::status(path, ec).type();
  if (kind != std::filesystem::file_type::regular &&
      kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::none) {
    return Errorf("open {}: not a regular file", path.string());
  }
  Result<platform::File> file = platform::File::OpenReadNoWait(path);
  if (!file) return file.error();
  std::string out;
  std::vector<char> buf(kReadChunk);
  for (;;) {
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const size_t want = std::min(buf.size(), max_bytes + 1 - out.size());
    Result<size_t> n = file->Read(std::span(buf.data(), want));
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf.data(), *n);
    if (out.size() > max_bytes) {
      return Errorf("read {}: larger than {} bytes", path.string(), max_bytes);
    }
  }
}

std::filesystem::path FollowLinks(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  std::error_code ec;
  // A loop of links ends at the hop limit on one of its links.
  for (int hop = 0; hop < kMaxLinkHops && std::filesystem::is_symlink(at, ec); ++hop) {
    const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

Status MakeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return Status();
  std::error_code ec;
  if (auto kind = std::filesystem::status(dir, ec).type();
      kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::none) {
    if (kind == std::filesystem::file_type::directory) return Status();
    return osError("mkdir", dir, ENOTDIR);
  }
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    TW_RETURN_IF_ERROR(MakeDirs(parent));
  }
  if (int err = platform::MakeFolder(dir); err != 0) {
    // Another process may have made it in the meantime.
    if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return Status();
    return osError("mkdir", dir, err);
  }
  return Status();
}

}  // namespace tw
