#include "base/platform/service.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>

#include "base/errno_text.h"
#include "base/mutex.h"
#include "base/platform/file.h"
#include "base/platform/windows/wide.h"

namespace tw::platform {
namespace {

using std::chrono::milliseconds;

// What the service manager is told to allow for a start and for a stop.
// serve gives running requests 5 seconds and then waits for the watch loops,
// so a stop is usually done in a few seconds.
constexpr DWORD kStartWaitHintMs = 30'000;
constexpr DWORD kStopWaitHintMs = 30'000;
// While a stop is pending, SIGTERM is raised again this often, and the
// manager hears that the stop is still making progress.
constexpr milliseconds kStopRepeat{500};
// The slice of the stopper's wait for a stop; a stop wakes it at once.
constexpr milliseconds kIdleSlice{10'000};
// How long uninstall waits for a running service to stop, looking this often.
constexpr milliseconds kUninstallStopWait{60'000};
constexpr milliseconds kStatusPoll{100};
// How long uninstall waits for Windows to finish deleting the service.
constexpr milliseconds kGoneWait{10'000};
// How long RunAsService waits for the body after the dispatcher has returned
// (Windows returns from it once the service reported that it stopped).
constexpr milliseconds kBodyWait{60'000};

// Restarts after a failure: 10 s, 30 s, then a minute for each one after,
// the count of failures forgotten after a day without one.
constexpr std::array<DWORD, 3> kRestartDelaysMs = {10'000, 30'000, 60'000};
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;

// The exit status RunAsService gives when the body never finished.
constexpr int kBodyUnfinished = 1;

// Windows' own text for an error code, worded the way Tidewatch's errors are.
std::string windowsText(DWORD code) {
  return LowerFirst(
      boost::system::error_code(static_cast<int>(code), boost::system::system_category())
          .message());
}

// A handle of the service control manager or of one service, closed on
// destruction.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;

  explicit operator bool() const { return h_ != nullptr; }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// The failure of an install or uninstall step, with the texts people act on
// for the errors they can do something about.
Status serviceError(std::string_view name, std::string_view action, DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return Errorf(
          "access denied: an administrator must {} the service {} (open the command prompt "
          "with \"Run as administrator\")",
          action, name);
    case ERROR_SERVICE_EXISTS:
      return Errorf("service {} is already installed", name);
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return Errorf("service {} is not installed", name);
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return Errorf(
          "service {} is being removed; Windows finishes once every program that has it open "
          "(such as the Services window) closes it",
          name);
    case ERROR_DUPLICATE_SERVICE_NAME:
      return Errorf("service {}: another service already has its display name", name);
    default:
      return Errorf("service {}: {}", name, windowsText(code));
  }
}

// The description, the restarts after a failure, and that a stop with an
// error status counts as a failure as well as a crash does.
Status configure(SC_HANDLE svc, const ServiceDefinition& definition) {
  std::wstring description = Widen(definition.description);
  SERVICE_DESCRIPTIONW desc{description.data()};
  if (!ChangeServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, &desc)) {
    return serviceError(definition.name, "install", GetLastError());
  }
  std::array<SC_ACTION, kRestartDelaysMs.size()> actions{};
  for (size_t i = 0; i < actions.size(); ++i) actions[i] = {SC_ACTION_RESTART, kRestartDelaysMs[i]};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = static_cast<DWORD>(actions.size());
  failure.lpsaActions = actions.data();
  if (!ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return serviceError(definition.name, "install", GetLastError());
  }
  SERVICE_FAILURE_ACTIONS_FLAG on_error{TRUE};
  if (!ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error)) {
    // A service manager that does not know this setting (wine's) restarts
    // after crashes only; that is no reason to refuse the install.
    if (DWORD code = GetLastError(); code != ERROR_INVALID_LEVEL) {
      return serviceError(definition.name, "install", code);
    }
  }
  return {};
}

// The one service this process runs, from RunAsService to the end of the
// process: the main thread hands it to the dispatcher, Windows runs Main on
// a thread of its own and handleControl on the dispatcher's thread, and Main
// starts the thread that raises the stop. It is never destroyed, so that a
// thread Windows still runs when the process ends never meets a dead object.
//
// mu_ guards the reported status and the flags; it is a leaf, and is held
// while the status is reported so that two reports never cross.
class ServiceRun {
 public:
  ServiceRun(std::string_view name, std::function<int()> body)
      : name_(Widen(name)), body_(std::move(body)) {}

  const std::wstring& Name() const { return name_; }

  // The service's life: registers for controls, reports start and running,
  // runs the body, reports stopped with its status.
  void Main() TW_EXCLUDES(mu_) {
    handle_ = RegisterServiceCtrlHandlerExW(name_.c_str(), &ServiceRun::onControl, this);
    if (handle_ == nullptr) {
      finish(kBodyUnfinished);
      return;
    }
    {
      MutexLock lock(mu_);
      reportLocked(SERVICE_START_PENDING, kStartWaitHintMs);
    }
    int status = kBodyUnfinished;
    {
      // Keeps the C runtime's SIGTERM and SIGINT handlers Asio's from here
      // until the stopper has ended: serve's own watch, once it goes, would
      // otherwise put back the default handler, and a stop raised after that
      // would end the process before it reports that it stopped.
      boost::asio::io_context io;
      boost::asio::signal_set keep(io);
      boost::system::error_code ignored;
      keep.add(SIGINT, ignored);
      keep.add(SIGTERM, ignored);
      std::jthread stopper([this] { raiseStops(); });
      {
        MutexLock lock(mu_);
        reportLocked(SERVICE_RUNNING, 0);
      }
      try {
        status = body_();
      } catch (...) {
        // Nothing may leave the service's thread; the status says it failed.
      }
      {
        MutexLock lock(mu_);
        ending_ = true;
      }
      cv_.NotifyAll();
    }
    finish(status);
  }

  // Waits until Main is done, at most `bound`; returns its status then, or
  // kBodyUnfinished.
  int WaitDone(milliseconds bound) TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    cv_.WaitFor(mu_, bound, [this] {
      mu_.AssertHeld();
      return done_;
    });
    return done_ ? exit_status_ : kBodyUnfinished;
  }

 private:
  static DWORD WINAPI onControl(DWORD control, DWORD, void*, void* context) {
    return static_cast<ServiceRun*>(context)->handleControl(control);
  }

  DWORD handleControl(DWORD control) TW_EXCLUDES(mu_) {
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_PRESHUTDOWN:
      case SERVICE_CONTROL_SHUTDOWN: {
        {
          MutexLock lock(mu_);
          if (!stopping_ && !done_) {
            stopping_ = true;
            reportLocked(SERVICE_STOP_PENDING, kStopWaitHintMs);
          }
        }
        cv_.NotifyAll();
        return NO_ERROR;
      }
      case SERVICE_CONTROL_INTERROGATE: {
        MutexLock lock(mu_);
        SetServiceStatus(handle_, &status_);
        return NO_ERROR;
      }
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  // The stopper thread: once a stop is pending, raises SIGTERM, the stop
  // serve watches for, and again every kStopRepeat until the body is done.
  // serve takes the first that reaches its watch and ignores the rest; the
  // repeats cover a stop that comes before serve watches.
  void raiseStops() TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!ending_ && !stopping_) {
      cv_.WaitFor(mu_, kIdleSlice, [this] {
        mu_.AssertHeld();
        return ending_ || stopping_;
      });
    }
    while (!ending_) {
      ++status_.dwCheckPoint;
      SetServiceStatus(handle_, &status_);
      lock.Unlock();
      std::raise(SIGTERM);
      lock.Lock();
      cv_.WaitFor(mu_, kStopRepeat, [this] {
        mu_.AssertHeld();
        return ending_;
      });
    }
  }

  void finish(int status) TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    exit_status_ = status;
    done_ = true;
    if (handle_ != nullptr) {
      status_.dwWin32ExitCode = status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
      status_.dwServiceSpecificExitCode = static_cast<DWORD>(status);
      reportLocked(SERVICE_STOPPED, 0);
    }
    cv_.NotifyAll();
  }

  void reportLocked(DWORD state, DWORD wait_hint) TW_REQUIRES(mu_) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = state;
    // Windows waits longer for a service that takes the stop before the
    // shutdown (the pre-shutdown) than for one that stops at the shutdown.
    status_.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN
            : 0;
    status_.dwWaitHint = wait_hint;
    status_.dwCheckPoint = wait_hint != 0 ? 1 : 0;
    SetServiceStatus(handle_, &status_);
  }

  const std::wstring name_;
  const std::function<int()> body_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;  // Set once, before any control can come.

  Mutex mu_;
  CondVar cv_;
  SERVICE_STATUS status_ TW_GUARDED_BY(mu_){};
  bool stopping_ TW_GUARDED_BY(mu_) = false;  // A stop or shutdown came.
  bool ending_ TW_GUARDED_BY(mu_) = false;    // The body returned.
  bool done_ TW_GUARDED_BY(mu_) = false;      // Stopped was reported.
  int exit_status_ TW_GUARDED_BY(mu_) = kBodyUnfinished;
};

// Set once by RunAsService before the dispatcher starts, which is what
// starts the threads that read it.
ServiceRun* theRun = nullptr;

void WINAPI serviceMain(DWORD, LPWSTR*) { theRun->Main(); }

// Reads the service's state; nothing when it cannot be read.
std::optional<SERVICE_STATUS> queryStatus(SC_HANDLE svc) {
  SERVICE_STATUS st{};
  if (!QueryServiceStatus(svc, &st)) return std::nullopt;
  return st;
}

// Asks a running service to stop and waits, bounded, until it has.
Status stopAndWait(std::string_view name, SC_HANDLE svc) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kUninstallStopWait;
  bool asked = false;
  for (;;) {
    std::optional<SERVICE_STATUS> st = queryStatus(svc);
    if (!st) return serviceError(name, "remove", GetLastError());
    if (st->dwCurrentState == SERVICE_STOPPED) return {};
    // A service still starting cannot take the stop yet; asking twice could
    // have it killed instead of stopped, so it is asked once it can take it.
    if (!asked && st->dwCurrentState != SERVICE_STOP_PENDING) {
      SERVICE_STATUS ignored{};
      if (ControlService(svc, SERVICE_CONTROL_STOP, &ignored)) {
        asked = true;
      } else if (DWORD code = GetLastError();
                 code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && code != ERROR_SERVICE_NOT_ACTIVE) {
        return serviceError(name, "remove", code);
      }
    }
    if (Clock::now() >= deadline) {
      return Status(
          Status::Code::kTimeout,
          fmt::format(
              "service {} did not stop within {} seconds", name,
              std::chrono::duration_cast<std::chrono::seconds>(kUninstallStopWait).count()));
    }
    std::this_thread::sleep_for(kStatusPoll);
  }
}

}  // namespace

bool HasServiceManager() { return true; }

Status InstallService(const ServiceDefinition& definition) {
  auto exe = ExecutablePath();
  if (!exe.ok()) return exe.error();
  // The program's path is quoted whatever it holds, as Windows asks of a
  // service's command line.
  std::wstring line = L"\"" + exe->wstring() + L"\"";
  for (const std::string& a : definition.arguments) line += L" " + QuoteArgument(Widen(a));
  const std::wstring name = Widen(definition.name);
  const std::wstring display = Widen(definition.display_name);

  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!scm) return serviceError(definition.name, "install", GetLastError());
  // No account named: the service runs as LocalSystem.
  ScHandle svc(CreateServiceW(scm.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!svc) return serviceError(definition.name, "install", GetLastError());
  if (Status st = configure(svc.get(), definition); !st.ok()) {
    // Half a service is no service: take it away again.
    DeleteService(svc.get());
    return st;
  }
  return {};
}

Status UninstallService(std::string_view name) {
  const std::wstring wide = Widen(name);
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return serviceError(name, "remove", GetLastError());
  Status stopped;
  {
    ScHandle svc(
        OpenServiceW(scm.get(), wide.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!svc) return serviceError(name, "remove", GetLastError());
    stopped = stopAndWait(name, svc.get());
    if (!stopped.ok() && !stopped.IsTimeout()) return stopped;
    // A service that is slow to stop is still removed: Windows deletes it
    // once it has stopped.
    if (!DeleteService(svc.get())) return serviceError(name, "remove", GetLastError());
  }
  if (!stopped.ok()) return Errorf("{}; it is removed once it stops", stopped.message());
  // Windows deletes the service once the last handle to it is closed; the
  // stopped service's own process holds one until it has ended, which it
  // does at once. Waiting for that lets an install follow straight away.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kGoneWait;
  while (Clock::now() < deadline) {
    ScHandle still(OpenServiceW(scm.get(), wide.c_str(), SERVICE_QUERY_STATUS));
    if (!still) break;
    std::this_thread::sleep_for(kStatusPoll);
  }
  return {};
}

Result<int> RunAsService(std::string_view name, const std::function<int()>& body) {
  theRun = new ServiceRun(name, body);  // Lives as long as the process; see ServiceRun.
  std::wstring service_name = theRun->Name();
  SERVICE_TABLE_ENTRYW table[] = {{service_name.data(), &serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD code = GetLastError();
    delete theRun;  // No thread of the service was started.
    theRun = nullptr;
    if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      return Error("not started by the service control manager");
    }
    return Errorf("service {}: {}", name, windowsText(code));
  }
  return theRun->WaitDone(kBodyWait);
}

bool RunningAsService() { return theRun != nullptr; }

Status SendOutputTo(const std::filesystem::path& file) {
  Result<File> out = File::OpenAppend(file);
  if (!out) return out.error();
  const int fd = out->Descriptor();
  std::fflush(stdout);
  std::fflush(stderr);
  // Descriptors 1 and 2 become the one appending handle, so that the lines of
  // the two streams never overwrite each other. A process without a console
  // (a service) may start with streams that have no descriptor at all; those
  // are given one the way Microsoft describes for programs without a
  // console, by copying in a stream opened on the descriptor.
  bool moved = true;
  for (auto [stream, target] : {std::pair{stdout, 1}, std::pair{stderr, 2}}) {
    if (!moved || _dup2(fd, target) != 0) {
      moved = false;
      break;
    }
    if (_fileno(stream) != target) {
      FILE* opened = _fdopen(target, "ab");
      if (opened == nullptr) {
        moved = false;
        break;
      }
      *stream = *opened;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
  }
  if (!moved) return Errorf("{}: {}", file.string(), ErrnoText(errno));
  // Programs started from here on find the file there too.
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  return {};
}

Result<std::filesystem::path> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Errorf("the program's path: {}", windowsText(GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tw::platform
