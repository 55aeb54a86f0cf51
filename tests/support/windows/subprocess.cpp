#include "support/subprocess.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/platform/windows/wide.h"

namespace tw::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the pipes and the child are looked at while nothing happens.
constexpr std::chrono::milliseconds kPollSlice{5};
// The child's stdin pipe holds this much; larger input is written in pieces
// of this size.
constexpr DWORD kInputPipeSize = 1 << 20;

// The child's environment block: the test's own (unless cleared) with the
// changes asked for, sorted by name as Windows expects.
std::wstring environmentBlock(const ProcessOptions& options) {
  std::map<std::wstring, std::wstring> vars;
  if (!options.clear_env) {
    wchar_t* all = GetEnvironmentStringsW();
    for (wchar_t* e = all; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
      std::wstring entry = e;
      size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
      if (eq == std::wstring::npos) continue;
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(all);
  }
  for (const std::string& name : options.unset_env) vars.erase(platform::Widen(name));
  for (const auto& [name, value] : options.set_env)
    vars[platform::Widen(name)] = platform::Widen(value);
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += name + L"=" + value;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

void closeFd(int& fd) {
  if (fd >= 0) _close(fd);
  fd = -1;
}

DWORD waitMillis(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<DWORD>(std::max<int64_t>(left.count(), 0));
}

// The test's own handler for the console's events: the events a test sends
// its children's process groups are for them, and the test runs on.
BOOL WINAPI ignoreConsoleEvent(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Console events reach only the processes attached to the sender's console.
// A test run with its output in pipes (as under ctest) has none, so it
// makes one, hidden, before its first child starts; its standard handles
// stay the pipes they were.
void shareAConsole() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);
    DWORD attached = 0;
    if (GetConsoleProcessList(&attached, 1) != 0) return;
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE kept[3];
    for (int i = 0; i < 3; ++i) kept[i] = GetStdHandle(kinds[i]);
    // Wine counts a program started from Linux as attached to a console it
    // cannot use; it must let go of that one first.
    FreeConsole();
    if (AllocConsole()) {
      if (HWND window = GetConsoleWindow(); window != nullptr) ShowWindow(window, SW_HIDE);
    }
    for (int i = 0; i < 3; ++i) SetStdHandle(kinds[i], kept[i]);
  });
}

bool consoleEvent(DWORD event, ProcessId group) {
  return GenerateConsoleCtrlEvent(event, static_cast<DWORD>(group)) != 0;
}

}  // namespace

Result<std::unique_ptr<Subprocess>> Subprocess::Start(const std::string& path,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options) {
  shareAConsole();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!CreatePipe(&in_r, &in_w, &inherit, kInputPipeSize)) return Error("pipe: stdin");
  if (!CreatePipe(&out_r, &out_w, &inherit, 0)) return Error("pipe: stdout");
  if (!CreatePipe(&err_r, &err_w, &inherit, 0)) return Error("pipe: stderr");
  for (HANDLE h : {in_w, out_r, err_r}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

  // Only the three pipe ends reach the child.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attr_buf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  HANDLE inherited[] = {in_r, out_w, err_w};
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                            sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_r;
  si.StartupInfo.hStdOutput = out_w;
  si.StartupInfo.hStdError = err_w;
  si.lpAttributeList = attrs;

  std::string program = path;
  std::replace(program.begin(), program.end(), '/', '\\');
  std::wstring line = platform::QuoteArgument(platform::Widen(program));
  for (const std::string& a : args) line += L" " + platform::QuoteArgument(platform::Widen(a));
  std::wstring env = environmentBlock(options);
  std::wstring cwd = platform::Widen(options.cwd);

  // The job ends the child and everything it started when the test is done
  // with it, as the process group does on POSIX.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // Under load wine now and then fails a start with ERROR_INTERNAL_ERROR;
  // the same start a moment later succeeds.
  constexpr int kStartTries = 5;
  constexpr DWORD kStartRetryMillis = 200;
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  DWORD code = 0;
  for (int i = 0; i < kStartTries; ++i) {
    ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP,
                        env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    code = GetLastError();
    if (ok || code != ERROR_INTERNAL_ERROR) break;
    Sleep(kStartRetryMillis);
  }
  DeleteProcThreadAttributeList(attrs);
  for (HANDLE h : {in_r, out_w, err_w}) CloseHandle(h);
  if (!ok) {
    for (HANDLE h : {in_w, out_r, err_r, job}) CloseHandle(h);
    return Errorf("start {}: error {}", path, code);
  }
  AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  std::unique_ptr<Subprocess> p(new Subprocess());
  p->pid_ = static_cast<ProcessId>(pi.dwProcessId);
  p->process_ = pi.hProcess;
  p->job_ = job;
  // Writes to the child's stdin never block, so that Write can keep reading
  // the output and keep to its time-out.
  DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  SetNamedPipeHandleState(in_w, &no_wait, nullptr, nullptr);
  p->in_ = _open_osfhandle(reinterpret_cast<intptr_t>(in_w), _O_WRONLY | _O_BINARY);
  p->out_fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(out_r), _O_RDONLY | _O_BINARY);
  p->err_fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(err_r), _O_RDONLY | _O_BINARY);
  p->timeout_ = options.timeout;
  return p;
}

Subprocess::~Subprocess() {
  if (process_ != nullptr) {
    kill();
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  if (job_ != nullptr) CloseHandle(job_);
  closeFd(in_);
  closeFd(out_fd_);
  closeFd(err_fd_);
}

void Subprocess::kill() {
  if (job_ != nullptr) TerminateJobObject(job_, 1);
}

bool Subprocess::pump(SteadyClock::time_point deadline) {
  for (;;) {
    bool got_any = false;
    for (auto [fd, sink] : {std::pair{&out_fd_, &out_}, std::pair{&err_fd_, &err_}}) {
      if (*fd < 0) continue;
      HANDLE h = osHandle(*fd);
      for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
          closeFd(*fd);  // end of output or a read error
          break;
        }
        if (avail == 0) break;
        char buf[65536];
        DWORD n = 0;
        if (!ReadFile(h, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr)) {
          closeFd(*fd);
          break;
        }
        sink->append(buf, n);
        got_any = true;
      }
    }
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (got_any || SteadyClock::now() >= deadline) return true;
    std::this_thread::sleep_for(kPollSlice);
  }
}

bool Subprocess::Write(std::string_view bytes) {
  const auto deadline = SteadyClock::now() + timeout_;
  while (!bytes.empty()) {
    if (in_ < 0 || SteadyClock::now() >= deadline) return false;
    // The pipe does not block (see Start): it takes what fits, and while it
    // is full the output is read, so that a child blocked on a full stdout
    // pipe can get back to reading its input.
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), kInputPipeSize));
    if (!WriteFile(osHandle(in_), bytes.data(), chunk, &n, nullptr)) return false;
    bytes.remove_prefix(n);
    pump(n == 0 ? SteadyClock::now() + kPollSlice : SteadyClock::now());
  }
  return true;
}

void Subprocess::CloseInput() { closeFd(in_); }

bool Subprocess::Interrupt() { return !reaped_ && consoleEvent(CTRL_C_EVENT, pid_); }

bool Subprocess::Terminate() {
  return !reaped_ && (consoleEvent(CTRL_BREAK_EVENT, pid_) || consoleEvent(CTRL_C_EVENT, pid_));
}

bool Subprocess::tryReap() {
  if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) reaped_ = true;
  return reaped_;
}

void Subprocess::reap() {
  WaitForSingleObject(process_, INFINITE);
  reaped_ = true;
}

void Subprocess::awaitExit(SteadyClock::time_point deadline) {
  WaitForSingleObject(process_, waitMillis(deadline));
}

void Subprocess::readStatus(ProcessResult& result) const {
  DWORD code = 0;
  if (!result.timed_out && GetExitCodeProcess(process_, &code)) {
    result.exit_code = static_cast<int>(code);
  }
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace tw::testing
