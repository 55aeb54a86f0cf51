// The child-process helper the command tests stand on, run with /bin/sh.

#include "support/subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

const std::string kShell = "/bin/sh";

ProcessResult shell(const std::string& script, ProcessOptions options = {}) {
  return RunProcess(kShell, {"-c", script}, options);
}

TEST(SubprocessTest, StatusAndStreams) {
  struct Case {
    std::string script;
    int exit_code;
    int term_signal;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit 0", 0, 0, "", ""},
      {"printf out; printf err >&2; exit 3", 3, 0, "out", "err"},
      {"printf 'a\\0b'", 0, 0, std::string("a\0b", 3), ""},
      {"echo half; kill -TERM $$", -1, SIGTERM, "half\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = shell(c.script);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.term_signal, c.term_signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(SubprocessTest, Environment) {
  ::setenv("TW_SUBPROCESS_INHERITED", "kept", 1);
  struct Case {
    std::string name;
    ProcessOptions options;
    std::string out;
  };
  ProcessOptions set;
  set.set_env = {{"TW_SUBPROCESS_SET", "new"}, {"TW_SUBPROCESS_INHERITED", "replaced"}};
  ProcessOptions unset;
  unset.unset_env = {"TW_SUBPROCESS_INHERITED"};
  ProcessOptions cleared;
  cleared.clear_env = true;
  cleared.set_env = {{"TW_SUBPROCESS_SET", "only"}};
  const Case cases[] = {
      {"inherited", {}, "kept-none\n"},
      {"set", set, "replaced-new\n"},
      {"unset", unset, "none-none\n"},
      {"cleared", cleared, "none-only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r =
        shell("echo \"${TW_SUBPROCESS_INHERITED-none}-${TW_SUBPROCESS_SET-none}\"", c.options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  ::unsetenv("TW_SUBPROCESS_INHERITED");
}

TEST(SubprocessTest, WorkingDirectory) {
  ProcessOptions options;
  options.cwd = "/";
  ProcessResult r = shell("pwd", options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "/\n");
}

TEST(SubprocessTest, LargeInputAndOutputDoNotBlock) {
  // More than any pipe buffer in both directions at once.
  std::string input;
  for (int i = 0; input.size() < (4u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  ProcessOptions options;
  options.input = input;
  ProcessResult r = RunProcess("/bin/cat", {}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
}

TEST(SubprocessTest, TimeOutKillsTheGroup) {
  ProcessOptions options;
  options.timeout = 300ms;
  ProcessResult r = shell("sleep 60 & sleep 60; echo never", options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.out, "");
}

TEST(SubprocessTest, ExitIsSeenWhileAGrandchildHoldsTheOutput) {
  ProcessResult r = shell("sleep 60 & echo done");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
}

TEST(SubprocessTest, OnlyTheStandardStreamsAreInherited) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  std::string n = std::to_string(fd);
  ProcessResult r = shell("if [ -e /dev/fd/" + n + " ]; then echo open; else echo closed; fi");
  ::close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "closed\n");
}

TEST(SubprocessTest, ProgramThatCannotStart) {
  ProcessResult r = RunProcess("/nonexistent/program", {});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos) << r.err;
}

TEST(SubprocessTest, Conversation) {
  auto started = Subprocess::Start(
      kShell, {"-c", "echo ready >&2; while read l; do echo \"got $l\"; done; echo bye"});
  ASSERT_TRUE(started.ok()) << started.error().message();
  Subprocess& p = **started;
  ASSERT_TRUE(p.WaitForErr("ready\n"));
  ASSERT_TRUE(p.Write("a\n"));
  ASSERT_TRUE(p.WaitForOut("got a\n"));
  ASSERT_TRUE(p.Write("b\n"));
  ASSERT_TRUE(p.WaitForOut("got ", 2));
  EXPECT_TRUE(p.WaitUntil([](const std::string& out, const std::string&) {
    return out == "got a\ngot b\n";
  }));
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "got a\ngot b\nbye\n");
  EXPECT_EQ(r.err, "ready\n");
}

TEST(SubprocessTest, WaitsEndWithTheOutput) {
  auto started = Subprocess::Start(kShell, {"-c", "echo only"});
  ASSERT_TRUE(started.ok());
  Subprocess& p = **started;
  // The text never comes: the wait ends when the output does, not at the
  // time-out.
  EXPECT_FALSE(p.WaitForOut("something else"));
  EXPECT_EQ(p.out(), "only\n");
  EXPECT_EQ(p.Wait().exit_code, 0);
}

TEST(SubprocessTest, WritingToAChildThatStoppedReading) {
  auto started = Subprocess::Start(kShell, {"-c", "exec 0<&-; echo closed; sleep 60"});
  ASSERT_TRUE(started.ok());
  Subprocess& p = **started;
  ASSERT_TRUE(p.WaitForOut("closed\n"));
  // Fails instead of raising SIGPIPE in the test process.
  EXPECT_FALSE(p.Write("nobody reads this\n"));
}

TEST(CountOfTest, Occurrences) {
  struct Case {
    std::string text;
    std::string needle;
    size_t count;
  };
  const Case cases[] = {
      {"", "> ", 0},     {"> > > ", "> ", 3}, {"aaaa", "aa", 2},
      {"abc", "", 0},    {"abc", "abcd", 0},  {"x> y", "> ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + "|" + c.needle);
    EXPECT_EQ(CountOf(c.text, c.needle), c.count);
  }
}

}  // namespace
}  // namespace tw::testing
