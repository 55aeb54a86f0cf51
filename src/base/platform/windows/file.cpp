#include "base/platform/file.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_stamp.h"
#include "base/platform/windows/win_error.h"

namespace tw::platform {
namespace {

// Every handle lets other processes read, write, delete and rename the file
// while it is open, as POSIX does: without FILE_SHARE_DELETE a reader would
// make the atomic replace of the file fail.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A replace that Windows refuses because the target is open (Windows without
// POSIX rename semantics and wine refuse it whatever the sharing, with "access
// denied"; a handle opened without FILE_SHARE_DELETE by a virus scanner or an
// indexer gives a sharing violation) is retried this often, this far apart.
constexpr int kReplaceAttempts = 50;
constexpr std::chrono::milliseconds kReplacePause{20};

// How long a replace waits for another replace of the same file to finish
// before it goes ahead anyway, and how long a reader waits for a replace
// under way. Both are far longer than a replace takes, retries included.
constexpr DWORD kGateWaitMs = 5000;

// FileRenameInfoEx of FILE_INFO_BY_HANDLE_CLASS: mingw's headers declare it
// only for Windows versions newer than Tidewatch targets at build time, and
// the call fails cleanly where it is not known.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The user Tidewatch runs as, SYSTEM and the Administrators group with full
// control, nothing inherited from the parent: the counterpart of mode 0600 /
// 0700. Folders pass the same rights on to what is created in them.
std::wstring privateSddl(bool folder) {
  std::wstring user = L"OW";  // the owner's rights, when the token cannot be read
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    LPWSTR text = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      user = text;
      LocalFree(text);
    }
    CloseHandle(token);
  }
  std::wstring flags = folder ? L"OICI" : L"";
  std::wstring sddl = L"D:P";
  for (const std::wstring& who : {user, std::wstring(L"SY"), std::wstring(L"BA")}) {
    sddl += L"(A;" + flags + L";FA;;;" + who + L")";
  }
  return sddl;
}

int fail(DWORD code) {
  errno = ErrnoFromWindows(code);
  return -1;
}

// Wraps a handle into a C runtime descriptor, opened in binary mode so that
// "\n" is written as it stands.
int toDescriptor(HANDLE h, int flags, const std::filesystem::path& path) {
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // Windows refuses a folder opened as a file with "access denied"; POSIX
    // words it "is a directory".
    std::error_code ec;
    if (code == ERROR_ACCESS_DENIED && std::filesystem::is_directory(path, ec)) {
      errno = EISDIR;
      return -1;
    }
    return fail(code);
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

// A security attributes record holding a private DACL, freed on destruction.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(bool folder) {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(privateSddl(folder).c_str(),
                                                         SDDL_REVISION_1, &sd_, nullptr);
    attrs_.nLength = sizeof attrs_;
    attrs_.lpSecurityDescriptor = sd_;
    attrs_.bInheritHandle = FALSE;
  }
  ~PrivateSecurity() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  SECURITY_ATTRIBUTES* Attributes() { return sd_ != nullptr ? &attrs_ : nullptr; }
  PSECURITY_DESCRIPTOR Descriptor() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES attrs_{};
};

// Where Windows cannot replace a file that is open (see MoveFileOver), a
// replace waits for the reads under way to end; the gate keeps new reads of
// Tidewatch, in any process, from starting meanwhile, so that readers that
// reopen the file all the time cannot starve the replace. It is a named mutex
// per target path: a replace holds it for its whole length, a reader takes
// it and lets go at once before opening. Both waits are bounded, and a gate
// that cannot be made (a name another account owns) is gone through.
class ReplaceGate {
 public:
  // Holds the gate of `target` until destroyed.
  explicit ReplaceGate(const std::filesystem::path& target) {
    std::wstring name = L"Global\\tidewatch-replace-" + pathKey(target);
    mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex_ == nullptr) return;
    DWORD waited = WaitForSingleObject(mutex_, kGateWaitMs);
    // An abandoned gate (its replacer ended) is taken over as it stands.
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~ReplaceGate() {
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  ReplaceGate(const ReplaceGate&) = delete;
  ReplaceGate& operator=(const ReplaceGate&) = delete;

  // Waits for a replace of `target` under way, for a reader about to open it.
  static void WaitForReplace(const std::filesystem::path& target) { ReplaceGate pass(target); }

 private:
  // The full path, without "." and "..", in lower case (Windows' file names
  // ignore case), hashed (FNV-1a) into a name short enough for any path and
  // free of backslashes.
  static std::wstring pathKey(const std::filesystem::path& target) {
    std::error_code ec;
    std::wstring full = std::filesystem::absolute(target, ec).lexically_normal().wstring();
    if (ec) full = target.wstring();
    CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
    constexpr std::uint64_t kOffset = 14695981039346656037ULL;
    constexpr std::uint64_t kPrime = 1099511628211ULL;
    std::uint64_t hash = kOffset;
    for (wchar_t c : full) {
      hash = (hash ^ static_cast<std::uint64_t>(c)) * kPrime;
    }
    wchar_t text[17];
    swprintf(text, std::size(text), L"%016llx", static_cast<unsigned long long>(hash));
    return text;
  }

  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

// Renames the file open as `h` to `to` with POSIX semantics, replacing what
// is there; ERROR_SUCCESS or the error. The call wants a full path.
DWORD renamePosix(HANDLE h, const std::filesystem::path& to) {
  std::error_code ec;
  const std::wstring name = std::filesystem::absolute(to, ec).wstring();
  if (ec) return ERROR_INVALID_NAME;
  const size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_POSIX_SEMANTICS | FILE_RENAME_FLAG_REPLACE_IF_EXISTS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::copy(name.begin(), name.end(), info->FileName);
  return SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buf.size()))
             ? ERROR_SUCCESS
             : GetLastError();
}

// One attempt at moving `from` over `to`, written through to the disk. POSIX
// semantics first (Windows 10 and later on NTFS): the name is handed over at
// once and open handles of the old file go on reading it. Where they are
// not known (older Windows, other file systems, wine) the classic move, which
// Windows refuses while the target is open.
DWORD replaceOnce(const std::filesystem::path& from, const std::filesystem::path& to) {
  HANDLE h = CreateFileW(from.c_str(), DELETE | GENERIC_WRITE | SYNCHRONIZE, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  const DWORD code = renamePosix(h, to);
  // The bytes are already synced; this writes the rename itself through.
  if (code == ERROR_SUCCESS) FlushFileBuffers(h);
  CloseHandle(h);
  const bool unknown = code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
                       code == ERROR_INVALID_FUNCTION;
  if (!unknown) return code;
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? ERROR_SUCCESS
             : GetLastError();
}

// The byte a FileLock locks: far past the end of any file Tidewatch writes,
// since Windows' byte-range locks are mandatory and a lock on the content
// would keep other processes from reading who holds it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockLength = 1;

OVERLAPPED lockPlace() {
  OVERLAPPED place{};
  place.OffsetHigh = kLockOffsetHigh;
  return place;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The most bytes one call of the C runtime's _read or _write is given: it
// counts them in an unsigned int and returns the count done as an int.
constexpr size_t kMaxIoBytes = size_t{1} << 30;

// FILETIME counts 100 ns steps since 1601-01-01; FileStamp counts
// nanoseconds since 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000;
constexpr std::int64_t kNanosPerTick = 100;

std::int64_t unixNanos(const LARGE_INTEGER& t) {
  return (t.QuadPart - kEpochDifference) * kNanosPerTick;
}

}  // namespace

Result<File> File::OpenRead(const std::filesystem::path& path) {
  ReplaceGate::WaitForReplace(path);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return own(path, toDescriptor(h, _O_RDONLY, path));
}

Result<File> File::OpenReadNoWait(const std::filesystem::path& path) { return OpenRead(path); }

Result<File> File::OpenAppend(const std::filesystem::path& path) {
  PrivateSecurity sec(false);
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, sec.Attributes(),
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return own(path, toDescriptor(h, _O_WRONLY | _O_APPEND, path));
}

Result<File> File::OpenTruncate(const std::filesystem::path& path) {
  PrivateSecurity sec(false);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, kShareAll, sec.Attributes(),
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return own(path, toDescriptor(h, _O_WRONLY, path));
  // CREATE_ALWAYS keeps the DACL of a file left over from an earlier run.
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (sec.Descriptor() != nullptr &&
      GetSecurityDescriptorDacl(sec.Descriptor(), &present, &dacl, &defaulted)) {
    SetSecurityInfo(h, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, dacl, nullptr);
  }
  return own(path, toDescriptor(h, _O_WRONLY, path));
}

Result<size_t> File::Read(std::span<char> buf) {
  const auto want = static_cast<unsigned>(std::min(buf.size(), kMaxIoBytes));
  const int n = _read(fd_, buf.data(), want);
  if (n < 0) return failure("read", errno);
  return static_cast<size_t>(n);
}

Status File::WriteAll(std::string_view bytes) {
  const WriteOutcome out = platform::WriteAll(fd_, bytes);
  return out.err == 0 ? Status() : failure("write", out.err);
}

Status File::Sync() {
  HANDLE h = handleOf(fd_);
  if (h == INVALID_HANDLE_VALUE) return failure("sync", EBADF);
  return FlushFileBuffers(h) ? Status() : failure("sync", ErrnoFromWindows(GetLastError()));
}

Result<int64_t> File::Size() const {
  HANDLE h = handleOf(fd_);
  if (h == INVALID_HANDLE_VALUE) return failure("stat", EBADF);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return failure("stat", ErrnoFromWindows(GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

Status File::Close() {
  if (fd_ < 0) return Status();
  const int fd = std::exchange(fd_, -1);
  return _close(fd) == 0 ? Status() : failure("close", errno);
}

WriteOutcome WriteAll(int fd, std::string_view bytes) {
  WriteOutcome out;
  while (out.written < bytes.size()) {
    const std::string_view rest = bytes.substr(out.written);
    const auto want = static_cast<unsigned>(std::min(rest.size(), kMaxIoBytes));
    const int n = _write(fd, rest.data(), want);
    if (n < 0) {
      out.err = errno;
      break;
    }
    // No progress on a non-empty write: give up rather than spin.
    if (n == 0) {
      out.err = EIO;
      break;
    }
    out.written += static_cast<size_t>(n);
  }
  return out;
}

void SyncFolder(const std::filesystem::path&) {}

int MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  ReplaceGate gate(to);
  for (int attempt = 1;; ++attempt) {
    const DWORD code = replaceOnce(from, to);
    if (code == ERROR_SUCCESS) return 0;
    const bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                      code == ERROR_LOCK_VIOLATION;
    if (!busy || attempt == kReplaceAttempts) return ErrnoFromWindows(code);
    std::this_thread::sleep_for(kReplacePause);
  }
}

int MakeFolder(const std::filesystem::path& dir) {
  return CreateDirectoryW(dir.c_str(), nullptr) ? 0 : ErrnoFromWindows(GetLastError());
}

int MakePrivate(const std::filesystem::path& path, bool is_folder) {
  PrivateSecurity sec(is_folder);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (sec.Descriptor() == nullptr ||
      !GetSecurityDescriptorDacl(sec.Descriptor(), &present, &dacl, &defaulted)) {
    return ErrnoFromWindows(GetLastError());
  }
  std::wstring name = path.wstring();
  DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr);
  return rc == ERROR_SUCCESS ? 0 : ErrnoFromWindows(rc);
}

int ProtectDataFolder(const std::filesystem::path& dir) {
  const int err = MakePrivate(dir, true);
  // FAT and other file systems without access lists.
  return err == EOPNOTSUPP ? 0 : err;
}

int OpenLockFile(const std::filesystem::path& path) {
  PrivateSecurity sec(false);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, sec.Attributes(),
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return toDescriptor(h, _O_RDWR, path);
}

int TryLockFile(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  OVERLAPPED place = lockPlace();
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockLength, 0,
                 &place)) {
    return 0;
  }
  DWORD code = GetLastError();
  return code == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : ErrnoFromWindows(code);
}

// Windows ends the locks of a closed handle only "when resources allow", so
// the lock is released first; unlocking a byte never locked fails harmlessly.
void CloseLockFile(int fd) {
  HANDLE h = handleOf(fd);
  if (h != INVALID_HANDLE_VALUE) {
    OVERLAPPED place = lockPlace();
    UnlockFileEx(h, 0, kLockLength, 0, &place);
  }
  _close(fd);
}

int RewriteFile(int fd, std::string_view text) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return ErrnoFromWindows(GetLastError());
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return ErrnoFromWindows(GetLastError());
    }
    text.remove_prefix(written);
  }
  return 0;
}

long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

// Asks for no access at all, only attributes, so that a file another program
// holds open exclusively still gives its stamp; backup semantics open folders.
int ReadFileStamp(const std::filesystem::path& path, FileStamp& out) {
  ReplaceGate::WaitForReplace(path);
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoFromWindows(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  bool ok = GetFileInformationByHandle(h, &info) &&
            GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times);
  DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  if (!ok) return ErrnoFromWindows(code);
  auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  out = FileStamp{.device = info.dwVolumeSerialNumber,
                  .file = join(info.nFileIndexHigh, info.nFileIndexLow),
                  .size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
                  .modified_ns = unixNanos(times.LastWriteTime),
                  .changed_ns = unixNanos(times.ChangeTime)};
  return 0;
}

}  // namespace tw::platform
