// The Windows service end to end, through the service control manager of
// the machine (wine's services.exe under the test run): the built program
// installs and removes the service, `sc` starts, queries and stops it, and
// serve, running as the service, answers on its port, watches a simulated
// ARK server, writes its log into the data directory and reports its
// states and its exit status.
//
// Every test here works on the one service "tidewatch", so the tests of all
// test processes sharing the machine take turns through a named mutex.

#include <windows.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/service_command.h"
#include "fakeark/fakeark.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/scratch.h"
#include "support/subprocess.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using tw::testing::Eventually;
using tw::testing::ProcessOptions;
using tw::testing::ProcessResult;
using tw::testing::ReadWhole;
using tw::testing::RunProcess;
using tw::testing::TempDir;
using tw::testing::WriteWhole;

// The program itself, as the service manager is given it.
const std::string kTidewatchExe = tw::testing::kTidewatch + ".exe";

// Bounds of the waits for the service manager and for serve under it; wine
// starts programs slowly on a busy machine.
constexpr seconds kStateWait{90};
constexpr seconds kTurnWait{300};

// The states as `sc query` numbers them.
constexpr int kStopped = SERVICE_STOPPED;
constexpr int kRunning = SERVICE_RUNNING;

// One test's turn at the service "tidewatch", held for the test's life.
class ServiceTurn {
 public:
  ServiceTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"tidewatch-service-tests")) {
    const DWORD got = WaitForSingleObject(
        mutex_, static_cast<DWORD>(std::chrono::milliseconds(kTurnWait).count()));
    held_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  }
  ~ServiceTurn() {
    if (held_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  ServiceTurn(const ServiceTurn&) = delete;
  ServiceTurn& operator=(const ServiceTurn&) = delete;

  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

// What `sc query tidewatch` says.
struct Query {
  bool installed = false;
  int state = -1;
  long win32_exit = -1;
  long service_exit = -1;
  std::string text;
};

// The number after "NAME" and its colon in sc's answer; -1 when missing.
long field(const std::string& text, std::string_view name) {
  const size_t at = text.find(name);
  if (at == std::string::npos) return -1;
  const size_t colon = text.find(':', at);
  if (colon == std::string::npos) return -1;
  return std::strtol(text.c_str() + colon + 1, nullptr, 10);
}

Query scQuery() {
  ProcessResult r = RunProcess("sc", {"query", kServiceName});
  Query q;
  q.text = r.out + r.err;
  q.installed = r.exit_code == 0 && r.out.find("SERVICE_NAME: tidewatch") != std::string::npos;
  if (!q.installed) return q;
  q.state = static_cast<int>(field(r.out, "STATE"));
  q.win32_exit = field(r.out, "WIN32_EXIT_CODE");
  q.service_exit = field(r.out, "SERVICE_EXIT_CODE");
  return q;
}

// A TCP port on 127.0.0.1 that nobody listens on now.
int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The service's configuration as Windows keeps it.
struct Registered {
  std::wstring command_line;
  DWORD type = 0;
  DWORD start = 0;
  std::wstring display_name;
  std::wstring account;
  std::wstring description;
};

std::optional<Registered> readRegistration() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return std::nullopt;
  SC_HANDLE svc = OpenServiceW(scm, L"tidewatch", SERVICE_QUERY_CONFIG);
  std::optional<Registered> out;
  DWORD needed = 0;
  if (svc != nullptr) {
    QueryServiceConfigW(svc, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (QueryServiceConfigW(svc, cfg, needed, &needed)) {
      out =
          Registered{.command_line = cfg->lpBinaryPathName,
                     .type = cfg->dwServiceType,
                     .start = cfg->dwStartType,
                     .display_name = cfg->lpDisplayName,
                     .account = cfg->lpServiceStartName != nullptr ? cfg->lpServiceStartName : L"",
                     .description = {}};
      QueryServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
      std::vector<BYTE> dbuf(needed);
      auto* desc = reinterpret_cast<SERVICE_DESCRIPTIONW*>(dbuf.data());
      if (QueryServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, dbuf.data(), needed, &needed) &&
          desc->lpDescription != nullptr) {
        out->description = desc->lpDescription;
      }
    }
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return out;
}

std::wstring widen(std::string_view s) {
  std::wstring out(s.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(),
                                    static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(turn_.held()) << "another test kept the service for " << kTurnWait.count() << " s";
    // A service left behind by a test process that died is taken away first.
    if (scQuery().installed) tidewatch({"service", "uninstall"});
    ASSERT_FALSE(scQuery().installed);
    // A folder with a space, so that the service's command line must quote.
    dir_ = dir_holder_.path() / "service config";
    fs::create_directories(dir_);
    config_ = (dir_ / "tidewatch.json").string();
  }

  void TearDown() override {
    if (scQuery().installed) tidewatch({"service", "uninstall"});
    EXPECT_FALSE(scQuery().installed);
  }

  ProcessResult tidewatch(const std::vector<std::string>& args, const std::string& cwd = "") {
    ProcessOptions options;
    options.unset_env = {"TIDEWATCH_CONFIG"};
    options.cwd = cwd;
    return RunProcess(kTidewatchExe, args, options);
  }

  ProcessResult sc(const std::vector<std::string>& args) { return RunProcess("sc", args); }

  // Writes a configuration serving on `port` and watching `game`, if given.
  void writeConfig(int port, const fakeark::Server* game) {
    std::string servers;
    if (game != nullptr) {
      servers = fmt::format(
          R"({{"id": "island", "name": "The Island", "host": "127.0.0.1", "rcon_port": {}, )"
          R"("password": "secret", "query_port": {}}})",
          game->RconPort(), game->QueryPort());
    }
    WriteWhole(config_,
               fmt::format(R"({{"listen": "127.0.0.1:{}", "servers": [{}]}})", port, servers));
  }

  void install() {
    ProcessResult r = tidewatch({"service", "install", "-config", config_});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Waits until sc reports `state`; the last answer is in `last`.
  bool reaches(int state, Query& last) {
    return Eventually(
        [&] {
          last = scQuery();
          return last.installed && last.state == state;
        },
        kStateWait);
  }

  fs::path log() const { return dir_ / "data" / kServiceLogFile; }

  ServiceTurn turn_;
  TempDir dir_holder_{"tw-service"};
  fs::path dir_;
  std::string config_;
};

TEST_F(ServiceTest, InstallRegistersServeWithTheAbsoluteConfigurationPath) {
  writeConfig(freePort(), nullptr);
  // A relative path, as typed in the configuration's folder.
  ProcessResult r = tidewatch({"service", "install", "-config", "tidewatch.json"}, dir_.string());
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("service tidewatch installed for {}; it starts at boot, or now "
                               "with: sc start tidewatch\n",
                               config_));
  EXPECT_EQ(r.err, "");

  std::optional<Registered> reg = readRegistration();
  ASSERT_TRUE(reg.has_value());
  // The program's full path, quoted, then serve's own command.
  const std::wstring tail = widen(fmt::format(R"(" service run -config "{}")", config_));
  ASSERT_GE(reg->command_line.size(), tail.size());
  EXPECT_EQ(reg->command_line.front(), L'"');
  EXPECT_EQ(reg->command_line.substr(reg->command_line.size() - tail.size()), tail);
  const std::wstring exe = reg->command_line.substr(1, reg->command_line.size() - tail.size() - 1);
  EXPECT_TRUE(fs::equivalent(fs::path(exe), fs::path(kTidewatchExe)));
  EXPECT_EQ(reg->type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(reg->start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(reg->display_name, L"Tidewatch");
  EXPECT_EQ(reg->account, L"LocalSystem");
  EXPECT_EQ(reg->description, widen(kServiceDescription));

  const Query q = scQuery();
  ASSERT_TRUE(q.installed) << q.text;
  EXPECT_EQ(q.state, kStopped) << q.text;
}

TEST_F(ServiceTest, InstallAndUninstallRefuseWhatIsAlreadySo) {
  writeConfig(freePort(), nullptr);
  install();
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    bool installed_after;
  };
  const Step steps[] = {
      {{"service", "install", "-config", config_},
       1,
       "",
       "tidewatch: service tidewatch is already installed\n",
       true},
      {{"service", "uninstall"}, 0, "service tidewatch removed\n", "", false},
      {{"service", "uninstall"}, 1, "", "tidewatch: service tidewatch is not installed\n", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args.back());
    ProcessResult r = tidewatch(s.args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, s.status);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(scQuery().installed, s.installed_after);
  }
}

TEST_F(ServiceTest, StartsServesWatchesAndStopsCleanly) {
  auto game = fakeark::Server::Start({});
  ASSERT_TRUE(game.ok()) << game.error().message();
  const int port = freePort();
  const std::string address = fmt::format("127.0.0.1:{}", port);
  writeConfig(port, game->get());
  install();

  ProcessResult started = sc({"start", kServiceName});
  ASSERT_FALSE(started.timed_out);
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  Query q;
  ASSERT_TRUE(reaches(kRunning, q)) << q.text;

  // The dashboard answers: its health and the sign-in page.
  ASSERT_TRUE(
      Eventually([&] { return testing::Get(address, "/healthz").status == 200; }, kStateWait));
  testing::WebReply page = testing::Get(address, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // The watch loop polls the game server.
  ASSERT_TRUE((*game)->WaitForCommands(1, kStateWait));
  EXPECT_EQ((*game)->Commands().front(), "ListPlayers");
  // A first run away from a terminal puts the password in a file of its own.
  EXPECT_TRUE(fs::exists(dir_ / "data" / "first-admin-password"));

  ProcessResult stopped = sc({"stop", kServiceName});
  ASSERT_FALSE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  ASSERT_TRUE(reaches(kStopped, q)) << q.text;
  EXPECT_EQ(q.win32_exit, 0) << q.text;
  EXPECT_EQ(q.service_exit, 0) << q.text;
  EXPECT_EQ(testing::Get(address, "/healthz").status, 0);

  // The log: the start line, then the clean stop, and nothing after it.
  const std::string text = ReadWhole(log());
  EXPECT_NE(text.find(fmt::format("tidewatch v0.1.1 watching 1 server(s); dashboard on http://{}",
                                  address)),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(" info stopped\n")) << text;
}

TEST_F(ServiceTest, UninstallStopsARunningService) {
  const int port = freePort();
  writeConfig(port, nullptr);
  install();
  ASSERT_EQ(sc({"start", kServiceName}).exit_code, 0);
  Query q;
  ASSERT_TRUE(reaches(kRunning, q)) << q.text;
  const std::string address = fmt::format("127.0.0.1:{}", port);
  ASSERT_TRUE(
      Eventually([&] { return testing::Get(address, "/healthz").status == 200; }, kStateWait));

  ProcessResult r = tidewatch({"service", "uninstall"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "service tidewatch removed\n");
  EXPECT_FALSE(scQuery().installed);
  EXPECT_EQ(testing::Get(address, "/healthz").status, 0);
  EXPECT_TRUE(ReadWhole(log()).ends_with(" info stopped\n")) << ReadWhole(log());
}

// A stop that comes while serve is still starting, before it watches for
// one, still stops it cleanly.
TEST_F(ServiceTest, AStopRightAfterTheStartIsNotLost) {
  const int port = freePort();
  writeConfig(port, nullptr);
  install();
  ASSERT_EQ(sc({"start", kServiceName}).exit_code, 0);
  ProcessResult stopped = sc({"stop", kServiceName});
  ASSERT_FALSE(stopped.timed_out);
  Query q;
  ASSERT_TRUE(reaches(kStopped, q)) << q.text << stopped.out << stopped.err;
  EXPECT_EQ(q.win32_exit, 0) << q.text;
  EXPECT_EQ(q.service_exit, 0) << q.text;
  EXPECT_TRUE(ReadWhole(log()).ends_with(" info stopped\n")) << ReadWhole(log());
}

// A serve that fails ends the service with its exit status, and says why in
// the log, whatever the failure.
TEST_F(ServiceTest, AFailingServeReportsItsExitStatus) {
  struct Case {
    std::string name;
    bool broken_file;  // the configuration cannot be read
    bool port_taken;   // another program listens on the dashboard's port
  };
  const Case cases[] = {
      {"broken configuration", true, false},
      {"port taken", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io);
    int port = freePort();
    if (c.port_taken) {
      taken = boost::asio::ip::tcp::acceptor(
          io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
      port = taken.local_endpoint().port();
    }
    writeConfig(port, nullptr);
    if (c.broken_file) WriteWhole(config_, "{\"listen\": ");
    fs::remove_all(dir_ / "data");
    install();

    ASSERT_EQ(sc({"start", kServiceName}).exit_code, 0);
    Query q;
    ASSERT_TRUE(reaches(kStopped, q)) << q.text;
    EXPECT_EQ(q.win32_exit, static_cast<long>(ERROR_SERVICE_SPECIFIC_ERROR)) << q.text;
    EXPECT_EQ(q.service_exit, 1) << q.text;
    // serve's own error line, as a console would have shown it.
    const std::string reason = c.broken_file
                                   ? fmt::format("tidewatch: {}: ", config_)
                                   : fmt::format("tidewatch: listen tcp 127.0.0.1:{}: ", port);
    const std::string text = ReadWhole(log());
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(text.find(" info stopped"), std::string::npos) << text;

    ASSERT_EQ(tidewatch({"service", "uninstall"}).exit_code, 0);
  }
}

}  // namespace
}  // namespace tw::cli
