// The child-process helper the command tests stand on, run with the
// platform's command interpreter (/bin/sh on POSIX, cmd on Windows) and with
// the simulated ARK server as a program that runs until it is asked to stop.

#include "support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "support/eventually.h"
#include "support/listen_socket.h"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFakeark = TW_BINARY_DIR "/tidewatch-fakeark";

#ifdef _WIN32
// cmd, the interpreter that runs start commands on Windows.
std::string interpreter() {
  const char* comspec = std::getenv("ComSpec");
  return comspec != nullptr ? comspec : "C:\\Windows\\System32\\cmd.exe";
}

ProcessResult shell(const std::string& script, ProcessOptions options = {}) {
  return RunProcess(interpreter(), {"/C", script}, options);
}

// `path` as cmd names a program: with backslashes.
std::string commandPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Started with kEchoVariable set, this test program copies its input to its
// output and exits before any test runs: the `cat` that Windows lacks.
constexpr char kEchoVariable[] = "TW_SUBPROCESS_ECHO";

[[maybe_unused]] const bool kEchoChild = [] {
  if (std::getenv(kEchoVariable) == nullptr) return false;
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<char> buf(1 << 16);
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0;) {
    std::fwrite(buf.data(), 1, n, stdout);
  }
  std::fflush(stdout);
  std::_Exit(0);
}();

// Started with kPeekVariable naming a handle, this test program says on its
// output whether that handle is a pipe holding kPeekMarker, and exits before
// any test runs: the pipe is open in it only when it was inherited.
constexpr char kPeekVariable[] = "TW_SUBPROCESS_PEEK";
constexpr std::string_view kPeekMarker = "tidewatch-inherited-pipe";

[[maybe_unused]] const bool kPeekChild = [] {
  const char* named = std::getenv(kPeekVariable);
  if (named == nullptr) return false;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(named, nullptr, 10)));
  char buf[64] = {};
  DWORD got = 0;
  const bool inherited = PeekNamedPipe(h, buf, sizeof buf, &got, nullptr, nullptr) &&
                         std::string_view(buf, got) == kPeekMarker;
  _setmode(_fileno(stdout), _O_BINARY);
  std::fputs(inherited ? "open\n" : "closed\n", stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

void setTestEnv(const char* name, const char* value) { _putenv_s(name, value); }
void unsetTestEnv(const char* name) { _putenv_s(name, ""); }
#else
const std::string kShell = "/bin/sh";

ProcessResult shell(const std::string& script, ProcessOptions options = {}) {
  return RunProcess(kShell, {"-c", script}, options);
}

void setTestEnv(const char* name, const char* value) { ::setenv(name, value, 1); }
void unsetTestEnv(const char* name) { ::unsetenv(name); }
#endif

// Whether something accepts connections on 127.0.0.1:`port`.
bool listening(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
  return !ec;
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
#ifdef _WIN32
      {"exit 0", 0, 0, "", ""},
      {"echo out& echo err>&2& exit 3", 3, 0, "out\r\n", "err\r\n"},
      {"set /p =no line end<nul", 0, 0, "no line end", ""},
#else
      {"exit 0", 0, 0, "", ""},
      {"printf out; printf err >&2; exit 3", 3, 0, "out", "err"},
      {"printf 'a\\0b'", 0, 0, std::string("a\0b", 3), ""},
      {"echo half; kill -TERM $$", -1, SIGTERM, "half\n", ""},
#endif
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
  setTestEnv("TW_SUBPROCESS_INHERITED", "kept");
  struct Case {
    std::string name;
    ProcessOptions options;
    // "INHERITED-SET": sh names a variable not set "none", cmd leaves its
    // %NAME% as it stands.
    std::string sh_out;
    std::string cmd_out;
  };
  ProcessOptions set;
  set.set_env = {{"TW_SUBPROCESS_SET", "new"}, {"TW_SUBPROCESS_INHERITED", "replaced"}};
  ProcessOptions unset;
  unset.unset_env = {"TW_SUBPROCESS_INHERITED"};
  ProcessOptions cleared;
  cleared.clear_env = true;
  cleared.set_env = {{"TW_SUBPROCESS_SET", "only"}};
  const Case cases[] = {
      {"inherited", {}, "kept-none\n", "kept-%TW_SUBPROCESS_SET%\r\n"},
      {"set", set, "replaced-new\n", "replaced-new\r\n"},
      {"unset", unset, "none-none\n", "%TW_SUBPROCESS_INHERITED%-%TW_SUBPROCESS_SET%\r\n"},
      {"cleared", cleared, "none-only\n", "%TW_SUBPROCESS_INHERITED%-only\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    ProcessResult r = shell("echo %TW_SUBPROCESS_INHERITED%-%TW_SUBPROCESS_SET%", c.options);
    EXPECT_EQ(r.out, c.cmd_out);
#else
    ProcessResult r =
        shell("echo \"${TW_SUBPROCESS_INHERITED-none}-${TW_SUBPROCESS_SET-none}\"", c.options);
    EXPECT_EQ(r.out, c.sh_out);
#endif
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  unsetTestEnv("TW_SUBPROCESS_INHERITED");
}

TEST(SubprocessTest, WorkingDirectory) {
  ProcessOptions options;
#ifdef _WIN32
  options.cwd = "C:\\";
  ProcessResult r = shell("cd", options);
  EXPECT_EQ(r.out, "C:\\\r\n");
#else
  options.cwd = "/";
  ProcessResult r = shell("pwd", options);
  EXPECT_EQ(r.out, "/\n");
#endif
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(SubprocessTest, LargeInputAndOutputDoNotBlock) {
  // More than any pipe buffer in both directions at once.
  std::string input;
  for (int i = 0; input.size() < (4u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  ProcessOptions options;
  options.input = input;
#ifdef _WIN32
  options.set_env = {{kEchoVariable, "1"}};
  ProcessResult r = RunProcess(ProgramPath(), {}, options);
#else
  ProcessResult r = RunProcess("/bin/cat", {}, options);
#endif
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
}

#ifdef _WIN32
// Both servers, one started in the background with `start /b`, listen until
// the time-out ends the whole tree.
TEST(SubprocessTest, TimeOutKillsTheGroup) {
  const int background = FreePort();
  const int foreground = FreePort();
  auto server = [](int port) {
    return commandPath(kFakeark) + " -rcon-port " + std::to_string(port) + " -query-port 0 >nul";
  };
  ProcessOptions options;
  options.timeout = 3s;
  auto started = Subprocess::Start(
      interpreter(), {"/C", "start /b " + server(background) + "& " + server(foreground)}, options);
  ASSERT_TRUE(started.ok()) << started.error().message();
  Subprocess& p = **started;
  EXPECT_TRUE(Eventually([&] { return listening(background) && listening(foreground); }, 30s));
  ProcessResult r = p.Wait();
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(listening(background));
  EXPECT_FALSE(listening(foreground));
}

TEST(SubprocessTest, ExitIsSeenWhileAGrandchildHoldsTheOutput) {
  // The server holds the standard error it inherited.
  ProcessResult r =
      shell("start /b " + commandPath(kFakeark) + " -rcon-port 0 -query-port 0 >nul& echo done");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\r\n");
}
#else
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
#endif

#ifdef _WIN32
TEST(SubprocessTest, OnlyTheStandardStreamsAreInherited) {
  // An inheritable pipe with the marker in it, as a handle of the test that
  // a careless launcher would hand on.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, kPeekMarker.data(), static_cast<DWORD>(kPeekMarker.size()),
                        &written, nullptr));
  ProcessOptions options;
  options.set_env = {{kPeekVariable, std::to_string(reinterpret_cast<uintptr_t>(reader))}};
  ProcessResult r = RunProcess(ProgramPath(), {}, options);
  CloseHandle(reader);
  CloseHandle(writer);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "closed\n");
}
#endif

TEST(SubprocessTest, ProgramThatCannotStart) {
  ProcessResult r = RunProcess("/nonexistent/program", {});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos) << r.err;
}

TEST(SubprocessTest, Conversation) {
#ifdef _WIN32
  // cmd reading its commands from the pipe, without echo or prompt.
  auto started = Subprocess::Start(interpreter(), {"/Q", "/D", "/K", "echo ready>&2& prompt $"});
  const std::string first = "echo got a\n", second = "echo got b\n", nl = "\r\n", bye;
#else
  auto started = Subprocess::Start(
      kShell, {"-c", "echo ready >&2; while read l; do echo \"got $l\"; done; echo bye"});
  const std::string first = "a\n", second = "b\n", nl = "\n", bye = "bye\n";
#endif
  ASSERT_TRUE(started.ok()) << started.error().message();
  Subprocess& p = **started;
  ASSERT_TRUE(p.WaitForErr("ready" + nl));
  ASSERT_TRUE(p.Write(first));
  ASSERT_TRUE(p.WaitForOut("got a" + nl));
  ASSERT_TRUE(p.Write(second));
  ASSERT_TRUE(p.WaitForOut("got ", 2));
  EXPECT_TRUE(p.WaitUntil([&](const std::string& out, const std::string&) {
    return out == "got a" + nl + "got b" + nl;
  }));
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "got a" + nl + "got b" + nl + bye);
  EXPECT_EQ(r.err, "ready" + nl);
}

TEST(SubprocessTest, WaitsEndWithTheOutput) {
#ifdef _WIN32
  auto started = Subprocess::Start(interpreter(), {"/C", "echo only"});
  const std::string only = "only\r\n";
#else
  auto started = Subprocess::Start(kShell, {"-c", "echo only"});
  const std::string only = "only\n";
#endif
  ASSERT_TRUE(started.ok());
  Subprocess& p = **started;
  // The text never comes: the wait ends when the output does, not at the
  // time-out.
  EXPECT_FALSE(p.WaitForOut("something else"));
  EXPECT_EQ(p.out(), only);
  EXPECT_EQ(p.Wait().exit_code, 0);
}

TEST(SubprocessTest, WritingToAChildThatStoppedReading) {
#ifdef _WIN32
  // cmd cannot close its own input; the child that stopped reading is one
  // that has exited.
  auto started = Subprocess::Start(interpreter(), {"/C", "echo closed"});
  ASSERT_TRUE(started.ok());
  Subprocess& p = **started;
  ASSERT_FALSE(p.WaitForOut("never"));
  ASSERT_EQ(p.out(), "closed\r\n");
#else
  auto started = Subprocess::Start(kShell, {"-c", "exec 0<&-; echo closed; sleep 60"});
  ASSERT_TRUE(started.ok());
  Subprocess& p = **started;
  ASSERT_TRUE(p.WaitForOut("closed\n"));
#endif
  // Fails instead of raising SIGPIPE in the test process.
  EXPECT_FALSE(p.Write("nobody reads this\n"));
}

// The simulated server stops cleanly on Ctrl-C and on the terminate request
// (the console's events on Windows), and a child that has exited takes no
// further request.
TEST(SubprocessTest, InterruptAndTerminateStopTheChild) {
  using Request = bool (Subprocess::*)();
  struct Case {
    std::string name;
    Request request;
  };
  const Case cases[] = {
      {"interrupt", &Subprocess::Interrupt},
      {"terminate", &Subprocess::Terminate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = Subprocess::Start(kFakeark, {"-rcon-port", "0", "-query-port", "0"});
    ASSERT_TRUE(started.ok()) << started.error().message();
    Subprocess& p = **started;
    ASSERT_TRUE(p.WaitForOut("\nserver 1 ")) << p.err();
    EXPECT_TRUE((p.*c.request)());
    ProcessResult r = p.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(p.Interrupt());
    EXPECT_FALSE(p.Terminate());
  }
}

TEST(CountOfTest, Occurrences) {
  struct Case {
    std::string text;
    std::string needle;
    size_t count;
  };
  const Case cases[] = {
      {"", "> ", 0},  {"> > > ", "> ", 3}, {"aaaa", "aa", 2},
      {"abc", "", 0}, {"abc", "abcd", 0},  {"x> y", "> ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + "|" + c.needle);
    EXPECT_EQ(CountOf(c.text, c.needle), c.count);
  }
}

}  // namespace
}  // namespace tw::testing
