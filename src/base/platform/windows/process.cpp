#include "base/process.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/errno_text.h"
#include "base/platform/windows/win_error.h"
#include "base/platform/windows/wide.h"

namespace tw {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr wchar_t kShell[] = L"cmd.exe";

// The same limits as on POSIX: output kept, how often the wait looks at the
// child, and how long output is still read once cmd has exited.
constexpr size_t kMaxOutput = size_t{1} << 20;
constexpr milliseconds kTick{20};
constexpr milliseconds kExitGrace{1000};

// Closes a handle on every path out of a function.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Reads what the pipe holds right now into `out` (up to kMaxOutput kept).
// Returns false at end of stream.
bool readAvailable(HANDLE pipe, std::string& out) {
  char buf[16384];
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return true;
    DWORD n = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr)) return false;
    size_t keep = std::min<size_t>(n, kMaxOutput - std::min(kMaxOutput, out.size()));
    out.append(buf, keep);
  }
}

// The interpreter's path: %ComSpec%, as cmd itself does, or plain cmd.exe.
std::wstring shellPath() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ComSpec", buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::wstring(buf, n);
  return kShell;
}

Status startError(DWORD code) {
  return Errorf("fork/exec {}: {}", platform::Narrow(shellPath()),
                ErrnoText(platform::ErrnoFromWindows(code)));
}

// Starts "cmd /C LINE" suspended with stdin from NUL and stdout and stderr on
// `out`, inheriting no other handle, and puts it into `job` before it runs,
// so that everything it starts belongs to the job too.
Status spawnShell(const std::string& command_line, HANDLE out, HANDLE job, Handle& process) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  if (null_in.get() == nullptr) return startError(GetLastError());

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attr_buf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return startError(GetLastError());
  HANDLE inherited[] = {null_in.get(), out};
  bool listed = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                          sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = listed ? attrs : nullptr;

  std::wstring shell = shellPath();
  std::wstring line = L"\"" + shell + L"\" /C " + platform::Widen(command_line);
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL ok = CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           nullptr, &si.StartupInfo, &pi);
  DWORD code = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return startError(code);
  Handle thread(pi.hThread);
  *process.out() = pi.hProcess;
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    code = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    return startError(code);
  }
  ResumeThread(pi.hThread);
  return Status();
}

// A job object whose processes all die when it is terminated or closed.
Handle makeJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

}  // namespace

ProcessOutcome RunCommandLine(const std::string& command_line, nanoseconds limit,
                              std::stop_token stop) {
  ProcessOutcome out;
  if (stop.stop_requested()) {
    out.status = Status(Status::Code::kCancelled, "context canceled");
    return out;
  }
  auto deadline = SteadyClock::time_point::max();
  if (auto now = SteadyClock::now(); limit > nanoseconds::zero() && limit < deadline - now) {
    deadline = now + std::chrono::duration_cast<SteadyClock::duration>(limit);
  }

  Handle read_end, write_end;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
    out.status = Errorf("pipe: {}", ErrnoText(platform::ErrnoFromWindows(GetLastError())));
    return out;
  }
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  // The job holds cmd and everything it starts, so that a time-out or a stop
  // kills the whole tree.
  Handle job = makeJob();
  if (job.get() == nullptr) {
    out.status = startError(GetLastError());
    return out;
  }
  Handle process;
  Status started = spawnShell(command_line, write_end.get(), job.get(), process);
  write_end.Reset();
  if (!started.ok()) {
    out.status = started;
    return out;
  }

  bool eof = false;
  bool exited = false;
  SteadyClock::time_point exited_at;
  for (;;) {
    if (!eof && !readAvailable(read_end.get(), out.output)) eof = true;
    if (!exited && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
      exited = true;
      exited_at = SteadyClock::now();
      DWORD code = 0;
      GetExitCodeProcess(process.get(), &code);
      if (code != 0) out.status = Errorf("exit status {}", code);
    }
    auto now = SteadyClock::now();
    if (exited && (eof || now - exited_at >= kExitGrace)) break;
    if (!exited && (stop.stop_requested() || now >= deadline)) {
      bool stopped = stop.stop_requested();
      TerminateJobObject(job.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      if (!eof) readAvailable(read_end.get(), out.output);
      out.status =
          Status(stopped ? Status::Code::kCancelled : Status::Code::kTimeout, "signal: killed");
      return out;
    }
    auto wait = kTick;
    if (deadline != SteadyClock::time_point::max() && !exited) {
      wait = std::min(wait, std::chrono::ceil<milliseconds>(deadline - now));
    }
    if (exited) {
      Sleep(static_cast<DWORD>(std::max<int64_t>(wait.count(), 0)));
    } else {
      WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<int64_t>(wait.count(), 0)));
    }
  }
  if (!eof) readAvailable(read_end.get(), out.output);
  // Background programs cmd started outlive this call, as on POSIX: the job
  // lets them go before its handle is closed.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &none, sizeof none);
  return out;
}

}  // namespace tw
