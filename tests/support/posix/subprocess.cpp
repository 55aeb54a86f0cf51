#include "support/subprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tw::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string envName(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> env;
  auto replaced = [&](const std::string& name) {
    if (std::find(options.unset_env.begin(), options.unset_env.end(), name) !=
        options.unset_env.end()) {
      return true;
    }
    return std::any_of(options.set_env.begin(), options.set_env.end(),
                       [&](const auto& kv) { return kv.first == name; });
  };
  if (!options.clear_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (!replaced(envName(*e))) env.emplace_back(*e);
    }
  }
  for (const auto& [name, value] : options.set_env) env.push_back(name + "=" + value);
  return env;
}

int pollMillis(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes to a pipe whose reader may be gone, without letting SIGPIPE end the
// test process: the signal is blocked for this thread and a pending one is
// consumed before the mask is restored.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t written = ::write(fd, data, n);
  int saved = errno;
  if (written < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return written;
}

}  // namespace

Result<std::unique_ptr<Subprocess>> Subprocess::Start(const std::string& path,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return Errorf("pipe: {}", std::strerror(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return Errorf("pipe: {}", std::strerror(errno));
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    return Errorf("pipe: {}", std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // Nothing else of the test process reaches the child: a listening socket
  // of a simulated server, say, must close when the test closes it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The child gets a process group of its own (so a time-out can kill it with
  // everything it started), no blocked signals, and default dispositions for
  // the signals a test runner may have changed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> argv_text;
  argv_text.push_back(path);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = childEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Errorf("start {}: {}", path, std::strerror(rc));
  }

  std::unique_ptr<Subprocess> p(new Subprocess());
  p->pid_ = pid;
  p->in_ = in_pipe[1];
  p->out_fd_ = out_pipe[0];
  p->err_fd_ = err_pipe[0];
  p->timeout_ = options.timeout;
  for (int fd : {p->in_, p->out_fd_, p->err_fd_}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return p;
}

Subprocess::~Subprocess() {
  if (pid_ > 0) {
    // Also ends what the child left running in its group. While any member
    // remains, the group's number cannot be handed to a new process.
    kill();
    if (!reaped_) reap();
  }
  closeFd(in_);
  closeFd(out_fd_);
  closeFd(err_fd_);
}

void Subprocess::kill() { ::kill(-static_cast<pid_t>(pid_), SIGKILL); }

bool Subprocess::pump(SteadyClock::time_point deadline) {
  pollfd fds[2];
  std::string* sinks[2];
  int* owners[2];
  nfds_t n = 0;
  for (auto [fd, sink] : {std::pair{&out_fd_, &out_}, std::pair{&err_fd_, &err_}}) {
    if (*fd < 0) continue;
    fds[n] = pollfd{*fd, POLLIN, 0};
    sinks[n] = sink;
    owners[n] = fd;
    ++n;
  }
  if (n == 0) return false;
  int ready = ::poll(fds, n, pollMillis(deadline));
  if (ready <= 0) return true;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buf[65536];
    for (;;) {
      ssize_t got = ::read(*owners[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      closeFd(*owners[i]);  // end of output or a read error
      break;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Subprocess::Write(std::string_view bytes) {
  auto deadline = SteadyClock::now() + timeout_;
  while (!bytes.empty()) {
    if (in_ < 0 || SteadyClock::now() >= deadline) return false;
    pollfd fd{in_, POLLOUT, 0};
    // Keep the output flowing so a child blocked on a full stdout pipe can get
    // back to reading its input.
    pump(SteadyClock::now());
    int ready = ::poll(&fd, 1, std::min(pollMillis(deadline), 50));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    ssize_t written = writeNoSigpipe(in_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void Subprocess::CloseInput() { closeFd(in_); }

// A reaped child's number may already belong to another process.
bool Subprocess::Interrupt() { return !reaped_ && ::kill(static_cast<pid_t>(pid_), SIGINT) == 0; }

bool Subprocess::Terminate() { return !reaped_ && ::kill(static_cast<pid_t>(pid_), SIGTERM) == 0; }

bool Subprocess::tryReap() {
  const pid_t got = ::waitpid(static_cast<pid_t>(pid_), &wait_status_, WNOHANG);
  if (got == pid_ || (got < 0 && errno != EINTR)) reaped_ = true;
  return reaped_;
}

void Subprocess::reap() {
  while (::waitpid(static_cast<pid_t>(pid_), &wait_status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void Subprocess::awaitExit(SteadyClock::time_point deadline) {
  ::poll(nullptr, 0, pollMillis(deadline));
}

void Subprocess::readStatus(ProcessResult& result) const {
  if (WIFEXITED(wait_status_)) result.exit_code = WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) result.term_signal = WTERMSIG(wait_status_);
}

std::string ProgramPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace tw::testing
