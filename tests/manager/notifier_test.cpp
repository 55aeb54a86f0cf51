#include "manager/notifier.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "config/holder.h"
#include "manager/hub.h"
#include "support/capture_http.h"
#include "support/manual_clock.h"
#include "support/listen_socket.h"
#include "support/raw_socket.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw::testing::CaptureAnswer;
using tw::testing::CapturedRequest;
using tw::testing::CaptureHttp;

// Generous real-time bound for anything a test waits for.
constexpr auto kWait = 30s;
// A client time limit far beyond any wait of these tests, so that whatever
// ends a request early is the cause under test.
constexpr auto kLongLimit = std::chrono::minutes(5);

Event Ev(std::string type, std::string server, std::string message, std::string actor = "") {
  Event e;
  e.type = std::move(type);
  e.server = std::move(server);
  e.message = std::move(message);
  e.actor = std::move(actor);
  return e;
}

config::Notify Target(std::string name, std::string kind, std::string url,
                      std::vector<std::string> events = {}, std::vector<std::string> servers = {}) {
  return config::Notify{.name = std::move(name),
                        .kind = std::move(kind),
                        .url = std::move(url),
                        .events = std::move(events),
                        .servers = std::move(servers)};
}

// The headers a notification sets itself, in the order received.
std::vector<std::pair<std::string, std::string>> OwnHeaders(const CapturedRequest& r) {
  static const std::set<std::string> kOwn = {"Content-Type", "User-Agent", "Title", "Tags"};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers) {
    if (kOwn.contains(h.first)) out.push_back(h);
  }
  return out;
}

// An output stream that other threads write to while the test reads it.
class SyncSink : public std::streambuf {
 public:
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

  // Waits until the text holds `needle`. Returns whether it did in time.
  bool WaitFor(std::string_view needle) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return text_.find(needle) != std::string::npos; });
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<size_t>(n));
    cv_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mu_);
    text_.push_back(traits_type::to_char_type(c));
    cv_.notify_all();
    return c;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string text_;
};

// The real client, recording each request as it is handed over and counting
// the requests still inside it, so that a test can tell every request the
// notifier made, whether or not it reached a server.
class RecordingDoer final : public HttpDoer {
 public:
  explicit RecordingDoer(std::chrono::milliseconds limit = kHttpTimeout) : real_(limit) {}

  Result<HttpResponse> Do(const HttpRequest& req, std::stop_token stop) override {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(req);
      ++active_;
    }
    auto resp = real_.Do(req, std::move(stop));
    std::lock_guard lock(mu_);
    --active_;
    ++finished_;
    cv_.notify_all();
    return resp;
  }

  // Waits until `n` requests have come back from the client.
  bool WaitFinished(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return finished_ >= n; });
  }

  std::vector<HttpRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int Active() const {
    std::lock_guard lock(mu_);
    return active_;
  }

 private:
  HttpClient real_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<HttpRequest> seen_;
  int active_ = 0;
  size_t finished_ = 0;
};

// A configuration holder with two servers (a "Island", b "Scorched") in a
// fresh directory, the hub on a manual clock, and helpers to run a notifier
// on a thread of its own.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto holder = config::Holder::Load((dir_ / "tidewatch.json").string());
    ASSERT_TRUE(holder.ok()) << holder.error().message();
    holder_ = std::move(*holder);
    ASSERT_TRUE(holder_
                    ->Update([](config::Config& c) {
                      c.servers = {{.id = "a", .name = "Island", .host = "127.0.0.1"},
                                   {.id = "b", .name = "Scorched", .host = "127.0.0.1"}};
                      return Status();
                    })
                    .ok());
    auto hub = Hub::Open(dir_ / "data", clock_);
    ASSERT_TRUE(hub.ok()) << hub.error().message();
    hub_ = std::move(*hub);
  }

  void TearDown() override {
    runner_ = {};
    notifier_.reset();
    hub_.reset();
  }

  void SetTargets(std::vector<config::Notify> targets) {
    Status st = holder_->Update([&](config::Config& c) {
      c.notify = targets;
      return Status();
    });
    ASSERT_TRUE(st.ok()) << st.message();
  }

  // Makes the notifier (which subscribes at once) and runs it.
  void Start(HttpDoer& http) {
    notifier_ = std::make_unique<Notifier>(*holder_, *hub_, http, out_, clock_);
    runner_ = std::jthread([this](std::stop_token stop) { notifier_->Run(stop); });
  }

  // Requests the stop and waits for Run to return.
  void Stop() {
    runner_.request_stop();
    runner_.join();
  }

  tw::testing::TempDir tmp_{"tw-notifier"};
  const fs::path dir_ = tmp_.path();
  tw::testing::ManualClock clock_;
  std::unique_ptr<config::Holder> holder_;
  std::unique_ptr<Hub> hub_;
  SyncSink sink_;
  std::ostream out_{&sink_};
  std::unique_ptr<Notifier> notifier_;
  std::jthread runner_;
};

TEST(HostOfTest, KeepsHostAndPortOnly) {
  struct Case {
    std::string url;
    std::string host;
  };
  const Case cases[] = {
      {"https://discord.com/api/webhooks/1/SECRET", "discord.com"},
      {"http://ntfy.sh/topic", "ntfy.sh"},
      {"https://ntfy.example:8443/alerts?auth=SECRET", "ntfy.example:8443"},
      {"http://hooks.example?token=SECRET", "hooks.example"},
      {"https://user:SECRET@hooks.example/x", "hooks.example"},
      {"https://a@b@hooks.example:81", "hooks.example:81"},
      // The path is cut before user information is looked for.
      {"http://hooks.example/p@th/SECRET", "hooks.example"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"hooks.example/SECRET", "hooks.example"},
      // The scheme is compared exactly, so an upper-case one stays and the
      // cut at its first "/" leaves it alone.
      {"HTTPS://hooks.example/SECRET", "HTTPS:"},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HostOf(c.url), c.host);
  }
}

TEST(WantsTest, EventsAndServers) {
  const std::vector<std::string> kAllTypes = {
      kEventOnline, kEventOffline, kEventJoin,     kEventLeave,   kEventWatch,        kEventKick,
      kEventChat,   kEventFilter,  kEventAudit,    kEventRestart, kEventStart,        kEventError,
      kEventBan,    kEventUnban,   kEventSchedule, kEventHealth,  kEventAdminCommand, kEventTribe};
  const std::set<std::string> kNotDefault = {kEventChat,   kEventAudit,        kEventSchedule,
                                             kEventHealth, kEventAdminCommand, kEventTribe};

  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<std::string> servers;
    std::string server;  // of the event
    std::set<std::string> wanted;
  };
  std::set<std::string> all(kAllTypes.begin(), kAllTypes.end());
  std::set<std::string> defaults;
  for (const auto& t : kAllTypes) {
    if (!kNotDefault.contains(t)) defaults.insert(t);
  }
  const Case cases[] = {
      {"default set", {}, {}, "a", defaults},
      {"default set, no server", {}, {}, "", defaults},
      {"star", {"*"}, {}, "a", all},
      {"star among others", {"join", "*"}, {}, "b", all},
      {"chosen types", {"chat", "audit", "join"}, {}, "a", {"chat", "audit", "join"}},
      {"health when listed", {"health"}, {}, "a", {"health"}},
      {"types compared exactly", {"JOIN", "chat "}, {}, "a", {}},
      {"listed server", {}, {"a"}, "a", defaults},
      {"other server", {}, {"a"}, "b", {}},
      {"server ids compared exactly", {"*"}, {"A"}, "a", {}},
      {"no server always passes", {}, {"a"}, "", defaults},
      {"both filters", {"chat", "ban"}, {"b", "a"}, "a", {"chat", "ban"}},
      {"both filters, other server", {"chat", "ban"}, {"b"}, "a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = Target("t", "json", "http://x/", c.events, c.servers);
    std::set<std::string> got;
    for (const auto& type : kAllTypes) {
      if (Wants(target, Ev(type, c.server, "m"))) got.insert(type);
    }
    EXPECT_EQ(got, c.wanted);
  }
}

TEST(ServerLabelTest, NameIdOrEmpty) {
  config::Config cfg;
  cfg.servers = {{.id = "a", .name = "Island"}, {.id = "b", .name = "b"}};
  struct Case {
    std::string server;
    std::string label;
  };
  const Case cases[] = {{"a", "Island"}, {"b", "b"}, {"gone", "gone"}, {"", ""}, {"A", "A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(ServerLabel(cfg, Ev(kEventJoin, c.server, "m")), c.label);
  }
}

// Each request form as it arrives at a server.
TEST_F(NotifierTest, RequestFormsOnTheWire) {
  CaptureHttp http(CaptureAnswer{.status = 204, .reason = "No Content"});
  HttpClient client;
  const config::Config cfg = holder_->Get();

  Event full = Ev(kEventChat, "a", "hi", "Bob");
  full.id = 42;
  full.time = WallTime(std::chrono::seconds(1'700'000'123));
  full.detail = "Bobby";
  full.steam_id = "76561198000000001";
  Event bare = Ev(kEventBan, "", "Ban recorded <b> & \"more\"");
  bare.id = 7;
  bare.time = full.time;
  const std::string time_text = FormatRFC3339(full.time);

  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers kJson = {{"Content-Type", "application/json"}, {"User-Agent", "tidewatch"}};
  struct Case {
    std::string name;
    std::string kind;
    Event event;
    std::string body;
    Headers headers;
  };
  const Case cases[] = {
      {"discord chat", "discord", full,
       R"({"allowed_mentions":{"parse":[]},"content":"**Island** · Bob: hi",)"
       R"("username":"Tidewatch"})",
       kJson},
      {"discord without server, escaped", "discord", bare,
       R"({"allowed_mentions":{"parse":[]},"content":"Ban recorded \u003cb\u003e \u0026 \"more\"",)"
       R"("username":"Tidewatch"})",
       kJson},
      {"discord removed server", "discord", Ev(kEventJoin, "gone", "Alice joined"),
       R"({"allowed_mentions":{"parse":[]},"content":"**gone** · Alice joined",)"
       R"("username":"Tidewatch"})",
       kJson},
      {"ntfy chat",
       "ntfy",
       full,
       "Bob: hi",
       {{"Content-Type", "text/plain"},
        {"User-Agent", "tidewatch"},
        {"Title", "Island"},
        {"Tags", "chat"}}},
      {"ntfy without server",
       "ntfy",
       bare,
       "Ban recorded <b> & \"more\"",
       {{"Content-Type", "text/plain"}, {"User-Agent", "tidewatch"}, {"Tags", "ban"}}},
      {"ntfy removed server, UTF-8 text",
       "ntfy",
       Ev(kEventJoin, "gone", "Zoë ☃ joined"),
       "Zoë ☃ joined",
       {{"Content-Type", "text/plain"},
        {"User-Agent", "tidewatch"},
        {"Title", "gone"},
        {"Tags", "join"}}},
      {"json event, message not prefixed", "json", full,
       R"({"id":42,"time":")" + time_text +
           R"(","server":"a","type":"chat","actor":"Bob","message":"hi","detail":"Bobby",)"
           R"("steam_id":"76561198000000001"})",
       kJson},
      {"json event, empty keys left out, escaped", "json", bare,
       R"({"id":7,"time":")" + time_text +
           R"(","type":"ban","message":"Ban recorded \u003cb\u003e \u0026 \"more\""})",
       kJson},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = Target("t", c.kind, http.URL("/hook/" + std::to_string(n)));
    Status st = Send(client, {}, target, c.event, ServerLabel(cfg, c.event));
    EXPECT_TRUE(st.ok()) << st.message();
    ASSERT_TRUE(http.WaitForRequests(++n, kWait));
    const CapturedRequest req = http.Requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/hook/" + std::to_string(n - 1));
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(OwnHeaders(req), c.headers);
  }
}

TEST(DiscordContentTest, CutToCodePoints) {
  // Two-byte and four-byte code points, so that a cut by bytes would show.
  auto text = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i % 3 == 0) ? "é" : (i % 3 == 1) ? "x" : "🦖";
    return s;
  };
  const std::string prefix = "**Island** · ";  // 13 code points
  struct Case {
    std::string name;
    std::string label;
    size_t length;  // code points of the message
    std::string content;
  };
  const Case cases[] = {
      {"short", "", 10, text(10)},
      {"exactly the limit", "", 1900, text(1900)},
      {"one over", "", 1901, text(1900)},
      {"2500", "", 2500, text(1900)},
      {"label counts", "Island", 1887, prefix + text(1887)},
      {"label counts, over", "Island", 1888, prefix + text(1887)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event e = Ev(kEventJoin, c.label.empty() ? "" : "a", text(c.length));
    auto req = BuildRequest(Target("d", "discord", "http://x/"), e, c.label);
    ASSERT_TRUE(req.ok()) << req.error().message();
    auto body = json::Parse(req->body);
    ASSERT_TRUE(body.ok());
    const std::string content(body->as_object().at("content").as_string());
    EXPECT_EQ(content, c.content);
    EXPECT_LE(utf8::Count(content), kDiscordMaxContent);
  }
}

TEST_F(NotifierTest, DiscordContentOf2500CharactersArrivesCut) {
  CaptureHttp http;
  HttpClient client;
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += (i % 2 == 0) ? "ä" : "b";
  Event e = Ev(kEventJoin, "", long_text);
  ASSERT_TRUE(Send(client, {}, Target("d", "discord", http.URL()), e, "").ok());
  ASSERT_TRUE(http.WaitForRequests(1, kWait));
  auto body = json::Parse(http.Requests()[0].body);
  ASSERT_TRUE(body.ok());
  const std::string content(body->as_object().at("content").as_string());
  EXPECT_EQ(utf8::Count(content), 1900u);
  EXPECT_EQ(content, std::string(utf8::Prefix(long_text, 1900)));
}

TEST_F(NotifierTest, AnswerStatus) {
  CaptureHttp http;
  HttpClient client;
  // The URL carries secrets in each place a webhook URL can: none of them
  // may reach the error.
  const std::string url = "http://user:hunter2@" + http.Host() + "/hooks/SECRET?token=SECRET2";
  const std::string host = http.Host();
  struct Case {
    int status;
    std::string reason;
    std::string body;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {200, "OK", "", ""},
      {200, "OK", R"({"error":"the service refused"})", ""},
      {201, "Created", "", ""},
      {204, "No Content", "", ""},
      {299, "Whatever", "", ""},
      {300, "Multiple Choices", "", host + " answered 300 Multiple Choices"},
      {301, "Moved Permanently", "", host + " answered 301 Moved Permanently"},
      {302, "Found", "", host + " answered 302 Found"},
      {404, "Not Found", "no such hook", host + " answered 404 Not Found"},
      {429, "Too Many Requests", "", host + " answered 429 Too Many Requests"},
      {503, "Service Unavailable", "", host + " answered 503 Service Unavailable"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    http.SetAnswer({.status = c.status,
                    .reason = c.reason,
                    // A redirect to this same server must not be followed.
                    .headers = {{"Location", http.URL("/elsewhere")}},
                    .body = c.body});
    Status st = Send(client, {}, Target("t", "json", url), Ev(kEventBan, "", "m"), "");
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(st.ok(), c.error.empty());
    ++n;
    ASSERT_TRUE(http.WaitForRequests(n, kWait));
    EXPECT_EQ(http.Requests().size(), n);
    EXPECT_EQ(http.Requests().back().target, "/hooks/SECRET?token=SECRET2");
  }
}

TEST_F(NotifierTest, UnreachableTargetErrorNamesOnlyTheHost) {
  HttpClient client;
  const uint16_t port = tw::testing::FreePort();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  Status st = Send(client, {}, Target("t", "ntfy", "http://user:hunter2@" + host + "/SECRET?k=S2"),
                   Ev(kEventBan, "", "m"), "");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find(host), std::string::npos) << st.message();
  for (const char* secret : {"hunter2", "user", "SECRET", "S2", "k="}) {
    EXPECT_EQ(st.message().find(secret), std::string::npos) << st.message();
  }
}

TEST_F(NotifierTest, EndpointThatNeverAnswersIsCutByTheTimeLimit) {
  CaptureHttp http(CaptureAnswer{.hang = true});
  HttpClient client(300ms);
  const auto started = std::chrono::steady_clock::now();
  Status st = Send(client, {}, Target("t", "discord", http.URL("/api/webhooks/SECRET")),
                   Ev(kEventBan, "", "m"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
  EXPECT_TRUE(st.IsTimeout()) << st.message();
  EXPECT_NE(st.message().find(http.Host()), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find("SECRET"), std::string::npos) << st.message();
  EXPECT_EQ(http.Requests().size(), 1u);
  // The client hung up.
  EXPECT_TRUE(http.WaitForOpenConnectionsAtMost(0, kWait));
}

TEST_F(NotifierTest, TestNotifyFindsTheTargetByExactName) {
  CaptureHttp first;
  CaptureHttp second;
  SetTargets({Target("Hook", "ntfy", first.URL("/one")), Target("hook", "json", second.URL("/two")),
              Target("hook", "json", first.URL("/three"))});
  HttpClient client;
  Notifier n(*holder_, *hub_, client, out_, clock_);

  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {{"nobody", "no such notification"},
                        {"", "no such notification"},
                        {"HOOK", "no such notification"},
                        {"hook ", "no such notification"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(n.TestNotify(c.name).message(), c.error);
  }
  EXPECT_TRUE(first.Requests().empty());
  EXPECT_TRUE(second.Requests().empty());

  // The first of two targets named "hook" gets the test; the test event is
  // id 0, type audit, the clock's time, with no server and no actor.
  Status st = n.TestNotify("hook");
  EXPECT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_TRUE(first.Requests().empty());
  const CapturedRequest req = second.Requests()[0];
  EXPECT_EQ(req.target, "/two");
  EXPECT_EQ(req.body, R"({"id":0,"time":")" + FormatRFC3339(clock_.Now()) +
                          R"(","type":"audit",)"
                          R"("message":"This is a test message from Tidewatch."})");

  st = n.TestNotify("Hook");
  EXPECT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(first.Requests()[0].body, "This is a test message from Tidewatch.");
  EXPECT_EQ(first.Requests()[0].Header("Tags"), "audit");
  EXPECT_FALSE(first.Requests()[0].HasHeader("Title"));

  // The test is not an event of the hub.
  EXPECT_TRUE(hub_->Recent("", {}, "", 0, 0).empty());
  EXPECT_TRUE(sink_.Text().empty());
}

TEST_F(NotifierTest, TestNotifyReturnsTheFailure) {
  CaptureHttp http(CaptureAnswer{.status = 301, .reason = "Moved Permanently"});
  SetTargets({Target("moved", "discord", http.URL("/api/webhooks/1/SECRET"), {"chat"}, {"b"})});
  HttpClient client;
  Notifier n(*holder_, *hub_, client, out_, clock_);
  // The test goes out whatever the target's filters say.
  EXPECT_EQ(n.TestNotify("moved").message(), http.Host() + " answered 301 Moved Permanently");
  ASSERT_EQ(http.Requests().size(), 1u);
  EXPECT_EQ(http.Requests()[0].body,
            R"({"allowed_mentions":{"parse":[]},"content":"This is a test message from )"
            R"(Tidewatch.","username":"Tidewatch"})");
  // The dashboard shows the failure; nothing is written.
  EXPECT_TRUE(sink_.Text().empty());
}

// Which targets get which events, read from the configuration at each event.
TEST_F(NotifierTest, RunSendsEachEventToTheTargetsThatWantIt) {
  CaptureHttp http;
  RecordingDoer doer;
  SetTargets({Target("default", "ntfy", http.URL("/default")),
              Target("all", "ntfy", http.URL("/all"), {"*"}),
              Target("only-a", "ntfy", http.URL("/only-a"), {}, {"a"}),
              Target("chat", "discord", http.URL("/chat"), {"chat"})});
  Start(doer);

  const std::vector<Event> events = {
      Ev(kEventJoin, "a", "join a"),      Ev(kEventJoin, "b", "join b"),
      Ev(kEventChat, "a", "hi", "Bob"),   Ev(kEventAudit, "", "audit"),
      Ev(kEventSchedule, "", "schedule"), Ev(kEventBan, "", "ban"),
      Ev(kEventFilter, "b", "filter b"),  Ev(kEventLeave, "gone", "leave gone"),
  };
  for (const auto& e : events) hub_->Publish(e);
  const std::map<std::string, std::multiset<std::string>> want = {
      {"/default", {"join a", "join b", "ban", "filter b", "leave gone"}},
      {"/all",
       {"join a", "join b", "Bob: hi", "audit", "schedule", "ban", "filter b", "leave gone"}},
      {"/only-a", {"join a", "ban"}},
      {"/chat",
       {R"({"allowed_mentions":{"parse":[]},"content":"**Island** · Bob: hi",)"
        R"("username":"Tidewatch"})"}},
  };
  size_t total = 0;
  for (const auto& [path, bodies] : want) total += bodies.size();
  ASSERT_TRUE(doer.WaitFinished(total));
  Stop();

  // Every request the notifier made reached the server, and no other was made.
  EXPECT_EQ(doer.Seen().size(), total);
  std::map<std::string, std::multiset<std::string>> got;
  std::map<std::string, std::string> titles;
  for (const auto& r : http.Requests()) {
    got[r.target].insert(r.body);
    if (r.body == "leave gone") titles[r.target] = r.Header("Title");
  }
  EXPECT_EQ(got, want);
  // A server missing from the configuration is labelled with its ID.
  EXPECT_EQ(titles["/default"], "gone");
  EXPECT_TRUE(sink_.Text().empty()) << sink_.Text();
}

TEST_F(NotifierTest, TargetChangesApplyFromTheNextEvent) {
  CaptureHttp old_hook;
  CaptureHttp new_hook;
  HttpClient client;
  SetTargets({Target("t", "ntfy", old_hook.URL())});
  Start(client);

  hub_->Publish(Ev(kEventJoin, "a", "first"));
  ASSERT_TRUE(old_hook.WaitForRequests(1, kWait));
  SetTargets({Target("t", "ntfy", new_hook.URL(), {"chat"})});
  hub_->Publish(Ev(kEventJoin, "a", "second"));
  hub_->Publish(Ev(kEventChat, "a", "third", "Bob"));
  ASSERT_TRUE(new_hook.WaitForRequests(1, kWait));
  Stop();

  ASSERT_EQ(old_hook.Requests().size(), 1u);
  EXPECT_EQ(old_hook.Requests()[0].body, "first");
  ASSERT_EQ(new_hook.Requests().size(), 1u);
  EXPECT_EQ(new_hook.Requests()[0].body, "Bob: third");
}

TEST_F(NotifierTest, FailedSendsAreWrittenOneLineEach) {
  CaptureHttp missing(CaptureAnswer{.status = 404, .reason = "Not Found"});
  CaptureHttp fine;
  const uint16_t port = tw::testing::FreePort();
  RecordingDoer doer;
  SetTargets({Target("gone hook", "json", missing.URL("/SECRET")),
              Target("fine", "json", fine.URL("/ok")),
              Target("down", "ntfy", "http://127.0.0.1:" + std::to_string(port) + "/SECRET")});
  Start(doer);
  hub_->Publish(Ev(kEventBan, "", "ban"));
  ASSERT_TRUE(doer.WaitFinished(3));
  Stop();
  EXPECT_EQ(fine.Requests().size(), 1u);

  std::vector<std::string> lines;
  const std::string text = sink_.Text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(lines[0].rfind("notify down: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "notify gone hook: " + missing.Host() + " answered 404 Not Found");
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  // Each failure also counts for the metrics, under the target's name.
  const std::string counted = hub_->Counts().Render();
  EXPECT_NE(counted.find("tidewatch_notify_failures_total{target=\"gone hook\"} 1\n"),
            std::string::npos)
      << counted;
  EXPECT_NE(counted.find("tidewatch_notify_failures_total{target=\"down\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(counted.find("target=\"fine\""), std::string::npos);
}

TEST_F(NotifierTest, ADeadEndpointDelaysNoOtherTarget) {
  CaptureHttp dead(CaptureAnswer{.hang = true});
  CaptureHttp live;
  HttpClient client(kLongLimit);
  SetTargets({Target("dead", "ntfy", dead.URL()), Target("live", "ntfy", live.URL())});
  Start(client);

  for (size_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    hub_->Publish(Ev(kEventJoin, "a", "join " + std::to_string(i)));
    ASSERT_TRUE(live.WaitForRequests(i, kWait));
    ASSERT_TRUE(dead.WaitForRequests(i, kWait));
  }
  // Every request to the dead endpoint is still waiting for its answer.
  EXPECT_EQ(dead.OpenConnections(), 3u);
  Stop();
  EXPECT_EQ(live.Requests().size(), 3u);
}

TEST_F(NotifierTest, StopCancelsRequestsInFlightAndRunWaitsForThem) {
  CaptureHttp dead(CaptureAnswer{.hang = true});
  RecordingDoer doer(kLongLimit);
  SetTargets({Target("dead", "json", dead.URL("/SECRET"))});
  Start(doer);
  hub_->Publish(Ev(kEventJoin, "a", "join"));
  hub_->Publish(Ev(kEventLeave, "a", "leave"));
  ASSERT_TRUE(dead.WaitForRequests(2, kWait));

  // A test message in flight ends with the same stop.
  Status test_result;
  std::jthread tester([&] { test_result = notifier_->TestNotify("dead"); });
  ASSERT_TRUE(dead.WaitForRequests(3, kWait));

  const auto stopping = std::chrono::steady_clock::now();
  Stop();
  tester.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, kWait);
  // Run returned only once its requests had left the client.
  EXPECT_EQ(doer.Active(), 0);
  EXPECT_TRUE(test_result.IsCancelled()) << test_result.message();
  EXPECT_TRUE(dead.WaitForOpenConnectionsAtMost(0, kWait));
  // Each cancelled event request is reported like any failure.
  const std::string text = sink_.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.rfind("notify dead: ", 0), 0u) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;

  // After the stop a test message fails at once.
  EXPECT_TRUE(notifier_->TestNotify("dead").IsCancelled());
  EXPECT_EQ(dead.Requests().size(), 3u);
}

TEST_F(NotifierTest, RequestsInFlightToOneURLAreLimited) {
  CaptureHttp dead(CaptureAnswer{.hang = true});
  CaptureHttp live;
  HttpClient client(kLongLimit);
  SetTargets({Target("dead", "ntfy", dead.URL()), Target("live", "ntfy", live.URL())});
  Start(client);

  // One event at a time, so that the hub never has to drop one for a
  // notifier that falls behind.
  for (size_t i = 1; i <= kMaxSendsPerTarget; ++i) {
    hub_->Publish(Ev(kEventJoin, "a", "join " + std::to_string(i)));
    ASSERT_TRUE(dead.WaitForRequests(i, kWait)) << i;
    ASSERT_TRUE(live.WaitForRequests(i, kWait)) << i;
  }
  EXPECT_TRUE(sink_.Text().empty()) << sink_.Text();
  hub_->Publish(Ev(kEventJoin, "a", "one too many"));
  ASSERT_TRUE(live.WaitForRequests(kMaxSendsPerTarget + 1, kWait));
  EXPECT_EQ(sink_.Text(), "notify dead: too many requests in flight\n");
  EXPECT_EQ(dead.Requests().size(), kMaxSendsPerTarget);
  Stop();
}

}  // namespace
}  // namespace tw::manager
