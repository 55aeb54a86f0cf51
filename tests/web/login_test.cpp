// Sign-in and sign-out over real HTTP: the answers, the cookie, the audit
// events, the throttle of failed attempts and the client address behind a
// proxy.

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manager/event.h"
#include "support/web_fixture.h"
#include "web/auth.h"
#include "web/sessions.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;
using tw::testing::CookieHeader;
using tw::testing::ErrorOf;
using tw::testing::kWebPassword;
using tw::testing::SessionIdOf;
using tw::testing::WebCall;
using tw::testing::WebEnv;
using tw::testing::WebOptions;
using tw::testing::WebReply;

// The audit events, oldest first, as "actor|server|message".
std::vector<std::string> audits(const WebEnv& env) {
  std::vector<std::string> out;
  for (const manager::Event& e : env.Events()) {
    if (e.type == manager::kEventAudit) out.push_back(e.actor + "|" + e.server + "|" + e.message);
  }
  return out;
}

class LoginTest : public ::testing::Test {
 protected:
  void Start(WebOptions options = {}) {
    env_ = std::make_unique<WebEnv>(std::move(options));
    ASSERT_TRUE(env_->ok());
  }
  void SetUp() override { Start(); }

  std::unique_ptr<WebEnv> env_;
};

TEST_F(LoginTest, ASuccessSetsTheSessionCookieAndIsAudited) {
  WebReply r = env_->Login("moderator", kWebPassword);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"name\":\"moderator\",\"role\":\"moderator\"}\n");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");

  ASSERT_EQ(r.All("Set-Cookie").size(), 1u);
  const std::string id = SessionIdOf(r);
  EXPECT_EQ(id.size(), 43u);
  EXPECT_EQ(r.Header("Set-Cookie"),
            "tidewatch_session=" + id + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
  EXPECT_EQ(env_->server().SessionTable().User(id), "moderator");

  EXPECT_EQ(audits(*env_), std::vector<std::string>{"moderator||signed in from 127.0.0.1"});
  // The cookie signs the browser in.
  EXPECT_EQ(env_->AsSession(id, {.path = "/api/me"}).status, 200);
}

TEST_F(LoginTest, TheDashboardHeaderComesFirst) {
  const std::vector<std::vector<std::string>> without = {
      {}, {"X-Tidewatch: 0"}, {"X-Tidewatch: true"}, {"X-Tidewatch: "}};
  for (const auto& headers : without) {
    SCOPED_TRACE(headers.empty() ? "none" : headers[0]);
    WebReply r = env_->Do({.method = "POST",
                           .path = "/api/login",
                           .body = std::string(5000, 'x'),  // not even readable
                           .headers = headers});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(ErrorOf(r), "Missing X-Tidewatch header");
  }
  EXPECT_TRUE(audits(*env_).empty());
}

TEST_F(LoginTest, BodiesThatAreNotTheExpectedJSON) {
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"not JSON", "username=admin&password=x", 400},
      {"empty", "", 400},
      {"a text", R"("admin")", 400},
      {"a list", R"(["admin","x"])", 400},
      {"a number for the password", R"({"username":"admin","password":1})", 400},
      {"cut short", R"({"username":"admin")", 400},
      {"over 4096 bytes", R"({"username":"admin","password":")" + std::string(4100, 'x') + "\"}",
       400},
      // Readable ones go on to the password check.
      {"keys without regard to case",
       std::string(R"({"USERNAME":"admin","Password":")") + kWebPassword + "\"}", 200},
      {"other keys are ignored",
       std::string(R"({"username":"admin","password":")") + kWebPassword + R"(","remember":true})",
       200},
      {"exactly 4096 bytes",
       std::string(R"({"username":"admin","password":")") + kWebPassword + "\"}" +
           std::string(4096 - 34 - std::string(kWebPassword).size(), ' '),
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "exactly 4096 bytes") {
      ASSERT_EQ(c.body.size(), 4096u);
    }
    WebReply r = env_->Do(
        {.method = "POST", .path = "/api/login", .body = c.body, .headers = {"X-Tidewatch: 1"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "{\"error\":\"Bad request\"}\n");
    }
  }
}

TEST_F(LoginTest, WrongPasswordsAndUnknownUsersGetTheSameAnswer) {
  struct Case {
    std::string user;
    std::string password;
    std::string audit;
  };
  const std::string long_name = std::string(40, 'a') + std::string(60, 'b');
  const Case cases[] = {
      {"admin", "wrong", R"(|failed sign-in for "admin" from 127.0.0.1)"},
      {"admin", std::string(kWebPassword) + " ", R"(|failed sign-in for "admin" from 127.0.0.1)"},
      {"Admin", kWebPassword, R"(|failed sign-in for "Admin" from 127.0.0.1)"},
      {"nobody", kWebPassword, R"(|failed sign-in for "nobody" from 127.0.0.1)"},
      {"", "", R"(|failed sign-in for "" from 127.0.0.1)"},
      {long_name, "x", "|failed sign-in for \"" + std::string(40, 'a') + "\" from 127.0.0.1"},
      {"say \"hi\"\n\\", "x", R"(|failed sign-in for "say \"hi\"\n\\" from 127.0.0.1)"},
      {"ünïcödé-" + std::string(40, 'z'), "x",
       "|failed sign-in for \"ünïcödé-" + std::string(32, 'z') + "\" from 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // Clear the address's count as a success would, so that the throttle
    // stays out of the way.
    env_->server().SessionTable().SignedIn("127.0.0.1", "nobody", "unused");
    const size_t before = audits(*env_).size();
    WebReply r = env_->Login(c.user, c.password);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(ErrorOf(r), "Wrong username or password");
    EXPECT_TRUE(r.All("Set-Cookie").empty());
    auto got = audits(*env_);
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back(), "|" + c.audit);
    EXPECT_EQ(env_->server().SessionTable().FailureOf("127.0.0.1")->n, 1);
  }
}

TEST_F(LoginTest, SixFailuresThenRefusedWithoutAnEventUntilTheWindowPasses) {
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(env_->Login("admin", "wrong").status, 401);
    env_->clock().Advance(4min);
  }
  const size_t events = env_->Events().size();
  // Blocked: even the right password, and no event for the refused attempt.
  env_->clock().Advance(1min - 1s);
  WebReply r = env_->Login("admin", kWebPassword);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(ErrorOf(r), "Too many failed attempts; wait a few minutes");
  EXPECT_TRUE(r.All("Set-Cookie").empty());
  EXPECT_EQ(env_->Login("nobody", "x").status, 429);
  EXPECT_EQ(env_->Events().size(), events);
  EXPECT_EQ(env_->server().SessionTable().FailureOf("127.0.0.1")->n, 6);

  // Five minutes after the sixth failure the right password signs in and
  // clears the count.
  env_->clock().Advance(1s);
  r = env_->Login("admin", kWebPassword);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(env_->server().SessionTable().FailureOf("127.0.0.1"), std::nullopt);
  EXPECT_EQ(env_->Login("admin", "wrong").status, 401);
  EXPECT_EQ(env_->server().SessionTable().FailureOf("127.0.0.1")->n, 1);
}

TEST_F(LoginTest, TheFirstFailureAfterTheWindowStartsAgain) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(env_->Login("admin", "wrong").status, 401);
  env_->clock().Advance(5min + 1s);
  EXPECT_EQ(env_->Login("admin", "wrong").status, 401);
  EXPECT_EQ(env_->server().SessionTable().FailureOf("127.0.0.1")->n, 1);
  EXPECT_EQ(env_->Login("admin", kWebPassword).status, 200);
}

TEST_F(LoginTest, FiveFailuresThenASuccess) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(env_->Login("viewer", "wrong").status, 401);
  EXPECT_EQ(env_->Login("viewer", kWebPassword).status, 200);
  EXPECT_EQ(env_->server().SessionTable().FailureOf("127.0.0.1"), std::nullopt);
  // The count starts from nothing: six more failures are needed to block.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(env_->Login("viewer", "wrong").status, 401);
  EXPECT_EQ(env_->Login("viewer", kWebPassword).status, 200);
}

TEST_F(LoginTest, TheClientAddressBehindAProxy) {
  struct Case {
    bool trust_proxy;
    std::string forwarded;  // X-Forwarded-For; "" for none
    std::string addr;
  };
  const Case cases[] = {
      // The last element is the one the trusted proxy appended.
      {true, "203.0.113.5, 10.0.0.1", "10.0.0.1"},
      {true, "  198.51.100.7  ", "198.51.100.7"},
      {true, "10.0.0.1,2001:db8::1", "2001:db8::1"},
      {true, "10.0.0.1,", ""},
      {true, "", "127.0.0.1"},
      {false, "203.0.113.5, 10.0.0.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwarded + (c.trust_proxy ? " trusted" : " ignored"));
    Start(WebOptions{.trust_proxy = c.trust_proxy});
    std::vector<std::string> headers;
    if (!c.forwarded.empty()) headers.push_back("X-Forwarded-For: " + c.forwarded);
    EXPECT_EQ(env_->Login("viewer", "wrong", headers).status, 401);
    EXPECT_EQ(env_->Login("viewer", kWebPassword, headers).status, 200);
    EXPECT_EQ(audits(*env_),
              (std::vector<std::string>{"||failed sign-in for \"viewer\" from " + c.addr,
                                        "viewer||signed in from " + c.addr}));
  }
}

TEST_F(LoginTest, TheThrottleCountsTheForwardedAddressWhenTrusted) {
  Start(WebOptions{.trust_proxy = true});
  const std::vector<std::string> a = {"X-Forwarded-For: 10.0.0.1, 203.0.113.5"};
  const std::vector<std::string> b = {"X-Forwarded-For: 203.0.113.6"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(env_->Login("admin", "wrong", a).status, 401);
  EXPECT_EQ(env_->Login("admin", kWebPassword, a).status, 429);
  EXPECT_EQ(env_->Login("admin", kWebPassword, b).status, 200);
  EXPECT_EQ(env_->Login("admin", kWebPassword).status, 200) << "no header: the connection's";
}

TEST_F(LoginTest, AForgedFirstForwardedElementDoesNotEscapeTheThrottle) {
  // The client writes the elements before the proxy's own: each attempt
  // names a different one, and all of them count against the address the
  // proxy appended, in one field or in a second field of the same name.
  Start(WebOptions{.trust_proxy = true});
  const std::string proxy_saw = "198.51.100.20";
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const std::string forged = "203.0.113." + std::to_string(i);
    const std::vector<std::string> headers =
        i % 2 == 0 ? std::vector<std::string>{"X-Forwarded-For: " + forged + ", " + proxy_saw}
                   : std::vector<std::string>{"X-Forwarded-For: " + forged,
                                              "X-Forwarded-For: " + proxy_saw};
    EXPECT_EQ(env_->Login("admin", "wrong", headers).status, i < 6 ? 401 : 429);
  }
  for (const std::string& audit : audits(*env_)) {
    EXPECT_TRUE(audit.ends_with(" from " + proxy_saw)) << audit;
  }
  EXPECT_EQ(env_->server().SessionTable().FailureOf(proxy_saw)->n, 6);
}

TEST_F(LoginTest, TheSecureAttribute) {
  struct Case {
    bool cookie_secure;
    bool trust_proxy;
    std::string proto;  // X-Forwarded-Proto; "" for none
    bool secure;
  };
  const Case cases[] = {
      {false, false, "", false},
      {false, false, "https", false},
      {false, true, "https", true},
      {false, true, "HTTPS", false},
      {false, true, "http", false},
      {false, true, "", false},
      // A list: the proxy's own element is the last one.
      {false, true, "http, https", true},
      {false, true, "https,http", false},
      {false, true, "https , ", false},
      {true, false, "", true},
      {true, true, "http", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cookie_secure=" << c.cookie_secure
                                      << " trust_proxy=" << c.trust_proxy << " proto=" << c.proto);
    Start(WebOptions{.trust_proxy = c.trust_proxy, .cookie_secure = c.cookie_secure});
    std::vector<std::string> headers;
    if (!c.proto.empty()) headers.push_back("X-Forwarded-Proto: " + c.proto);
    WebReply r = env_->Login("admin", kWebPassword, headers);
    ASSERT_EQ(r.status, 200);
    const std::string id = SessionIdOf(r);
    EXPECT_EQ(r.Header("Set-Cookie"), "tidewatch_session=" + id +
                                          "; Path=/; Max-Age=43200; HttpOnly;" +
                                          (c.secure ? " Secure;" : "") + " SameSite=Strict");
  }
}

TEST_F(LoginTest, LogoutEndsTheSessionAndClearsTheCookie) {
  const std::string id = env_->SignIn("admin");
  const std::string other = env_->SignIn("admin");

  // Without the header nothing changes.
  WebReply r = env_->AsSession(id, {.method = "POST", .path = "/api/logout"}, false);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(env_->AsSession(id, {.path = "/api/me"}).status, 200);

  r = env_->AsSession(id, {.method = "POST", .path = "/api/logout"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(r.Header("Set-Cookie"), "tidewatch_session=; Path=/; Max-Age=0; HttpOnly");
  EXPECT_EQ(env_->AsSession(id, {.path = "/api/me"}).status, 401);
  EXPECT_EQ(env_->AsSession(other, {.path = "/api/me"}).status, 200) << "other sessions stay";
}

TEST_F(LoginTest, LogoutWithATokenChangesNothing) {
  const std::string id = env_->SignIn("viewer");
  WebReply r = env_->AsToken(
      "viewer", {.method = "POST", .path = "/api/logout", .headers = {CookieHeader(id)}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(r.Header("Set-Cookie"), "tidewatch_session=; Path=/; Max-Age=0; HttpOnly");
  EXPECT_EQ(env_->AsToken("viewer", {.path = "/api/me"}).status, 200);
  // The cookie sent along was a session's; signing out removes it whoever
  // asks, as the browser that holds it is the one asking.
  EXPECT_EQ(env_->AsSession(id, {.path = "/api/me"}).status, 401);
}

TEST_F(LoginTest, OnlyPostSignsIn) {
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    WebReply r = env_->Do({.method = method, .path = "/api/login", .headers = {"X-Tidewatch: 1"}});
    EXPECT_EQ(r.status, 405);
  }
}

TEST_F(LoginTest, UnknownUsersSigningInTogether) {
  // The dummy hash is made once, by whichever sign-in comes first. Each
  // comes from an address of its own, as one address has one in flight.
  Start({.trust_proxy = true});
  std::vector<std::jthread> threads;
  std::vector<int> statuses(4);
  for (size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = env_->Login("ghost-" + std::to_string(i), "whatever",
                                {"X-Forwarded-For: 10.0.0." + std::to_string(i + 1)})
                        .status;
    });
  }
  threads.clear();
  for (int s : statuses) EXPECT_EQ(s, 401);
  const std::string& hash = env_->server().DummyHash();
  EXPECT_TRUE(hash.starts_with("pbkdf2$600000$")) << hash;
  EXPECT_EQ(&env_->server().DummyHash(), &hash);
}

// Holds both threads of the slow pool (two requests of a slow route that
// wait at a gate), so that sign-ins pile up in its queue where the test
// can look at them.
class BusySignInTest : public LoginTest {
 protected:
  void SetUp() override {
    Start({.trust_proxy = true, .routes = [this](Server& s) {
             s.Route(
                 "GET", "/test/hold",
                 [this](const Request&) {
                   std::unique_lock lock(mu_);
                   ++held_;
                   cv_.notify_all();
                   cv_.wait_for(lock, tw::testing::kWebWait, [&] { return open_; });
                   return Answer::Text("text/plain", "held");
                 },
                 RouteOptions{.blocking = true, .slow = true});
           }});
    for (int i = 0; i < kSlowThreads; ++i) {
      holders_.push_back(
          std::async(std::launch::async, [this] { return env_->Get("/test/hold"); }));
    }
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, tw::testing::kWebWait, [&] { return held_ == kSlowThreads; }));
  }
  void TearDown() override {
    release();
    for (auto& h : holders_) EXPECT_EQ(h.get().status, 200);
    for (auto& f : pending_) (void)f.get();
  }
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

  // A sign-in from `addr` (X-Forwarded-For), running on its own.
  std::future<WebReply> later(std::string addr, std::string password = "wrong") {
    return std::async(std::launch::async, [this, addr, password] {
      return env_->Login("admin", password, {"X-Forwarded-For: " + addr});
    });
  }
  WebReply now(const std::string& addr, const std::string& password = "wrong") {
    return env_->Login("admin", password, {"X-Forwarded-For: " + addr});
  }
  // Waits until `n` sign-ins are in flight (admitted, which means queued).
  bool waitInFlight(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + tw::testing::kWebWait;
    while (env_->server().SignIns().InFlight() != n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  static constexpr int kSlowThreads = 2;  // The HTTP server's default.
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;       // Guarded by mu_.
  bool open_ = false;  // Guarded by mu_.
  std::vector<std::future<WebReply>> holders_;
  std::vector<std::future<WebReply>> pending_;
};

TEST_F(BusySignInTest, OneSignInPerAddressAtATime) {
  auto first = later("10.1.0.1");
  ASSERT_TRUE(waitInFlight(1));
  WebReply second = now("10.1.0.1", kWebPassword);
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(ErrorOf(second), "Another sign-in from this address is in progress; try again");
  EXPECT_EQ(second.Header("Retry-After"), "1");
  EXPECT_EQ(second.Header("X-Frame-Options"), "DENY");
  // Another address is not held up by it.
  auto other = later("10.1.0.2", kWebPassword);
  ASSERT_TRUE(waitInFlight(2));
  release();
  EXPECT_EQ(first.get().status, 401);
  EXPECT_EQ(other.get().status, 200);
  // Nothing was checked or counted for the one turned away.
  EXPECT_EQ(env_->server().SessionTable().FailureOf("10.1.0.1")->n, 1);
  EXPECT_EQ(env_->server().SignIns().InFlight(), 0u);
  WebReply again = now("10.1.0.1", kWebPassword);
  EXPECT_EQ(again.status, 200) << again.body;
}

TEST_F(BusySignInTest, AtMost32WaitAndACleanAddressGoesFirst) {
  constexpr int kQueue = 32;
  for (int i = 1; i <= kQueue; ++i) pending_.push_back(later("10.2.0." + std::to_string(i)));
  ASSERT_TRUE(waitInFlight(kQueue));

  // The queue is full of equals: one more of the same rank is turned away
  // without a password check.
  const size_t events_before = env_->Events().size();
  WebReply full = now("10.2.1.1");
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(ErrorOf(full), "Too many sign-ins at once; try again");
  EXPECT_EQ(full.Header("Retry-After"), "1");
  EXPECT_EQ(env_->Events().size(), events_before);
  EXPECT_FALSE(env_->server().SessionTable().FailureOf("10.2.1.1").has_value());

  // An address that sends more while its first waits falls behind: a clean
  // one then takes its place.
  EXPECT_EQ(now("10.2.0.5").status, 429);
  EXPECT_EQ(env_->server().SignIns().Refusals("10.2.0.5"), 1);
  auto clean = later("10.2.2.2", kWebPassword);
  WebReply displaced = pending_[4].get();
  EXPECT_EQ(displaced.status, 503);
  EXPECT_EQ(ErrorOf(displaced), "Too many sign-ins at once; try again");

  release();
  EXPECT_EQ(clean.get().status, 200);
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (i != 4) EXPECT_EQ(pending_[i].get().status, 401);
  }
  pending_.clear();
}

TEST_F(BusySignInTest, ACleanAddressTakesThePlaceOfOneThatFailedLately) {
  constexpr int kQueue = 32;
  // Each of these addresses has failed once in its current window.
  for (int i = 1; i <= kQueue + 1; ++i) {
    env_->server().SessionTable().Failed("10.3.0." + std::to_string(i));
  }
  std::vector<std::future<WebReply>> failing;
  // One after the other, so that the last to come is known.
  for (int i = 1; i <= kQueue; ++i) {
    failing.push_back(later("10.3.0." + std::to_string(i)));
    ASSERT_TRUE(waitInFlight(i));
  }
  // One more that failed lately is turned away.
  EXPECT_EQ(now("10.3.0.33").status, 503);
  // A clean one is let in, and the last of the failing ones gives up its
  // place.
  auto clean = later("10.3.9.9", kWebPassword);
  WebReply displaced = failing.back().get();
  failing.pop_back();
  EXPECT_EQ(displaced.status, 503);
  EXPECT_EQ(ErrorOf(displaced), "Too many sign-ins at once; try again");
  release();
  WebReply signed_in = clean.get();
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  for (auto& f : failing) EXPECT_EQ(f.get().status, 401);
}

}  // namespace
}  // namespace tw::web
