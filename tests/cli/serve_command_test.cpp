// The `serve` command of the built program, run as a child process against
// configuration files in a fresh directory per test, with simulated game
// servers in the test process and real HTTP requests to the dashboard.

#include "cli/serve_command.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#ifndef _WIN32
#include "cli/terminal_run.h"
#endif
#include "config/credentials.h"
#include "config/holder.h"
#include "fakeark/fakeark.h"
#include "support/eventually.h"
#include "support/listen_socket.h"
#include "support/programs.h"
#include "support/scratch.h"
#include "support/subprocess.h"
#include "support/web_fixture.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw::testing::CountOf;
using tw::testing::Eventually;
using tw::testing::FreePort;
using tw::testing::ListenSocket;
using tw::testing::ProcessOptions;
using tw::testing::ProcessResult;
using tw::testing::ReadWhole;
using tw::testing::Subprocess;
using tw::testing::TempDir;
using tw::testing::WebCall;
using tw::testing::WebReply;
using tw::testing::WriteWhole;

using tw::testing::kTidewatch;

// How a test asks serve to stop: Subprocess::Interrupt or Terminate.
using StopRequest = bool (Subprocess::*)();

class ServeTest : public ::testing::Test {
 protected:
  void TearDown() override { child_.reset(); }

  // Starts `serve -config PATH ARGS...` in the test's directory.
  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"serve", "-config", path_});
    ProcessOptions options;
    options.cwd = dir_.string();
    options.unset_env = {"TIDEWATCH_CONFIG", "TIDEWATCH_PASSWORD"};
    auto child = Subprocess::Start(kTidewatch, args, options);
    ASSERT_TRUE(child.ok()) << child.error().message();
    child_ = std::move(*child);
  }

  // Waits for the start line naming `address`.
  void waitStarted(const std::string& address) {
    ASSERT_TRUE(child_->WaitForErr("; dashboard on http://" + address + "\n")) << child_->err();
  }

  // Asks serve to stop and waits for the exit. On Windows serve gets the
  // console's events; it runs in a process group of its own there, which
  // begins with Ctrl-C turned off, so Interrupt also shows that serve turns
  // it on again.
  ProcessResult stop(StopRequest request = &Subprocess::Interrupt) {
    EXPECT_TRUE(((*child_).*request)());
    ProcessResult r = child_->Wait();
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  // Writes a configuration with one admin (password "admin-password"), an
  // admin token and whatever `change` adds. Returns the token.
  std::string seed(const std::function<void(config::Config&)>& change = {}) {
    auto holder = config::Holder::Load(path_);
    EXPECT_TRUE(holder.ok());
    auto token = config::NewToken();
    EXPECT_TRUE(token.ok());
    Status st = (*holder)->Update([&](config::Config& c) {
      c.data_dir = (dir_ / "data").string();
      c.users = {config::User{
          .name = "root", .role = "admin", .hash = tw::testing::QuickHash("admin-password")}};
      c.tokens = {config::Token{.name = "t", .role = "admin", .hash = token->digest}};
      if (change) change(c);
      return Status();
    });
    EXPECT_TRUE(st.ok()) << st.message();
    return token->token;
  }

  TempDir tmp_{"tw-serve"};
  const fs::path dir_ = tmp_.path();
  const std::string path_ = (dir_ / "tw.json").string();
  std::unique_ptr<Subprocess> child_;
};

TEST(OnLoopbackTest, OnlyLoopbackAddressesNeedNoNote) {
  struct Case {
    std::string listen;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8480", true},    {"localhost:8480", true},
      {"[::1]:8480", true},        {"127.1.2.3:80", true},
      {"192.168.1.5:8480", false}, {":8480", false},
      {"0.0.0.0:9000", false},     {"[::]:8480", false},
      {"example.com:80", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    EXPECT_EQ(OnLoopback(c.listen), c.loopback);
  }
}

TEST_F(ServeTest, FirstRunCreatesTheAdminOnceAndAnyStartAfterDoesNot) {
  // Standard error is a pipe here, not a terminal: the password goes to a
  // file in the data directory and the log only names that file.
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  start({"-listen", address});
  waitStarted(address);

  // The file now exists with exactly one user, the admin.
  auto holder = config::Holder::Load(path_);
  ASSERT_TRUE(holder.ok());
  config::Config cfg = (*holder)->Get();
  ASSERT_EQ(cfg.users.size(), 1u);
  EXPECT_EQ(cfg.users[0].name, "admin");
  EXPECT_EQ(cfg.users[0].role.name, "admin");
  EXPECT_EQ(cfg.listen, config::kDefaultListen);  // The override is not saved.

  const fs::path password_file = dir_ / "data" / "first-admin-password";
  const std::string err = child_->err();
  const std::string line = "first run: created user \"admin\"; its password is in " +
                           (fs::path("data") / "first-admin-password").string() +
                           " (change it in Settings \u2192 Users)\n";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // The line carries the log's date and time and its level in front:
  // "2025/03/01 18:04:05 info ".
  const size_t line_start =
      at == 0 || err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
  EXPECT_EQ(at - line_start, 25u) << err;
  EXPECT_EQ(err.substr(line_start + 19, 6), " info ") << err;
  std::string password = ReadWhole(password_file);
  ASSERT_TRUE(password.ends_with("\n")) << password;
  password.pop_back();
  EXPECT_EQ(password.size(), 16u) << password;
  EXPECT_TRUE(config::CheckPassword(cfg.users[0].hash, password));

  // The generated password signs in.
  WebReply login = tw::testing::Fetch(
      address, WebCall{.method = "POST",
                       .path = "/api/login",
                       .body = R"({"username":"admin","password":")" + password + "\"}",
                       .headers = {"X-Tidewatch: 1"}});
  EXPECT_EQ(login.status, 200) << login.body;

  ProcessResult r = stop();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, "first run:"), 1u);
  // The password is in its file and nowhere else.
  EXPECT_EQ(CountOf(r.err, password), 0u);
  EXPECT_EQ(CountOf(r.out, password), 0u);
  EXPECT_EQ(ReadWhole(path_).find(password), std::string::npos);
  EXPECT_EQ(CountOf(r.err,
                    "tidewatch v0.1.1 watching 0 server(s); dashboard on http://" + address + "\n"),
            1u);
  EXPECT_EQ(CountOf(r.err, "note:"), 0u) << r.err;
  // The orderly stop ends the log.
  EXPECT_TRUE(r.err.ends_with(" info stopped\n")) << r.err;

  // The second start finds the user and creates nobody.
  const std::string file = ReadWhole(path_);
  start({"-listen", address});
  waitStarted(address);
  r = stop(&Subprocess::Terminate);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, "first run"), 0u) << r.err;
  EXPECT_EQ(ReadWhole(path_), file);
  EXPECT_EQ(ReadWhole(password_file), password + "\n");
}

TEST_F(ServeTest, TheFirstAdminPasswordFileIsPrivate) {
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  start({"-listen", address});
  waitStarted(address);
  EXPECT_EQ(tw::testing::FileMode(dir_ / "data" / "first-admin-password"), 0600);
  EXPECT_EQ(stop().exit_code, 0);
}

// POSIX only: the case runs serve on a pseudo-terminal, which has no
// counterpart that a test under wine can hand to a child.
#ifndef _WIN32
TEST_F(ServeTest, OnATerminalTheFirstRunShowsThePasswordAndWritesNoFile) {
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  std::string output;
  const int status =
      tw::testing::RunOnTerminal(kTidewatch, {"serve", "-config", path_, "-listen", address}, "",
                                 output, "; dashboard on http://" + address, dir_.string());
  EXPECT_EQ(status, 0) << output;
  const std::string prefix = "first run: created user \"admin\" with password ";
  const size_t at = output.find(prefix);
  ASSERT_NE(at, std::string::npos) << output;
  const size_t end =
      output.find("  (change it in Settings \u2192 Users; written to " + path_ + ")");
  ASSERT_NE(end, std::string::npos) << output;
  const std::string password = output.substr(at + prefix.size(), end - at - prefix.size());
  auto holder = config::Holder::Load(path_);
  ASSERT_TRUE(holder.ok());
  ASSERT_EQ((*holder)->Get().users.size(), 1u);
  EXPECT_TRUE(config::CheckPassword((*holder)->Get().users[0].hash, password));
  ASSERT_TRUE(fs::exists(dir_ / "data" / "serve.lock")) << "the data directory is this one";
  EXPECT_FALSE(fs::exists(dir_ / "data" / "first-admin-password"));
}
#endif

TEST_F(ServeTest, TheFirstAdminPasswordFileGoesWhenThePasswordIsChanged) {
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  start({"-listen", address});
  waitStarted(address);
  const fs::path password_file = dir_ / "data" / "first-admin-password";
  std::string password = ReadWhole(password_file);
  ASSERT_FALSE(password.empty());
  password.pop_back();

  WebReply login = tw::testing::Fetch(
      address, WebCall{.method = "POST",
                       .path = "/api/login",
                       .body = R"({"username":"admin","password":")" + password + "\"}",
                       .headers = {"X-Tidewatch: 1"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookie = tw::testing::CookieHeader(tw::testing::SessionIdOf(login));

  // Another user's change leaves the file; the admin's new password ends it.
  for (const std::string& name : {std::string("alice"), std::string("admin")}) {
    SCOPED_TRACE(name);
    WebReply saved = tw::testing::Fetch(
        address,
        WebCall{.method = "POST",
                .path = "/api/users",
                .body = R"({"name":")" + name + R"(","role":"admin","password":"a-new-password"})",
                .headers = {"X-Tidewatch: 1", cookie}});
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(fs::exists(password_file), name != "admin");
  }
  EXPECT_EQ(stop().exit_code, 0);
}

TEST_F(ServeTest, AFailedSignInIsLoggedInTheFormTheBanFilterReads) {
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  start({"-listen", address});
  waitStarted(address);
  WebReply login = tw::testing::Fetch(
      address, WebCall{.method = "POST",
                       .path = "/api/login",
                       .body = R"({"username":"adm\"in","password":"not the password"})",
                       .headers = {"X-Tidewatch: 1"}});
  EXPECT_EQ(login.status, 401) << login.body;
  ProcessResult r = stop();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // packaging/fail2ban/filter.d/tidewatch.conf matches this line.
  EXPECT_EQ(CountOf(r.err, " warn sign-in failed for user \"adm\\\"in\" from 127.0.0.1\n"), 1u)
      << r.err;
}

TEST_F(ServeTest, ListenOverrideOnEveryAddressGetsTheNoteAndIsNotSaved) {
  seed([](config::Config& c) { c.listen = "127.0.0.1:1"; });
  const std::string file = ReadWhole(path_);
  const int port = FreePort("0.0.0.0");
  const std::string address = fmt::format("0.0.0.0:{}", port);
  start({"-listen", address});
  waitStarted(address);
  ASSERT_TRUE(child_->WaitForErr(
      "note: the dashboard is not on a loopback address; put it behind HTTPS (a reverse proxy) "
      "and set cookie_secure\n"))
      << child_->err();

  WebReply health =
      tw::testing::Fetch(fmt::format("127.0.0.1:{}", port), WebCall{.path = "/healthz"});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");

  ProcessResult r = stop();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, " warn note:"), 1u) << r.err;
  EXPECT_EQ(CountOf(r.err, "first run"), 0u);
  EXPECT_EQ(ReadWhole(path_), file);
}

TEST_F(ServeTest, TheConfiguredAddressAndServerCountShowInTheStartLine) {
  auto game = fakeark::Server::Start(fakeark::Options{});
  ASSERT_TRUE(game.ok());
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  seed([&](config::Config& c) {
    c.listen = address;
    for (const char* id : {"a", "b"}) {
      c.servers.push_back(config::Server{
          .id = id, .host = "127.0.0.1", .rcon_port = (*game)->RconPort(), .password = "secret"});
    }
  });
  start();
  waitStarted(address);
  ProcessResult r = stop();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CountOf(r.err, "tidewatch v0.1.1 watching 2 server(s); dashboard on http://" + address),
            1u)
      << r.err;
}

// Under the journal every line is its priority and the message, without a
// stamp of Tidewatch's own. The shell names its standard error, the pipe the
// child inherits, in JOURNAL_STREAM as systemd would. POSIX only: the journal
// is systemd's.
#ifndef _WIN32
TEST_F(ServeTest, OnTheJournalsStreamLinesCarryPrioritiesAndNoStamp) {
  seed();
  const std::string address = fmt::format("0.0.0.0:{}", FreePort("0.0.0.0"));
  ProcessOptions options;
  options.cwd = dir_.string();
  options.unset_env = {"TIDEWATCH_CONFIG", "TIDEWATCH_PASSWORD"};
  auto child = Subprocess::Start(
      "/bin/sh",
      {"-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\"", kTidewatch,
       "serve", "-config", path_, "-listen", address},
      options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  child_ = std::move(*child);
  waitStarted(address);
  ASSERT_TRUE(child_->WaitForErr(std::string(kNotLoopbackNote) + "\n")) << child_->err();
  ProcessResult r = stop(&Subprocess::Terminate);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "<6>tidewatch v0.1.1 watching 0 server(s); dashboard on http://" + address +
                       "\n<4>" + kNotLoopbackNote + "\n<6>stopped\n");
}
#endif

TEST_F(ServeTest, AnAddressInUseEndsWithStatusOneAfterTheStartLine) {
  ListenSocket busy("127.0.0.1");
  const std::string address = fmt::format("127.0.0.1:{}", busy.port());
  auto game = fakeark::Server::Start(fakeark::Options{});
  ASSERT_TRUE(game.ok());
  seed([&](config::Config& c) {
    c.servers.push_back(config::Server{
        .id = "a", .host = "127.0.0.1", .rcon_port = (*game)->RconPort(), .password = "secret"});
  });
  start({"-listen", address});
  ProcessResult r = child_->Wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string start_line =
      "tidewatch v0.1.1 watching 1 server(s); dashboard on http://" + address + "\n";
  const std::string error = "tidewatch: listen tcp " + address + ": bind: address already in use\n";
  const size_t line_at = r.err.find(start_line);
  ASSERT_NE(line_at, std::string::npos) << r.err;
  ASSERT_TRUE(r.err.ends_with(error)) << r.err;
  EXPECT_LT(line_at, r.err.size() - error.size());
}

TEST_F(ServeTest, ASignalDuringARequestLetsItFinishAndFurtherSignalsAreIgnored) {
  auto game = fakeark::Server::Start(fakeark::Options{});
  ASSERT_TRUE(game.ok());
  // The save takes a while to answer, so that the signals come while it runs.
  (*game)->ScriptCommand(
      "SaveWorld", fakeark::Reply().Pause(1500ms).Echo(fakeark::kTypeResponse, "World Saved"));
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  const std::string token = seed([&](config::Config& c) {
    c.servers.push_back(config::Server{
        .id = "a", .host = "127.0.0.1", .rcon_port = (*game)->RconPort(), .password = "secret"});
  });
  start({"-listen", address});
  waitStarted(address);

  auto reply = std::async(std::launch::async, [&] {
    return tw::testing::Fetch(address, WebCall{.method = "POST",
                                               .path = "/api/servers/a/action",
                                               .body = R"({"action":"save"})",
                                               .headers = {"Authorization: Bearer " + token}});
  });
  auto saw_save = [&] {
    for (const std::string& c : (*game)->Commands()) {
      if (c == "SaveWorld") return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually(saw_save, tw::testing::kWebWait));
  EXPECT_TRUE(child_->Interrupt());
  EXPECT_TRUE(child_->Interrupt());
  EXPECT_TRUE(child_->Terminate());

  WebReply r = reply.get();
  EXPECT_EQ(r.status, 200) << r.body << r.error;
  EXPECT_EQ(r.body, R"([{"server":"a","ok":true,"output":"World Saved"}])"
                    "\n");
  ProcessResult done = child_->Wait();
  EXPECT_FALSE(done.timed_out);
  EXPECT_EQ(done.term_signal, 0);
  EXPECT_EQ(done.exit_code, 0) << done.err;
}

TEST_F(ServeTest, ABrokenConfigurationEndsBeforeAnythingRuns) {
  WriteWhole(path_, R"({"servers": [{"id": "Bad", "host": "x"}]})");
  start({"-listen", fmt::format("127.0.0.1:{}", FreePort())});
  ProcessResult r = child_->Wait();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tidewatch: " + path_ +
                       ": server id \"Bad\": use lowercase letters, digits, - and _\n");
}

TEST_F(ServeTest, ASecondServeOnTheSameDataDirectoryEndsAtOnce) {
  seed();
  const std::string address = fmt::format("127.0.0.1:{}", FreePort());
  start({"-listen", address});
  waitStarted(address);
  const tw::testing::ProcessId first = child_->pid();
  const std::string events_before = ReadWhole(dir_ / "data" / "events.jsonl");

  // Another configuration file that names the same data directory.
  const std::string other = (dir_ / "other.json").string();
  fs::copy_file(path_, other);
  ProcessOptions options;
  options.cwd = dir_.string();
  options.unset_env = {"TIDEWATCH_CONFIG", "TIDEWATCH_PASSWORD"};
  ProcessResult second = tw::testing::RunProcess(
      kTidewatch, {"serve", "-config", other, "-listen", fmt::format("127.0.0.1:{}", FreePort())},
      options);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, fmt::format("tidewatch: data directory {} is in use by another "
                                    "tidewatch serve (pid {})\n",
                                    (dir_ / "data").string(), first));
  EXPECT_EQ(ReadWhole(dir_ / "data" / "events.jsonl"), events_before);

  // The first one runs on; once it has stopped the directory is free again.
  EXPECT_EQ(tw::testing::Fetch(address, WebCall{.path = "/healthz"}).status, 200);
  EXPECT_EQ(stop().exit_code, 0);
  start({"-listen", address});
  waitStarted(address);
  EXPECT_EQ(stop().exit_code, 0);
}

// Changes that other processes make to the configuration file while serve
// runs.
class ServeOutsideChangeTest : public ServeTest {
 protected:
  void SetUp() override {
    admin_token_ = seed();
    address_ = fmt::format("127.0.0.1:{}", FreePort());
    start({"-listen", address_});
    waitStarted(address_);
  }

  // `tidewatch token -config PATH NAME ROLE`: the new token.
  std::string tokenCommand(const std::string& name, const std::string& role) {
    ProcessOptions options;
    options.unset_env = {"TIDEWATCH_CONFIG"};
    ProcessResult r =
        tw::testing::RunProcess(kTidewatch, {"token", "-config", path_, name, role}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string token = r.out;
    if (!token.empty()) token.pop_back();
    return token;
  }

  WebReply asToken(const std::string& token, WebCall call) {
    call.headers.push_back("Authorization: Bearer " + token);
    return tw::testing::Fetch(address_, call);
  }

  // Waits until the call with the token answers `status`.
  bool waitForStatus(const std::string& token, const WebCall& call, int status) {
    return Eventually([&] { return asToken(token, call).status == status; }, tw::testing::kWebWait);
  }

  std::string admin_token_;
  std::string address_;
};

TEST_F(ServeOutsideChangeTest, ATokenMadeWhileServeRunsWorksAndSurvivesASettingsSave) {
  const std::string token = tokenCommand("ci", "admin");
  ASSERT_FALSE(token.empty());
  // Serve looks at the file once a second: the token works within two.
  const auto made = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForStatus(token, WebCall{.path = "/api/me"}, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - made, tw::testing::kWebWait);

  // A settings save from the dashboard keeps it.
  WebReply settings = asToken(admin_token_, WebCall{.path = "/api/settings"});
  ASSERT_EQ(settings.status, 200) << settings.body;
  WebReply saved = asToken(
      admin_token_, WebCall{.method = "PUT", .path = "/api/settings", .body = settings.body});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(asToken(token, WebCall{.path = "/api/me"}).status, 200);
  auto holder = config::Holder::Load(path_);
  ASSERT_TRUE(holder.ok());
  ASSERT_EQ((*holder)->Get().tokens.size(), 2u) << ReadWhole(path_);
  EXPECT_EQ((*holder)->Get().tokens[1].name, "ci");

  // A token made right before a save is kept too, even when serve has not
  // looked at the file yet: the save loads the newer file first.
  const std::string late = tokenCommand("late", "viewer");
  saved = asToken(admin_token_,
                  WebCall{.method = "PUT", .path = "/api/settings", .body = settings.body});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(asToken(late, WebCall{.path = "/api/me"}).status, 200);
  holder = config::Holder::Load(path_);
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ((*holder)->Get().tokens.size(), 3u) << ReadWhole(path_);

  EXPECT_EQ(stop().exit_code, 0);
}

TEST_F(ServeOutsideChangeTest, AServerAddedInTheFileGetsAWatchLoop) {
  auto game = fakeark::Server::Start(fakeark::Options{});
  ASSERT_TRUE(game.ok());
  auto holder = config::Holder::Load(path_);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE((*holder)
                  ->Update([&](config::Config& c) {
                    c.servers.push_back(config::Server{.id = "late",
                                                       .host = "127.0.0.1",
                                                       .rcon_port = (*game)->RconPort(),
                                                       .password = "secret"});
                    return Status();
                  })
                  .ok());
  auto listed = [&] {
    WebReply servers = asToken(admin_token_, WebCall{.path = "/api/servers"});
    return servers.body.find("\"id\":\"late\"") != std::string::npos;
  };
  EXPECT_TRUE(Eventually(listed, tw::testing::kWebWait));
  // And removed again.
  ASSERT_TRUE((*holder)
                  ->Update([&](config::Config& c) {
                    c.servers.clear();
                    return Status();
                  })
                  .ok());
  EXPECT_TRUE(waitForStatus(admin_token_, WebCall{.path = "/api/servers/late/samples"}, 404));
  EXPECT_EQ(stop().exit_code, 0);
}

TEST_F(ServeOutsideChangeTest, ABrokenFileIsLoggedAndTheRunningConfigurationStays) {
  const std::string good = ReadWhole(path_);
  WriteWhole(path_, "{ not json");
  ASSERT_TRUE(child_->WaitForErr("configuration not loaded: " + path_ + ": ")) << child_->err();
  EXPECT_EQ(asToken(admin_token_, WebCall{.path = "/api/me"}).status, 200);
  // A dashboard change refuses to write over the file it could not read.
  WebReply settings = asToken(admin_token_, WebCall{.path = "/api/settings"});
  ASSERT_EQ(settings.status, 200);
  WebReply saved = asToken(
      admin_token_, WebCall{.method = "PUT", .path = "/api/settings", .body = settings.body});
  EXPECT_EQ(saved.status, 400) << saved.body;
  EXPECT_EQ(ReadWhole(path_), "{ not json");

  // Mended with a new token: taken in, and the broken version was logged once.
  WriteWhole(path_, good);
  const std::string token = tokenCommand("mended", "viewer");
  ASSERT_TRUE(waitForStatus(token, WebCall{.path = "/api/me"}, 200));
  EXPECT_EQ(CountOf(child_->err(), "configuration not loaded: "), 1u) << child_->err();
  EXPECT_EQ(stop().exit_code, 0);
}

// POSIX only: Windows has no FIFOs in the file system. Opening one for
// reading waits for a writer; the watch must not, or it would hold the
// configuration's update lock for good and every dashboard change with it.
#ifndef _WIN32
TEST_F(ServeOutsideChangeTest, AFifoAtThePathIsRefusedAndHoldsUpNothing) {
  const std::string good = ReadWhole(path_);
  fs::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  ASSERT_TRUE(child_->WaitForErr("configuration not loaded: open " + path_ +
                                 ": not a regular file; the running configuration stays"))
      << child_->err();
  WebReply settings = asToken(admin_token_, WebCall{.path = "/api/settings"});
  ASSERT_EQ(settings.status, 200);
  WebReply saved = asToken(
      admin_token_, WebCall{.method = "PUT", .path = "/api/settings", .body = settings.body});
  EXPECT_EQ(saved.status, 400) << saved.body;
  EXPECT_NE(saved.body.find("not a regular file"), std::string::npos) << saved.body;

  // A regular file again is taken in, and the FIFO was logged once.
  fs::remove(path_);
  WriteWhole(path_, good);
  const std::string token = tokenCommand("after-fifo", "viewer");
  ASSERT_TRUE(waitForStatus(token, WebCall{.path = "/api/me"}, 200));
  EXPECT_EQ(CountOf(child_->err(), "not a regular file"), 1u) << child_->err();
  EXPECT_EQ(stop().exit_code, 0);
}
#endif

// POSIX only: Windows has no SIGHUP; there the once-a-second look at the
// file takes changes in, as ATokenMadeWhileServeRunsWorksAndSurvivesASettingsSave
// shows on every platform.
#ifndef _WIN32
TEST_F(ServeOutsideChangeTest, HangupLoadsTheFileAndDoesNotEndServe) {
  const std::string token = tokenCommand("hup", "viewer");
  ::kill(child_->pid(), SIGHUP);
  ASSERT_TRUE(waitForStatus(token, WebCall{.path = "/api/me"}, 200));
  ::kill(child_->pid(), SIGHUP);
  EXPECT_EQ(tw::testing::Fetch(address_, WebCall{.path = "/healthz"}).status, 200);
  ProcessResult r = stop();
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}
#endif

TEST_F(ServeTest, AWordOfItsOwnOrAPathInNoDirectoryEndsBeforeAnythingRuns) {
  const std::string nowhere = (dir_ / "missing" / "tw.json").string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  };
  const Case cases[] = {
      {{"serve", "extra", "-config", path_}, 2, "unexpected argument \"extra\"\n"},
      {{"serve", "-listen", "127.0.0.1:1", "extra"}, 2, "unexpected argument \"extra\"\n"},
      {{"serve", "-config", nowhere},
       1,
       "tidewatch: no configuration at " + nowhere + " and its directory does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ProcessOptions options;
    options.cwd = dir_.string();
    options.unset_env = {"TIDEWATCH_CONFIG", "TIDEWATCH_PASSWORD"};
    auto child = Subprocess::Start(kTidewatch, c.args, options);
    ASSERT_TRUE(child.ok()) << child.error().message();
    ProcessResult r = (*child)->Wait();
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    // Nothing was created: neither the file nor its directory.
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
  }
}

}  // namespace
}  // namespace tw::cli
