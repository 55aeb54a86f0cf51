/*
 * Runs real shell commands through RunShell and checks the two things it gives back: the trimmed,
 * length-limited output and a status whose message tells how the command ended. The later tests
 * cut a command short, once by the time limit and once by a stop token, and tell the two apart by
 * the status. They depend on a POSIX shell and on tools such as head, tr and sleep.
 */
#include "manager/start_command.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/proc_stat.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using testing::LivingGroupMembers;

TEST(RunShellTest, OutputAndStatus) {
  struct Case {
    std::string command;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"echo started", "started", ""},
      {"printf '  \\n\\t padded \\n\\n'", "padded", ""},
      {"echo out; echo err >&2", "out\nerr", ""},
      {"true", "", ""},
      {"echo failing; exit 3", "failing", "exit status 3"},
      {"exit 1", "", "exit status 1"},
      // Shell syntax is the administrator's to use.
      {"for i in 1 2 3; do printf $i; done | tr 123 abc", "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessOutcome r = RunShell(c.command);
    EXPECT_EQ(r.output, c.output);
    // Compared for successful commands too, where the message must be empty.
    EXPECT_EQ(r.status.message(), c.error);
  }
}

TEST(RunShellTest, OutputIsCutTo500Bytes) {
  struct Case {
    std::string command;
    std::string output;
  };
  // Lengths above, at and just below the limit: 2000 bytes are cut to 500, while 500 and 499 come
  // back whole.
  const Case cases[] = {
      {"head -c 2000 /dev/zero | tr '\\0' x", std::string(500, 'x')},
      {"head -c 500 /dev/zero | tr '\\0' y", std::string(500, 'y')},
      {"head -c 499 /dev/zero | tr '\\0' z", std::string(499, 'z')},
      // Trimming comes first, so leading blanks do not use up the 500 bytes.
      {"printf '%600s' ''; head -c 700 /dev/zero | tr '\\0' w", std::string(500, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessOutcome r = RunShell(c.command);
    EXPECT_TRUE(r.status.ok()) << r.status.message();
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(RunShellTest, TheLimitKillsTheCommandAndItsChildren) {
  const auto start = std::chrono::steady_clock::now();
  // The shell prints its pid, which is also its group's id, and leaves a
  // second sleeper behind in that group.
  ProcessOutcome r = RunShell("echo $$; sleep 30 & sleep 30; echo never", {}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status.message(), "signal: killed");
  EXPECT_FALSE(r.status.ok());
  // Below the 30 seconds of either sleeper, so a call that waited for one of them to finish would
  // fail here.
  EXPECT_LT(took, 20s);
  // Must stop the test when empty, since std::stoi below throws on text without a number. It reads
  // the leading digits and ignores what follows.
  ASSERT_FALSE(r.output.empty());
  EXPECT_EQ(r.output.find("never"), std::string::npos);
  const pid_t pgid = std::stoi(r.output);
  // Polls because killed processes may take a moment to disappear after the call has returned.
  EXPECT_TRUE(testing::Eventually([&] { return LivingGroupMembers(pgid) == 0; }, 20s));
  EXPECT_EQ(LivingGroupMembers(pgid), 0);
}

TEST(RunShellTest, AStopKillsTheCommand) {
  std::stop_source stop;
  // Declared after `stop`, so it is destroyed, and thereby joined, before the stop source that its
  // thread uses.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  ProcessOutcome r = RunShell("sleep 30", stop.get_token());
  EXPECT_FALSE(r.status.ok());
  EXPECT_TRUE(r.status.IsCancelled());
}

TEST(RunShellTest, AMissingProgramIsAnError) {
  ProcessOutcome r = RunShell("no-such-program-tidewatch-start");
  // 127 is the shell's own status for a command it cannot find; its complaint on standard error is
  // part of the output.
  EXPECT_EQ(r.status.message(), "exit status 127");
  EXPECT_NE(r.output.find("no-such-program-tidewatch-start"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tw::manager
