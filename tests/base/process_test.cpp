#include "base/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/proc_stat.h"
#include "support/scratch.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::Eventually;
using testing::LivingGroupMembers;
using testing::Processes;

int zombieChildren() {
  int n = 0;
  for (const auto& p : Processes()) {
    if (p.ppid == getpid() && p.state == 'Z') ++n;
  }
  return n;
}

bool running(pid_t pid) {
  for (const auto& p : Processes()) {
    if (p.pid == pid) return p.Alive();
  }
  return false;
}

// A generous bound on how long a killed process group takes to go.
constexpr auto kGroupGone = 20s;

int openFdCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(RunCommandLineTest, OutputAndExitStatus) {
  struct Case {
    std::string command;
    std::string output;
    std::string status;
    Status::Code code;
  };
  const Case cases[] = {
      {"echo out; echo err 1>&2; echo out2", "out\nerr\nout2\n", "", Status::Code::kOk},
      {"printf 'a b'", "a b", "", Status::Code::kOk},
      {"exit 3", "", "exit status 3", Status::Code::kError},
      {"printf partial; exit 1", "partial", "exit status 1", Status::Code::kError},
      {"kill -TERM $$", "", "signal: terminated", Status::Code::kError},
      {"kill -INT $$", "", "signal: interrupt", Status::Code::kError},
      {"kill -KILL $$", "", "signal: killed", Status::Code::kError},
      // Standard input is empty, so nothing waits for it.
      {"cat; read x || echo no input", "no input\n", "", Status::Code::kOk},
      {"echo \"$0\"", "/bin/sh\n", "", Status::Code::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessOutcome r = RunCommandLine(c.command, 30s);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status.message(), c.status);
    EXPECT_EQ(r.status.code(), c.code);
  }
}

TEST(RunCommandLineTest, MissingProgramGivesStatus127) {
  ProcessOutcome r = RunCommandLine("no-such-program-tidewatch-test --flag", 30s);
  EXPECT_EQ(r.status.message(), "exit status 127");
  EXPECT_NE(r.output.find("no-such-program-tidewatch-test"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("not found"), std::string::npos) << r.output;
}

TEST(RunCommandLineTest, LimitKillsTheWholeGroup) {
  auto start = SteadyClock::now();
  // The shell prints its pid, which is also its group's id, and leaves a
  // second sleeper in its group.
  ProcessOutcome r = RunCommandLine("echo $$; sleep 30 & sleep 30; echo never", 300ms);
  auto took = SteadyClock::now() - start;
  EXPECT_EQ(r.status.message(), "signal: killed");
  EXPECT_TRUE(r.status.IsTimeout());
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 20s);
  ASSERT_FALSE(r.output.empty());
  EXPECT_EQ(r.output.back(), '\n');
  pid_t pgid = std::stoi(r.output);
  EXPECT_TRUE(Eventually([&] { return LivingGroupMembers(pgid) == 0; }, kGroupGone));
  EXPECT_EQ(zombieChildren(), 0);
}

TEST(RunCommandLineTest, StopKillsTheGroup) {
  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    source.request_stop();
  });
  auto start = SteadyClock::now();
  ProcessOutcome r = RunCommandLine("echo $$; sleep 30 & sleep 30", 60s, source.get_token());
  auto took = SteadyClock::now() - start;
  EXPECT_EQ(r.status.message(), "signal: killed");
  EXPECT_TRUE(r.status.IsCancelled());
  EXPECT_LT(took, 20s);
  ASSERT_FALSE(r.output.empty());
  pid_t pgid = std::stoi(r.output);
  EXPECT_TRUE(Eventually([&] { return LivingGroupMembers(pgid) == 0; }, kGroupGone));
}

TEST(RunCommandLineTest, StopBeforeTheStartRunsNothing) {
  testing::TempDir tmp("tw-process");
  const std::filesystem::path marker = tmp.path() / "marker";
  std::stop_source source;
  source.request_stop();
  ProcessOutcome r = RunCommandLine("touch '" + marker.string() + "'", 30s, source.get_token());
  EXPECT_TRUE(r.status.IsCancelled());
  EXPECT_EQ(r.status.message(), "context canceled");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunCommandLineTest, ProcessOutsideTheGroupHoldingThePipeDoesNotBlock) {
  // setsid moves the sleeper out of the group, so the kill misses it while
  // it keeps the output pipe open.
  auto start = SteadyClock::now();
  ProcessOutcome r = RunCommandLine("setsid sleep 30 & echo $!; sleep 30", 300ms);
  auto took = SteadyClock::now() - start;
  EXPECT_TRUE(r.status.IsTimeout());
  EXPECT_LT(took, 20s);
  ASSERT_FALSE(r.output.empty());
  pid_t escaped = std::stoi(r.output);
  ::kill(escaped, SIGKILL);
}

TEST(RunCommandLineTest, BackgroundProgramOutlivesASuccessfulStart) {
  // A start command that launches the server in the background and returns:
  // the run ends with the shell's status although the server still holds
  // the pipe, and the server is left running.
  auto start = SteadyClock::now();
  ProcessOutcome r = RunCommandLine("sleep 30 & echo $!; echo started", 30s);
  auto took = SteadyClock::now() - start;
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_LT(took, 20s);
  ASSERT_FALSE(r.output.empty());
  pid_t server = std::stoi(r.output);
  EXPECT_NE(r.output.find("\nstarted\n"), std::string::npos) << r.output;
  EXPECT_TRUE(running(server));
  ::kill(server, SIGKILL);
}

TEST(RunCommandLineTest, OutputIsBounded) {
  ProcessOutcome r = RunCommandLine("head -c 3000000 /dev/zero; echo done 1>&2", 60s);
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.output.size(), size_t{1} << 20);
}

TEST(RunCommandLineTest, NoDescriptorsLeakIntoTheCommandOrOutOfTheCall) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  int before = openFdCount();
  const std::string probe =
      "[ -e /proc/self/fd/" + std::to_string(stray) + " ] && echo leaked || echo clean";
  for (int i = 0; i < 3; ++i) {
    ProcessOutcome r = RunCommandLine(probe, 30s);
    EXPECT_EQ(r.output, "clean\n");
    EXPECT_TRUE(r.status.ok()) << r.status.message();
  }
  RunCommandLine("sleep 30", 100ms);
  EXPECT_EQ(openFdCount(), before);
  EXPECT_EQ(zombieChildren(), 0);
  ::close(stray);
}

TEST(RunCommandLineTest, IgnoredSignalsAreNotInherited) {
  // Services commonly ignore SIGPIPE; a program they start must not inherit
  // that, or it would never notice its reader going away.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  ProcessOutcome r = RunCommandLine("kill -PIPE $$; exit 0", 30s);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(r.status.message(), "signal: broken pipe");
}

}  // namespace
}  // namespace tw
