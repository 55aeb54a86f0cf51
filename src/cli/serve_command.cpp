#include "cli/serve_command.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/platform/console_stop.h"
#include "base/quote.h"
#include "base/status.h"
#include "base/terminal.h"
#include "cli/config_flag.h"
#include "cli/config_watch.h"
#include "cli/entry.h"
#include "cli/version.h"
#include "config/credentials.h"
#include "config/first_admin.h"
#include "config/holder.h"
#include "manager/manager.h"
#include "web/http_server.h"
#include "web/server.h"

namespace tw::cli {
namespace {

// One slice of serve's wait for its stop signal.
constexpr std::chrono::milliseconds kSignalWaitSlice{200};

// How long a serve that finds the data directory locked waits for the
// holder's process id to appear in the lock file.
constexpr int kOwnerReads = 50;
constexpr std::chrono::milliseconds kOwnerReadPause{10};

// The HTTP server's I/O threads: one for every two cores, from 2 to 8. A
// request served from memory (the list of servers, the dashboard's files)
// costs an I/O thread little more than copying its bytes to the socket, so
// the rate of those grows with these threads.
constexpr unsigned kMinIoThreads = 2;
constexpr unsigned kMaxIoThreads = 8;

int ioThreads() {
  return static_cast<int>(
      std::clamp(std::thread::hardware_concurrency() / 2, kMinIoThreads, kMaxIoThreads));
}

// Catches the interrupt and terminate signals from construction until
// destruction. The first one requests a stop of `cancel` and wakes Wait;
// later ones are caught and ignored, so that the process is not killed
// while it stops. Asio turns each signal into a call on its own thread, so
// nothing here runs inside a signal handler.
//
// Owned by the command; Wait is called from the command's thread. mu_
// guards signalled_ only and is a leaf.
class SignalWatch {
 public:
  explicit SignalWatch(std::stop_source cancel)
      : cancel_(std::move(cancel)), signals_(io_, SIGINT, SIGTERM) {
    platform::ForwardConsoleStops();
    arm();
    thread_ = std::jthread([this] {
      platform::UnblockStopSignals();
      io_.run();
    });
  }

  // Stops watching: from here on the signals wait blocked until the process
  // ends.
  ~SignalWatch() {
    io_.stop();
    thread_.join();
  }

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Waits until the first signal has come. Serving lasts until one comes,
  // so the wait is made of bounded slices: a thread that never returns from
  // one endless wait can keep a signal that landed on it from being handled
  // (seen under ThreadSanitizer, which hands signals on only between calls).
  void Wait() TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!signalled_) {
      cv_.WaitFor(mu_, kSignalWaitSlice, [this] {
        mu_.AssertHeld();
        return signalled_;
      });
    }
  }

 private:
  void arm() {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;  // Cancelled: the watch is ending.
      {
        MutexLock lock(mu_);
        if (signalled_) {
          arm();
          return;
        }
        signalled_ = true;
      }
      cancel_.request_stop();
      cv_.NotifyAll();
      arm();
    });
  }

  std::stop_source cancel_;
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::jthread thread_;

  Mutex mu_;
  CondVar cv_;
  bool signalled_ TW_GUARDED_BY(mu_) = false;
};

// On a first run (no users) adds the user "admin" with a generated password
// and logs that password once; otherwise writes the configuration back when
// its file has gone missing.
Status firstRun(config::Holder& holder) {
  const config::Config cfg = holder.Get();
  if (!cfg.users.empty()) {
    // A failure to write the file back changes nothing for this run.
    if (!holder.Exists()) (void)holder.Update([](config::Config&) { return Status(); });
    return {};
  }
  const std::string password = config::RandomPassword();
  TW_ASSIGN_OR_RETURN(const std::string hash, config::HashPassword(password));
  // Away from a terminal the password goes to a file of its own, written
  // before the user exists so that it can never be lost.
  const bool to_terminal = StderrIsTerminal();
  const std::filesystem::path file = config::FirstAdminPasswordPath(cfg);
  if (!to_terminal) {
    TW_RETURN_IF_ERROR(WriteFileAtomic(file, password + "\n"));
  }
  Status st = holder.Update([&](config::Config& c) {
    c.users.push_back(
        config::User{.name = config::kFirstAdmin, .role = config::kAdmin, .hash = hash});
    return Status();
  });
  if (!st.ok()) {
    config::ForgetFirstAdminPassword(cfg);
    return st;
  }
  if (to_terminal) {
    Logf(LogLevel::kInfo, kFirstRunLine, password, holder.Path());
  } else {
    Logf(LogLevel::kInfo, kFirstRunFileLine, file.string());
  }
  return {};
}

// Makes the data directory and takes its lock for the whole run, before
// anything else opens a file there, so that two serves never write the same
// event log and stores.
Result<FileLock> lockDataDir(const std::string& dir) {
  TW_RETURN_IF_ERROR(MakeDirs(dir));
  const std::filesystem::path path = std::filesystem::path(dir) / kDataDirLockFile;
  auto lock = FileLock::Acquire(path, std::chrono::milliseconds::zero());
  if (lock) {
    TW_RETURN_IF_ERROR(lock->WriteOwner());
    return lock;
  }
  if (!lock.error().IsTimeout()) return lock.error();
  // The holder writes its id right after taking the lock.
  std::string owner = FileLock::Owner(path);
  for (int i = 0; owner.empty() && i < kOwnerReads; ++i) {
    std::this_thread::sleep_for(kOwnerReadPause);
    owner = FileLock::Owner(path);
  }
  return Errorf(kDataDirInUse, dir, owner);
}

// A missing file in an existing directory is a first run; when the
// directory is missing too, the path is far more likely mistyped than meant,
// so nothing is created.
Status configPlace(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return {};
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  return Errorf("no configuration at {} and its directory does not exist", path);
}

Status serve(const std::string& path, const std::string& listen_override) {
  // Before any thread starts: only the signal watch's thread takes the stop
  // signals (see SignalWatch).
  platform::BlockStopSignals();
  TW_ASSIGN_OR_RETURN(const std::unique_ptr<config::Holder> loaded, config::Holder::Load(path));
  config::Holder& holder = *loaded;
  TW_ASSIGN_OR_RETURN(const FileLock data_lock, lockDataDir(holder.Get().data_dir));
  TW_RETURN_IF_ERROR(firstRun(holder));

  config::Config cfg = holder.Get();
  if (!listen_override.empty()) cfg.listen = listen_override;

  TW_ASSIGN_OR_RETURN(const std::unique_ptr<manager::Manager> made, manager::Manager::New(holder));
  manager::Manager& m = *made;

  std::stop_source cancel;
  auto watch = std::make_unique<SignalWatch>(cancel);
  m.Start(cancel.get_token());
  // Changes that other processes make to the file apply as the dashboard's
  // own do; server changes need the loops brought in line.
  auto config_watch = std::make_unique<ConfigWatch>(holder, [&m] { m.Reload(); });

  std::unique_ptr<web::Server> site = web::Server::New(holder, m, std::string(kVersion));
  web::HttpServer::Options options;
  options.listen = cfg.listen;
  options.io_threads = ioThreads();
  options.shutdown_grace = kShutdownGrace;
  options.planner = site->RequestPlanner();
  options.max_connections = static_cast<size_t>(config::MaxConnections(cfg));
  options.counters = &site->RequestCounters();
  auto http = std::make_unique<web::HttpServer>(options, site->RequestHandler());

  // Binding is quick, so serving starts on this thread; the start line
  // follows at once whatever came of it, as the operator expects to see it
  // before any complaint about the address.
  const Status served = http->Start();
  Logf(LogLevel::kInfo, kStartLine, kVersion, cfg.servers.size(), cfg.listen);
  if (!OnLoopback(cfg.listen)) LogLine(LogLevel::kWarn, kNotLoopbackNote);

  if (!served.ok()) {
    // Serving never began: stop the manager's loops and wait for them.
    watch.reset();
    cancel.request_stop();
    config_watch.reset();
    m.Wait();
    return served;
  }

  watch->Wait();
  // The manager began stopping when the signal fired the cancellation.
  http->Shutdown(kShutdownGrace);
  config_watch.reset();
  m.Wait();
  http.reset();  // Waits for any handler still running past the grace.
  site.reset();
  watch.reset();
  LogLine(LogLevel::kInfo, kStoppedLine);
  return {};
}

}  // namespace

bool OnLoopback(std::string_view listen) {
  return listen.starts_with("127.") || listen.starts_with("localhost") ||
         listen.starts_with("[::1]");
}

int RunServe(Args args, Io& io) {
  FlagSet flags("serve");
  std::string* path = ConfigFlag(flags);
  std::string* listen = flags.String("listen", "", "override the listen address");
  if (std::optional<int> code = flags.Parse(args, io.err)) return *code;
  // serve takes no words of its own: one is a mistake, never something to
  // skip over along with every option after it.
  if (!flags.Args().empty()) {
    io.err << "unexpected argument " << Quote(flags.Args().front()) << '\n';
    flags.PrintDefaults(io.err);
    return kExitUsage;
  }
  if (Status st = configPlace(*path); !st.ok()) return ExitWith(io, st);
  return ExitWith(io, serve(*path, *listen));
}

}  // namespace tw::cli
