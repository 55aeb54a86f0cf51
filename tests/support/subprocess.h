#pragma once

// Runs a built program as a child process for tests: its stdin, stdout and
// stderr are pipes held by the test, its environment is the test's own with
// the changes asked for, and every wait is bounded by a time-out after which
// the child's process group is killed. A test can also ask the child to
// stop as a person at the console or the operating system would.
//
// Two forms: RunProcess for a program that reads all its input at once and
// exits, and Subprocess for a conversation (write a line, wait for an answer,
// write the next).
//
// A Subprocess belongs to one test thread; it is not thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace tw::testing {

// Generous enough for a sanitizer build on a busy 2-core machine.
inline constexpr std::chrono::milliseconds kProcessTimeout{60'000};

// A process id: pid_t on POSIX, the DWORD process id on Windows.
using ProcessId = std::int64_t;

struct ProcessOptions {
  // Environment variables set for the child (replacing inherited values).
  std::vector<std::pair<std::string, std::string>> set_env;
  // Environment variables removed from the child's environment.
  std::vector<std::string> unset_env;
  // Start from an empty environment instead of the test's own.
  bool clear_env = false;
  // Working directory of the child; empty keeps the test's.
  std::string cwd;
  // RunProcess only: written to the child's stdin, which is then closed.
  std::string input;
  // Bound on the whole run (RunProcess) or on each wait (Subprocess).
  std::chrono::milliseconds timeout = kProcessTimeout;
};

struct ProcessResult {
  int exit_code = -1;      // The exit status; -1 when the child did not exit normally.
  int term_signal = 0;     // The signal that ended the child, if one did (POSIX).
  bool timed_out = false;  // The time-out passed and the child was killed.
  std::string out;         // Everything written to stdout.
  std::string err;         // Everything written to stderr.
};

class Subprocess {
 public:
  // Starts `path` with `args` (argv[0] is `path`). Fails when the program
  // cannot be started.
  static Result<std::unique_ptr<Subprocess>> Start(const std::string& path,
                                                   const std::vector<std::string>& args,
                                                   const ProcessOptions& options = {});
  // Kills what still runs of the child's process group and reaps the child.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  ProcessId pid() const { return pid_; }

  // Asks the child to stop. Interrupt is Ctrl-C: SIGINT on POSIX, the
  // console's Ctrl-C event on Windows. Terminate is SIGTERM on POSIX; Windows
  // lets no program send another the close or shutdown event, so there it is
  // the console's Ctrl-Break event, or Ctrl-C where Ctrl-Break cannot be
  // sent (wine delivers only Ctrl-C). On Windows the child is the leader of a
  // process group of its own that shares the test's console (one is made
  // when the test has none), so the event reaches the child and what it
  // started, never the test. False when the request could not be sent.
  bool Interrupt();
  bool Terminate();

  // Writes all of `bytes` to the child's stdin, reading its output meanwhile
  // so that neither side can block the other. False when stdin is closed, the
  // child stopped reading, or the time-out passed.
  bool Write(std::string_view bytes);
  // Closes the child's stdin: it sees end of input.
  void CloseInput();

  // Reads the child's output until `done(out, err)` holds for everything read
  // so far. False when the output ended or the time-out passed first.
  bool WaitUntil(const std::function<bool(const std::string& out, const std::string& err)>& done);
  // Shorthands of WaitUntil: `text` appears on stdout (stderr) at least
  // `times` times.
  bool WaitForOut(std::string_view text, size_t times = 1);
  bool WaitForErr(std::string_view text, size_t times = 1);

  // What the child has written so far.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Closes stdin, reads the rest of the output and waits for the child to
  // exit; after the time-out it kills the child's process group.
  ProcessResult Wait();

 private:
  Subprocess() = default;
  // Reads whatever output is available, waiting at most until `deadline`.
  // Returns false once both output pipes have ended.
  bool pump(std::chrono::steady_clock::time_point deadline);
  void kill();
  // Whether the child has exited, without waiting; reaps it when it has.
  bool tryReap();
  // Waits for the child to exit (after kill) and reaps it.
  void reap();
  // Waits until the child exits or `deadline` passes.
  void awaitExit(std::chrono::steady_clock::time_point deadline);
  // The reaped child's exit code or signal.
  void readStatus(ProcessResult& result) const;

  ProcessId pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::milliseconds timeout_ = kProcessTimeout;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
  int wait_status_ = 0;
  // Windows only: the child's process and the job holding it and everything
  // it starts.
  void* process_ = nullptr;
  void* job_ = nullptr;
};

// Runs `path` with `args` to the end, feeding it `options.input`.
// A program that cannot be started gives exit_code -1 and the reason in err.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The path of the running test program, to start it again as a child.
std::string ProgramPath();

// How many times `needle` (not empty) occurs in `text`, without overlaps.
size_t CountOf(std::string_view text, std::string_view needle);

}  // namespace tw::testing
