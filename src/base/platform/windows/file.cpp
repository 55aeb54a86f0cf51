#include "base/platform/file.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/platform/windows/win_error.h"

namespace tw::platform {
namespace {

// Every handle lets other processes read, write, delete and rename the file
// while it is open, as POSIX does: without FILE_SHARE_DELETE a reader would
// make the atomic replace of the file fail.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A replace that meets a handle opened without FILE_SHARE_DELETE (by a virus
// scanner or an indexer, typically) is retried this often, this far apart.
constexpr int kReplaceAttempts = 50;
constexpr std::chrono::milliseconds kReplacePause{20};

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

}  // namespace

int OpenRead(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return toDescriptor(h, _O_RDONLY, path);
}

int OpenAppend(const std::filesystem::path& path) {
  PrivateSecurity sec(false);
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll,
                         sec.Attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return toDescriptor(h, _O_WRONLY | _O_APPEND, path);
}

int OpenTruncate(const std::filesystem::path& path) {
  PrivateSecurity sec(false);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, kShareAll, sec.Attributes(),
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return toDescriptor(h, _O_WRONLY, path);
  // CREATE_ALWAYS keeps the DACL of a file left over from an earlier run.
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (sec.Descriptor() != nullptr &&
      GetSecurityDescriptorDacl(sec.Descriptor(), &present, &dacl, &defaulted)) {
    SetSecurityInfo(h, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, dacl, nullptr);
  }
  return toDescriptor(h, _O_WRONLY, path);
}

int SyncDescriptor(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  return FlushFileBuffers(h) ? 0 : ErrnoFromWindows(GetLastError());
}

void SyncFolder(const std::filesystem::path&) {}

int MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    DWORD code = GetLastError();
    bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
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

}  // namespace tw::platform
