#pragma once

// Runs a program with a pseudo-terminal as its standard input, output and
// error, for the behaviour that differs when a person is at the keyboard.
// The terminal echoes what is written to it, so the output holds the input
// as well. Bounded by the child-process time-out of tests/support; called
// from one test thread.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/subprocess.h"

namespace tw::testing {

// Starts `path` with `args` on a new terminal, writes `input` to it at once
// and collects everything it shows in `output`. When `interrupt_after` is
// not empty, the child gets SIGINT once that text has been shown. The child
// runs in `cwd` unless that is empty. Returns the
// exit status, or -1 when the child did not exit normally (it is killed when
// the time-out passes).
inline int RunOnTerminal(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input, std::string& output,
                         const std::string& interrupt_after = "", const std::string& cwd = "") {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const std::string slave = ::ptsname(master);
  std::vector<std::string> argv_text = {path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0)) ::_exit(127);
    for (int i = 0; i < 3; ++i) ::dup2(fd, i);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (!input.empty() &&
      ::write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ADD_FAILURE() << "cannot write to the terminal";
  }
  const auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
  bool interrupted = false;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{master, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the child's side is closed.
    output.append(buf, static_cast<size_t>(n));
    if (!interrupted && !interrupt_after.empty() &&
        output.find(interrupt_after) != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tw::testing
