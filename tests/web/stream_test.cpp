// GET /api/stream over real HTTP: the greeting and headers, events as
// single data lines, the viewer filter, the keep-alive, the end of the
// subscription when the client leaves, and the grant checked again before
// every message and keep-alive.

#include "web/live_stream.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "manager/event.h"
#include "support/eventually.h"
#include "support/web_fixture.h"
#include "web/json_io.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;
using tw::testing::BearerHeader;
using tw::testing::CookieHeader;
using tw::testing::ErrorOf;
using tw::testing::kWebWait;
using tw::testing::StreamClient;
using tw::testing::WebEnv;
using tw::testing::WebOptions;

// A period no test waits for: the keep-alive stays out of the way.
constexpr auto kNoPing = std::chrono::hours(1);

// The exact bytes of one event on the wire. Tests use it both as the expected text and as the
// marker at which ReadUntil stops.
std::string dataLine(const manager::Event& e) { return "data: " + json::Marshal(e) + "\n\n"; }

// Waits, within kWebWait, until the number of open streams is `n`.
bool waitForStreams(WebEnv& env, size_t n) {
  // The server adds and removes streams in its own time after a client connects or leaves, so the
  // count is polled and not read once.
  return tw::testing::Eventually([&] { return env.server().Streams().Count() == n; }, kWebWait);
}

// Gives each test a fresh WebEnv. The usual course is to open streams, publish events, read up to
// a marker event and compare everything read, so that an extra event shows up as well as a missing
// one.
class StreamTest : public ::testing::Test {
 protected:
  // SetUp has already run this with kNoPing. A test that wants a short period calls it again
  // first, before it opens streams or takes session ids, because the call replaces the whole
  // environment.
  void Start(std::chrono::nanoseconds ping = kNoPing) {
    WebOptions o;
    o.ping_period = ping;
    env_ = std::make_unique<WebEnv>(std::move(o));
    ASSERT_TRUE(env_->ok());
  }
  void SetUp() override { Start(); }

  // Returns the event as Publish gives it back, not the local `e`: its id is not set here, and
  // expected lines must be built from the published form.
  manager::Event publish(std::string type, std::string message, std::string server = "s1") {
    manager::Event e;
    e.server = std::move(server);
    e.type = std::move(type);
    e.message = std::move(message);
    return env_->Publish(e);
  }

  // A stream of the token of `role`, its greeting read and its
  // subscription in place.
  std::unique_ptr<StreamClient> tokenStream(std::string_view role) {
    return open({BearerHeader(env_->Token(role))});
  }
  std::unique_ptr<StreamClient> sessionStream(std::string_view id) {
    return open({CookieHeader(id)});
  }
  // Returns only after the server counts the new stream, so an event published next is not missed.
  // The count is taken before connecting, which means no other stream may open or close during the
  // call. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<StreamClient> open(const std::vector<std::string>& headers) {
    const size_t before = env_->server().Streams().Count();
    auto s = std::make_unique<StreamClient>(env_->address(), headers);
    auto greeting = s->ReadUntil(kStreamGreeting);
    EXPECT_TRUE(greeting.ok()) << greeting.error().message();
    if (greeting.ok()) {
      EXPECT_EQ(*greeting, kStreamGreeting);
    }
    EXPECT_TRUE(waitForStreams(*env_, before + 1));
    return s;
  }

  std::unique_ptr<WebEnv> env_;
};

TEST_F(StreamTest, TheGreetingAndTheHeaders) {
  StreamClient s(env_->address(), {BearerHeader(env_->Token("viewer"))});
  auto head = s.Head();
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 ")) << *head;
  // Each text ends in CRLF, so the value has to match to its end and not just as a prefix.
  for (const char* line : {"Content-Type: text/event-stream\r\n", "X-Accel-Buffering: no\r\n",
                           "Cache-Control: no-store\r\n", "Transfer-Encoding: chunked\r\n",
                           "X-Frame-Options: DENY\r\n"}) {
    EXPECT_NE(head->find(line), std::string::npos) << line << " in " << *head;
  }
  auto first = s.ReadUntil("\n\n");
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Written out instead of using kStreamGreeting, so that a change of the constant is noticed
  // here.
  EXPECT_EQ(*first, ": connected\n\n");
}

TEST_F(StreamTest, NobodySignedInGets401) {
  StreamClient s(env_->address(), {});
  auto head = s.Head();
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_TRUE(head->starts_with("HTTP/1.1 401 ")) << *head;
  EXPECT_EQ(env_->server().Streams().Count(), 0u);
}

TEST_F(StreamTest, WithoutStreamingTheAnswerIs500) {
  // A Response that does not come from the HTTP server cannot stream.
  Request req;
  req.method = "GET";
  req.target = req.path = "/api/stream";
  // A valid token, so that the request gets past the sign-in check and fails for want of streaming
  // alone.
  req.headers = {{"Authorization", "Bearer " + env_->Token("viewer")}};
  Response resp;
  env_->server().RequestHandler()(req, resp);
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, "{\"error\":\"Streaming not supported\"}\n");
  EXPECT_EQ(env_->server().Streams().Count(), 0u);
}

TEST_F(StreamTest, EveryEventIsOneDataLine) {
  auto s = tokenStream("viewer");
  // The line break in the message must come out escaped by JSON; a raw one would split the event
  // into two lines.
  manager::Event a = publish("chat", "first line\nsecond line");
  manager::Event b = publish("join", "Ann <joined> & \"left\"");
  auto got = s->ReadUntil(dataLine(b));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, dataLine(a) + dataLine(b));
  // The first line break must be the first of the closing two. For "data: {}\n\n", 10 bytes long,
  // that is position 8.
  EXPECT_EQ(dataLine(a).find('\n'), dataLine(a).size() - 2) << "one line, then the blank one";
  EXPECT_EQ(JsonBytes(a), json::Marshal(a));
}

TEST_F(StreamTest, ViewersMissAuditAndErrorEventsModeratorsAndAdminsDoNot) {
  // Signing in is an audit event: done before any stream opens.
  const std::string session = env_->SignIn("admin");
  auto viewer = tokenStream("viewer");
  auto moderator = tokenStream("moderator");
  auto admin = sessionStream(session);

  std::vector<manager::Event> all;
  for (const char* type : {"audit", "chat", "error", "join", "leave"}) {
    all.push_back(publish(type, std::string("a ") + type));
  }
  // A chat event is visible to all three roles, so each reader has a marker to stop at, whatever
  // its filter drops before it.
  manager::Event end = publish("chat", "the end");
  all.push_back(end);

  std::string seen_by_viewer, seen_by_all;
  for (const auto& e : all) {
    seen_by_all += dataLine(e);
    // Of the six events the viewer is due four: chat, join, leave and the closing chat.
    if (e.type != "audit" && e.type != "error") seen_by_viewer += dataLine(e);
  }
  struct Case {
    const char* name;
    StreamClient* s;
    std::string want;
  };
  const Case cases[] = {{"viewer", viewer.get(), seen_by_viewer},
                        {"moderator", moderator.get(), seen_by_all},
                        {"admin", admin.get(), seen_by_all}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.s->ReadUntil(dataLine(end));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(StreamTest, EventsBeforeTheStreamAreNotReplayed) {
  publish("chat", "too early");
  auto s = tokenStream("viewer");
  manager::Event later = publish("chat", "in time");
  auto got = s->ReadUntil(dataLine(later));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, dataLine(later));
}

TEST_F(StreamTest, AQuietStreamPingsEveryPeriod) {
  Start(150ms);
  auto s = tokenStream("viewer");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto got = s->ReadUntil("\n\n");
    ASSERT_TRUE(got.ok()) << got.error().message();
    // open() has already consumed the greeting, so the next block can only be a ping.
    EXPECT_EQ(*got, ": ping\n\n");
  }
  // Events and pings share the stream.
  manager::Event e = publish("chat", "between pings");
  auto got = s->ReadUntil(dataLine(e));
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Pings may arrive before the event, so only the end of the text is fixed; what precedes it must
  // be whole pings.
  EXPECT_TRUE(got->ends_with(dataLine(e)));
  std::string rest = got->substr(0, got->size() - dataLine(e).size());
  // Steps by the length of one ping: with 8 bytes each, two pings are compared at 0 and 8. A
  // leftover fragment gives a short piece and fails.
  for (size_t at = 0; at < rest.size(); at += std::string_view(kStreamPing).size()) {
    EXPECT_EQ(rest.substr(at, std::string_view(kStreamPing).size()), kStreamPing) << rest;
  }
}

TEST_F(StreamTest, AClientThatLeavesIsUnsubscribed) {
  auto a = tokenStream("viewer");
  auto b = tokenStream("admin");
  EXPECT_EQ(env_->server().Streams().Count(), 2u);
  a->Close();
  ASSERT_TRUE(waitForStreams(*env_, 1));
  // The other stream goes on.
  manager::Event e = publish("chat", "still here");
  auto got = b->ReadUntil(dataLine(e));
  ASSERT_TRUE(got.ok()) << got.error().message();
  b->Close();
  ASSERT_TRUE(waitForStreams(*env_, 0));
  // Nothing is queued for the streams that left.
  for (int i = 0; i < 100; ++i) publish("chat", "to nobody");
  EXPECT_EQ(env_->server().Streams().Count(), 0u);
}

TEST_F(StreamTest, ManyStreamsGetEveryEventInOrder) {
  std::vector<std::unique_ptr<StreamClient>> streams;
  // Roles alternate, but only chat events are published, so viewers and moderators are due the
  // same text.
  for (int i = 0; i < 6; ++i) streams.push_back(tokenStream(i % 2 ? "viewer" : "moderator"));
  std::string want;
  std::vector<std::jthread> publishers;
  // Fewer events than a subscriber queue holds, so none may be dropped.
  std::vector<manager::Event> published(40);
  for (int t = 0; t < 4; ++t) {
    publishers.emplace_back([&, t] {
      // Each thread writes its own ten slots (thread 2 fills 20 to 29) of a vector sized
      // beforehand, so the writes need no lock.
      for (int i = 0; i < 10; ++i) published[t * 10 + i] = publish("chat", "message");
    });
  }
  // Destroying the jthreads joins them; without this the sort below would race with the
  // publishers.
  publishers.clear();
  // The slots are grouped by thread, while the streams are expected to deliver in order of id.
  std::sort(published.begin(), published.end(),
            [](const auto& x, const auto& y) { return x.id < y.id; });
  for (const auto& e : published) want += dataLine(e);
  for (auto& s : streams) {
    auto got = s->ReadUntil(dataLine(published.back()));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

// An open stream is a standing grant of access: it ends as soon as the
// grant is gone, at the next message or keep-alive, without delivering it.
TEST_F(StreamTest, SigningOutEndsTheStream) {
  const std::string id = env_->SignIn("viewer");
  auto s = sessionStream(id);
  auto out = env_->AsSession(id, {.method = "POST", .path = "/api/logout"});
  ASSERT_EQ(out.status, 200);
  // With the keep-alive an hour away, this event is what makes the server check the grant again.
  publish("chat", "after the sign-out");
  auto rest = s->ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_EQ(*rest, "");
  EXPECT_TRUE(waitForStreams(*env_, 0));
}

TEST_F(StreamTest, EndsWhenTheSessionExpires) {
  const std::string id = env_->SignIn("viewer");
  auto session = sessionStream(id);
  auto token = tokenStream("viewer");
  // One second past the twelve hours a session lasts.
  env_->clock().Advance(std::chrono::hours(12) + 1s);
  manager::Event e = publish("chat", "after twelve hours");
  auto rest = session->ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_EQ(*rest, "");
  // Tokens do not expire.
  auto got = token->ReadUntil(dataLine(e));
  EXPECT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(waitForStreams(*env_, 1));
}

TEST_F(StreamTest, EndsWhenItsUserIsDeleted) {
  const std::string moderator = env_->SignIn("moderator");
  // Signing in is an audit event. Done after the moderator's stream opened, it would be delivered
  // there and `rest` would not be empty.
  const std::string admin = env_->SignIn("admin");
  auto deleted = sessionStream(moderator);
  auto staying = sessionStream(admin);
  env_->Configure([](config::Config& cfg) {
    std::erase_if(cfg.users, [](const config::User& u) { return u.name == "moderator"; });
  });
  manager::Event e = publish("chat", "who hears this");
  auto rest = deleted->ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_EQ(*rest, "");
  auto got = staying->ReadUntil(dataLine(e));
  EXPECT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(waitForStreams(*env_, 1));
}

TEST_F(StreamTest, DeletingTheTokenEndsItsStreamsAtTheNextPing) {
  // No event is published in this test, so the keep-alive is the only occasion for checking the
  // grant.
  Start(100ms);
  auto viewer = tokenStream("viewer");
  auto admin = tokenStream("admin");
  auto ping = viewer->ReadUntil(kStreamPing);
  ASSERT_TRUE(ping.ok()) << ping.error().message();
  env_->Configure([](config::Config& cfg) {
    std::erase_if(cfg.tokens, [](const config::Token& t) { return t.name == "viewer-token"; });
  });
  auto rest = viewer->ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  // Pings sent before the token was deleted may still be unread, so the rest need not be empty; it
  // must only hold no event.
  EXPECT_EQ(rest->find("data:"), std::string::npos) << *rest;
  ASSERT_TRUE(waitForStreams(*env_, 1));
  // The other token's stream goes on pinging.
  auto more = admin->ReadUntil(kStreamPing);
  EXPECT_TRUE(more.ok()) << more.error().message();
}

TEST_F(StreamTest, ARoleChangeAppliesToTheOpenStream) {
  const std::string id = env_->SignIn("viewer");
  auto s = sessionStream(id);
  auto setRole = [&](std::string_view role) {
    env_->Configure([&](config::Config& cfg) {
      for (auto& u : cfg.users) {
        if (u.name == "viewer") u.role = role;
      }
    });
  };
  // Returns all that was read up to the marker, so equality with the marker's line alone proves
  // that the event before it was withheld.
  auto readTo = [&](const manager::Event& marker) {
    auto got = s->ReadUntil(dataLine(marker));
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got.ok() ? *got : "";
  };

  manager::Event hidden = publish("audit", "hidden while a viewer", "");
  manager::Event m1 = publish("chat", "marker 1");
  EXPECT_EQ(readTo(m1), dataLine(m1));

  setRole(config::kModerator);
  manager::Event shown = publish("audit", "shown to a moderator", "");
  manager::Event m2 = publish("chat", "marker 2");
  // The audit event withheld earlier does not turn up after the promotion; the new role counts
  // only for events published from then on.
  EXPECT_EQ(readTo(m2), dataLine(shown) + dataLine(m2));

  setRole(config::kViewer);
  manager::Event hidden_again = publish("error", "hidden again", "");
  manager::Event m3 = publish("chat", "marker 3");
  EXPECT_EQ(readTo(m3), dataLine(m3));
  (void)hidden;
  (void)hidden_again;
}

TEST_F(StreamTest, TheHttpServerStoppingEndsEveryStream) {
  auto a = tokenStream("viewer");
  auto b = tokenStream("admin");
  // Destroys the environment, server included, while the clients, which the test owns, are still
  // connected. Reading to the end then succeeds only if the server closed the connections; one
  // left open would time out.
  env_.reset();
  for (StreamClient* s : {a.get(), b.get()}) {
    auto rest = s->ReadToEnd();
    EXPECT_TRUE(rest.ok()) << rest.error().message();
  }
}

// Past max_streams open streams, one more is refused at once; a place that
// is given back can be taken again.
TEST_F(StreamTest, StreamsPastTheirCapAreRefused) {
  ASSERT_TRUE(env_->Configure([](config::Config& c) { c.max_streams = 2; }));
  auto a = tokenStream("viewer");
  auto b = tokenStream("admin");
  ASSERT_TRUE(waitForStreams(*env_, 2));

  // A plain call and not tokenStream(), because open() expects a greeting and one more stream in
  // the count.
  tw::testing::WebReply refused = env_->AsToken("viewer", {.path = "/api/stream"});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(ErrorOf(refused), "Too many live streams; try again later");
  EXPECT_EQ(env_->server().Streams().Count(), 2u);

  a->Close();
  // The place is free only once the server has noticed the departure; opening the next stream
  // sooner could be refused.
  ASSERT_TRUE(waitForStreams(*env_, 1));
  auto c = tokenStream("moderator");
  ASSERT_TRUE(waitForStreams(*env_, 2));
  manager::Event e = publish("chat", "both hear it");
  for (StreamClient* s : {b.get(), c.get()}) {
    auto got = s->ReadUntil(dataLine(e));
    EXPECT_TRUE(got.ok()) << got.error().message();
  }
}

}  // namespace
}  // namespace tw::web
