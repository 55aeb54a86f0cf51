#include "support/subprocess.h"

#include <algorithm>

// The parts of the test process launcher that are the same on every platform.

namespace tw::testing {

using SteadyClock = std::chrono::steady_clock;

// Look at the child in short slices while it runs, so that its exit is
// noticed even when a grandchild keeps the output pipes open.
constexpr std::chrono::milliseconds kReapSlice{20};

ProcessResult Subprocess::Wait() {
  CloseInput();
  ProcessResult result;
  const auto deadline = SteadyClock::now() + timeout_;
  while (!reaped_ && !tryReap()) {
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      result.timed_out = true;
      kill();
      reap();
      break;
    }
    const auto slice = std::min(deadline, now + kReapSlice);
    if (!pump(slice)) awaitExit(slice);
  }
  // Everything the child wrote before it exited is already in the pipes; a
  // grandchild that keeps them open is not waited for.
  pump(SteadyClock::now());
  readStatus(result);
  result.out = out_;
  result.err = err_;
  return result;
}

bool Subprocess::WaitUntil(
    const std::function<bool(const std::string& out, const std::string& err)>& done) {
  auto deadline = SteadyClock::now() + timeout_;
  for (;;) {
    if (done(out_, err_)) return true;
    if (SteadyClock::now() >= deadline) return false;
    if (!pump(deadline)) return done(out_, err_);
  }
}

bool Subprocess::WaitForOut(std::string_view text, size_t times) {
  return WaitUntil(
      [&](const std::string& out, const std::string&) { return CountOf(out, text) >= times; });
}

bool Subprocess::WaitForErr(std::string_view text, size_t times) {
  return WaitUntil(
      [&](const std::string&, const std::string& err) { return CountOf(err, text) >= times; });
}

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  auto started = Subprocess::Start(path, args, options);
  if (!started) {
    ProcessResult result;
    result.err = started.error().message();
    return result;
  }
  Subprocess& p = **started;
  if (!options.input.empty()) p.Write(options.input);
  return p.Wait();
}

size_t CountOf(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace tw::testing
