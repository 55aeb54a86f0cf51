#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/errno_text.h"

extern char** environ;

namespace tw {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr char kShell[] = "/bin/sh";

// Output kept from one run; the rest is read and dropped so that the program
// never blocks on a full pipe. Callers keep far less.
constexpr size_t kMaxOutput = size_t{1} << 20;

// How often the wait looks at the child, the stop request and the limit when
// no output arrives.
constexpr milliseconds kTick{20};

// After the shell has exited, output is still read until end of stream, but
// for no longer than this: a program it started in the background (a game
// server, typically) may hold the pipe open for as long as it runs, and it is
// neither waited for nor killed.
constexpr milliseconds kExitGrace{1000};

// Go's text for how a process ended: "exit status 3", "signal: terminated".
Status waitStatusText(int ws) {
  if (WIFEXITED(ws)) {
    if (WEXITSTATUS(ws) == 0) return Status();
    return Errorf("exit status {}", WEXITSTATUS(ws));
  }
  if (WIFSIGNALED(ws)) {
    int sig = WTERMSIG(ws);
    const char* descr = sigdescr_np(sig);
    std::string name = descr != nullptr ? LowerFirst(descr) : fmt::format("signal {}", sig);
    return Errorf("signal: {}{}", name, WCOREDUMP(ws) ? " (core dumped)" : "");
  }
  return Errorf("exit status unknown ({})", ws);
}

// Reads what the pipe holds right now into `out` (up to kMaxOutput kept).
// Returns false at end of stream.
bool readAvailable(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t keep = std::min(static_cast<size_t>(n), kMaxOutput - std::min(kMaxOutput, out.size()));
      out.append(buf, keep);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // EAGAIN: nothing more for now. Any other error ends the reading too.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Starts the shell in a process group of its own, with stdin from /dev/null
// and stdout and stderr on `out_fd`. Returns the errno value of a failure.
int spawnShell(const std::string& command_line, int out_fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  // Descriptors that some library opened without close-on-exec (listening
  // sockets, say) must not live on in a long-running game server.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The service may block or ignore signals on its own threads; the command
  // starts with none blocked and every handler at its default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);

  if (rc == 0) {
    std::string arg0 = kShell, arg1 = "-c", arg2 = command_line;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    rc = posix_spawn(&pid, kShell, &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Kills the child's whole process group and reaps the child. The group's
// id is the child's pid, which stays reserved until the child is reaped.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int ws;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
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

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.status = Errorf("pipe: {}", ErrnoText(errno));
    return out;
  }
  // Only our end is non-blocking; the program's stdout stays an ordinary pipe.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  pid_t pid = -1;
  int rc = spawnShell(command_line, fds[1], pid);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    out.status = Errorf("fork/exec {}: {}", kShell, ErrnoText(rc));
    return out;
  }

  bool eof = false;
  bool exited = false;
  int ws = 0;
  SteadyClock::time_point exited_at;
  for (;;) {
    if (!exited) {
      pid_t r = ::waitpid(pid, &ws, WNOHANG);
      if (r == pid) {
        exited = true;
        exited_at = SteadyClock::now();
        out.status = waitStatusText(ws);
      } else if (r < 0 && errno != EINTR) {
        // Someone else reaped it (SIGCHLD ignored): the exit status is lost.
        exited = true;
        exited_at = SteadyClock::now();
        out.status = Errorf("wait: {}", ErrnoText(errno));
      }
    }
    auto now = SteadyClock::now();
    if (exited && (eof || now - exited_at >= kExitGrace)) break;
    if (!exited && (stop.stop_requested() || now >= deadline)) {
      bool stopped = stop.stop_requested();
      killGroup(pid);
      // Keep what the group wrote before it died, but wait for nothing more:
      // a process that left the group may still hold the pipe.
      if (!eof) readAvailable(fds[0], out.output);
      out.status =
          Status(stopped ? Status::Code::kCancelled : Status::Code::kTimeout, "signal: killed");
      break;
    }

    auto wait = kTick;
    if (deadline != SteadyClock::time_point::max() && !exited) {
      wait = std::min(wait, std::chrono::ceil<milliseconds>(deadline - now));
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, eof ? 0 : 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    if (n > 0 && !readAvailable(fds[0], out.output)) eof = true;
  }
  if (!eof) readAvailable(fds[0], out.output);
  ::close(fds[0]);
  return out;
}

}  // namespace tw
