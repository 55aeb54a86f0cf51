// RunCommandLine on Windows: cmd /C syntax, exit codes, merged output, and a
// time-out or stop that ends the whole tree of processes started.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/net.h"
#include "base/process.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// A program that runs until it is killed, listening on `port`: the
// simulated ARK server beside the test programs.
std::string foreverCommand(int port) {
  std::string exe = std::string(TW_BINARY_DIR) + "/tidewatch-fakeark.exe";
  for (char& c : exe) {
    if (c == '/') c = '\\';
  }
  return "\"" + exe + "\" -rcon-port " + std::to_string(port) + " -query-port 0";
}

// A TCP port free on 127.0.0.1 right now.
int freePort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  auto conn = net::TcpConn::Dial("127.0.0.1:" + std::to_string(port), 2s);
  return conn.ok();
}

TEST(RunCommandLineWindowsTest, RunsThroughCmd) {
  struct Case {
    const char* command;
    const char* output;
    const char* status;  // empty: ok
  };
  const Case cases[] = {
      {"echo hello", "hello\r\n", ""},
      {"exit /b 3", "", "exit status 3"},
      {"echo one& echo two", "one\r\ntwo\r\n", ""},
      {"(echo out& echo err>&2)", "out\r\nerr\r\n", ""},
      {"if 1==1 (echo yes) else (echo no)", "yes\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessOutcome out = RunCommandLine(c.command, 30s);
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(out.status.message(), c.status);
  }
}

TEST(RunCommandLineWindowsTest, TimeoutKillsTheTree) {
  const int port = freePort();
  ProcessOutcome out = RunCommandLine(foreverCommand(port), 3s);
  EXPECT_EQ(out.status.code(), Status::Code::kTimeout);
  EXPECT_EQ(out.status.message(), "signal: killed");
  // The program cmd started went with it.
  EXPECT_FALSE(listening(port));
}

TEST(RunCommandLineWindowsTest, StopKillsTheTree) {
  const int port = freePort();
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(3s);
    stop.request_stop();
  });
  ProcessOutcome out = RunCommandLine(foreverCommand(port), 0s, stop.get_token());
  EXPECT_EQ(out.status.code(), Status::Code::kCancelled);
  EXPECT_FALSE(listening(port));
}

TEST(RunCommandLineWindowsTest, StopBeforeStartRunsNothing) {
  std::stop_source stop;
  stop.request_stop();
  ProcessOutcome out = RunCommandLine("echo never", 30s, stop.get_token());
  EXPECT_EQ(out.status.message(), "context canceled");
  EXPECT_EQ(out.output, "");
}

TEST(RunCommandLineWindowsTest, BackgroundProgramsOutliveTheCall) {
  const int port = freePort();
  ProcessOutcome out = RunCommandLine("start \"\" /b " + foreverCommand(port), 30s);
  EXPECT_TRUE(out.status.ok()) << out.status.message();
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = listening(port);
    if (!up) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(up);
  // Clean up what the command left running.
  RunCommandLine("taskkill /F /IM tidewatch-fakeark.exe >NUL 2>&1", 30s);
}

}  // namespace
}  // namespace tw
