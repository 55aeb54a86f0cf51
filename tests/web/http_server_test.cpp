/*
 * Tests the HTTP server and its event streams over real TCP connections. A test usually adds
 * routes to router_, calls StartServer and then talks to address_, either with hand-written bytes
 * on a RawConn or with a whole call through Get or Fetch. Handlers run on the server's threads, so
 * a test steers them from outside: a Gate holds a handler at a known point, and a StreamSlot
 * passes an open stream back to the test. Gates must be opened before the server is destroyed,
 * because its destruction waits for running handlers. Time limits are tested by shortening the one
 * in question and leaving the others long or at their defaults.
 */
#include "web/http_server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "web/event_stream.h"
#include "web_test_util.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::Get;
using testing::kWebWait;
using testing::RawConn;
using testing::RawRequest;
using testing::WebCall;
using testing::WebReply;
using tw::testing::Eventually;
using Clock = std::chrono::steady_clock;

// A door that handlers wait at until the test opens it; the test can wait
// for handlers to arrive. Every wait is bounded.
class Gate {
 public:
  // Handler side: arrives, then waits until open. False if never opened.
  bool Pass() {
    // The arrival is counted and announced before the wait begins, so a test in WaitArrived wakes
    // while the handler is still held. wait_for gives up the lock while it sleeps; otherwise Open
    // could never get in.
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, kWebWait, [&] { return open_; });
  }
  // arrived_ never goes down, so this also holds for handlers that have already passed through.
  // False means that fewer than n came within kWebWait.
  bool WaitArrived(int n = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWebWait, [&] { return arrived_ >= n; });
  }
  // A gate can't be closed again: handlers that arrive later pass at once, and a second Open
  // changes nothing.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts the handlers that ever arrived, not those waiting now. Tests use it to show that a
  // handler did not run.
  int Arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  // Guards arrived_ and open_. Both sides wait on the one cv_, which is why each change notifies
  // all waiters.
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Streams handed from handlers to the test.
class StreamSlot {
 public:
  void Put(std::shared_ptr<EventStream> s) {
    std::lock_guard lock(mu_);
    streams_.push_back(std::move(s));
    cv_.notify_all();
  }
  // `index` counts streams in the order they were put. The stream stays in the slot, so asking
  // twice for the same index gives the same stream. Returns null if it doesn't come within
  // kWebWait.
  std::shared_ptr<EventStream> Wait(size_t index = 0) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWebWait, [&] { return streams_.size() > index; })) return nullptr;
    return streams_[index];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Holds a reference to every stream for as long as the fixture lives, so a stream object can
  // still be asked about after its connection or server has gone.
  std::vector<std::shared_ptr<EventStream>> streams_;
};

// Reads stream chunks until `n` bytes of data have come (chunks may merge
// several sends).
Result<std::string> ReadStreamBytes(RawConn& conn, size_t n) {
  std::string got;
  // Whole chunks are appended, so the result can be longer than n when more was sent. Tests that
  // compare it exactly ask for all the bytes sent so far.
  while (got.size() < n) {
    auto chunk = conn.ReadChunk();
    if (!chunk.ok()) return chunk.error();
    // An empty chunk is the end marker of chunked encoding. Ending before n bytes is an error, and
    // its text shows what did arrive.
    if (chunk->empty()) return Error("the stream ended after \"" + got + "\"");
    got += *chunk;
  }
  return got;
}

// True once connecting to `address` is refused, polling for up to kWebWait.
bool WaitRefused(const std::string& address) {
  // Any failure to connect counts as refused, a time-out included. An attempt that succeeds leaves
  // a connection that is dropped right away, so polling doesn't pile up open connections.
  return Eventually([&] { return !net::TcpConn::Dial(address, 5s).ok(); }, kWebWait);
}

// Adds to ServerFixture what the stream and gate tests share. Routes go into router_ before
// StartServer; handlers and callbacks reach test state through `this` or through references to
// gates that the fixture owns.
class HttpServerTest : public testing::ServerFixture {
 protected:
  // An event-stream route at /api/stream that greets, hands the stream to
  // slot_ and calls `setup` with it.
  void AddStreamRoute(std::function<void(const std::shared_ptr<EventStream>&)> setup = {},
                      RouteOptions options = {}) {
    router_.Handle(
        "GET", "/api/stream",
        [this, setup](Request&, Response& resp) {
          auto s = resp.StartStream();
          // The assertion returns from the handler, not from the test, so after a failure nothing
          // is put into slot_ and the waiting test gets null.
          ASSERT_NE(s, nullptr);
          resp.Set("Content-Type", "text/event-stream");
          resp.Set("X-Accel-Buffering", "no");
          s->Send(": connected\n\n");
          // `setup` runs before the stream is handed over, so once slot_.Wait() returns, the
          // timers and close or wake functions are in place.
          if (setup) setup(s);
          slot_.Put(s);
        },
        options);
  }

  // Opens a stream on a raw connection and reads its head and greeting.
  std::unique_ptr<RawConn> OpenStream(std::string* head_out = nullptr) {
    // Returns null on a failure, after recording it; callers must check before they read. It uses
    // EXPECT with a return because an ASSERT can't be used in a function that returns a value.
    auto conn = std::make_unique<RawConn>(address_);
    EXPECT_TRUE(conn->ok()) << conn->dial_error();
    if (!conn->ok()) return nullptr;
    EXPECT_TRUE(conn->Write(RawRequest("GET", "/api/stream")).ok());
    auto head = conn->ReadHead();
    EXPECT_TRUE(head.ok()) << head.error().message();
    if (!head.ok()) return nullptr;
    if (head_out) *head_out = *head;
    auto greeting = conn->ReadChunk();
    EXPECT_TRUE(greeting.ok()) << greeting.error().message();
    // The greeting was sent while the handler was still running, so this also shows that bytes
    // sent before the head is written are kept and follow it.
    EXPECT_EQ(greeting.ok() ? *greeting : "", ": connected\n\n");
    return conn;
  }

  void TearDown() override {
    // The gates open first: if a test stopped early, its handler would otherwise sit in Pass and
    // hold up the server's end until kWebWait ran out.
    for (auto& g : gates_) g->Open();
    ServerFixture::TearDown();
  }

  // A gate that stays valid until the server is gone, and is opened then.
  Gate& NewGate() {
    // Each gate is allocated on its own, so the reference stays valid when the vector grows.
    gates_.push_back(std::make_unique<Gate>());
    return *gates_.back();
  }

  // State that handlers and stream callbacks use lives here, so that it
  // outlives the server even when a test stops early.
  std::vector<std::unique_ptr<Gate>> gates_;
  StreamSlot slot_;
  // Set by a stream's close function. A promise takes a value once and throws the second time, so
  // a test may connect it to a single stream, and the close function must run just once.
  std::promise<void> closed_;
  // Written by a timer callback on a server thread and read by the test thread, hence atomic.
  std::atomic<int> ticks_{0};
  // Guards queue_. The publisher and the wake function both take it.
  std::mutex publisher_mu_;
  std::deque<std::string> queue_;
};

// Describes the request as the handler saw it, one field per line.
void Echo(Request& req, Response& resp) {
  resp.Set("Content-Type", "text/plain");
  // target, path and query are shown as they came, while Param is percent-decoded: "/echo/a%20b"
  // keeps its path but gives the id "a b". A header the request lacks shows up as empty text.
  resp.body = "method=" + req.method + "\ntarget=" + req.target + "\npath=" + req.path +
              "\nquery=" + req.query + "\nid=" + std::string(req.Param("id")) +
              "\nx-a=" + std::string(req.Header("x-a")) +
              "\nversion=" + std::to_string(req.version) + "\nbody=" + req.body + "\n";
}

TEST_F(HttpServerTest, HandlersSeeTheRequest) {
  router_.Handle("POST", "/echo/{id}", Echo);
  router_.Handle("GET", "/echo/{id}", Echo);
  StartServer();
  struct Case {
    std::string name, request, body;
  };
  const Case cases[] = {
      {"content-length body",
       "POST /echo/a%20b?x=1&y=two+words HTTP/1.1\r\nHost: t\r\nX-A: hello\r\n"
       "Content-Length: 5\r\n\r\nhello",
       "method=POST\ntarget=/echo/a%20b?x=1&y=two+words\npath=/echo/a%20b\n"
       "query=x=1&y=two+words\nid=a b\nx-a=hello\nversion=11\nbody=hello\n"},
      {"chunked body",
       "POST /echo/c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       "method=POST\ntarget=/echo/c\npath=/echo/c\nquery=\nid=c\nx-a=\nversion=11\n"
       "body=hello world\n"},
      {"absolute form", "GET http://t/echo/d?q=1 HTTP/1.1\r\nHost: t\r\n\r\n",
       "method=GET\ntarget=http://t/echo/d?q=1\npath=/echo/d\nquery=q=1\nid=d\nx-a=\n"
       "version=11\nbody=\n"},
      {"HTTP/1.0", "GET /echo/e HTTP/1.0\r\n\r\n",
       "method=GET\ntarget=/echo/e\npath=/echo/e\nquery=\nid=e\nx-a=\nversion=10\nbody=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(address_);
    ASSERT_TRUE(conn.ok()) << conn.dial_error();
    ASSERT_TRUE(conn.Write(c.request).ok());
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->second, c.body);
  }
}

// The handler learns whether it runs where it may block, as its route's
// options (or the route's blocks_now for this request) chose.
TEST_F(HttpServerTest, HandlersLearnWhetherTheyMayBlock) {
  // The same handler serves each route, so a difference in the answers can only come from the
  // route options.
  Handler tell = [](Request& req, Response& resp) {
    resp.body = req.may_block ? "may block" : "must not block";
  };
  router_.Handle("GET", "/io", tell, RouteOptions{.blocking = false});
  router_.Handle("GET", "/pool", tell, RouteOptions{.blocking = true});
  router_.Handle("GET", "/slow", tell, RouteOptions{.blocking = true, .slow = true});
  // blocks_now is asked per request and can read the path parameters. For "build" it overrides
  // blocking = false, so one route can answer cheap requests inline and send costly ones to the
  // pool.
  router_.Handle("GET", "/planned/{x}", tell,
                 RouteOptions{.blocking = false, .blocks_now = [](const Request& head) {
                                return head.Param("x") == "build";
                              }});
  StartServer();
  struct Case {
    std::string path, body;
  };
  const Case cases[] = {
      {"/io", "must not block"},
      {"/pool", "may block"},
      {"/slow", "may block"},
      {"/planned/build", "may block"},
      {"/planned/cached", "must not block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawConn conn(address_);
    ASSERT_TRUE(conn.ok()) << conn.dial_error();
    ASSERT_TRUE(conn.Write("GET " + c.path + " HTTP/1.1\r\nHost: t\r\n\r\n").ok());
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->second, c.body);
  }
}

TEST_F(HttpServerTest, RemoteAddressIsTheTcpPeer) {
  router_.Handle("GET", "/peer", [](Request& req, Response& resp) { resp.body = req.remote_addr; });
  StartServer();
  WebReply r = Get(address_, "/peer");
  ASSERT_EQ(r.status, 200) << r.error;
  ASSERT_TRUE(r.body.starts_with("127.0.0.1:")) << r.body;
  std::string port = r.body.substr(10);
  EXPECT_FALSE(port.empty());
  EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos);
  // The client's port differs from the one the server listens on; if they were equal, the handler
  // would have been given the server's own address.
  EXPECT_NE("127.0.0.1:" + port, address_);
}

TEST_F(HttpServerTest, KeepAliveAndConnectionClose) {
  router_.Handle("GET", "/a", [](Request&, Response& resp) { resp.body = "a"; });
  router_.Handle("GET", "/bye", [](Request&, Response& resp) {
    resp.Set("Connection", "close");
    resp.body = "bye";
  });
  StartServer();

  {
    SCOPED_TRACE("requests one after another on one connection");
    RawConn conn(address_);
    ASSERT_TRUE(conn.ok());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(conn.Write(RawRequest("GET", "/a")).ok());
      auto answer = conn.ReadAnswer();
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      // The loop would fail on its second write or read if the server closed the connection after
      // an answer.
      EXPECT_TRUE(answer->first.starts_with("HTTP/1.1 200 OK\r\n"));
      EXPECT_EQ(answer->second, "a");
    }
  }
  {
    SCOPED_TRACE("pipelined requests answered in order");
    RawConn conn(address_);
    ASSERT_TRUE(conn.ok());
    // All three requests leave in one write before any answer is read. The 404 in the middle must
    // neither end the connection nor swallow the request after it.
    ASSERT_TRUE(conn.Write(RawRequest("GET", "/a") + RawRequest("GET", "/nothing") +
                           RawRequest("GET", "/a"))
                    .ok());
    std::vector<std::string> statuses;
    for (int i = 0; i < 3; ++i) {
      auto answer = conn.ReadAnswer();
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      // Twelve characters cover "HTTP/1.1 200", the version and the code without the reason text.
      statuses.push_back(answer->first.substr(0, 12));
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 200", "HTTP/1.1 404", "HTTP/1.1 200"}));
  }
  struct Case {
    std::string name, request, body;
  };
  // Three ways to end a connection after its answer: the client's header, the older protocol
  // version with no request to stay open, and a header set by the handler.
  const Case closing[] = {
      {"client asks", RawRequest("GET", "/a", "Connection: close\r\n"), "a"},
      {"HTTP/1.0 without keep-alive", "GET /a HTTP/1.0\r\n\r\n", "a"},
      {"handler asks", RawRequest("GET", "/bye"), "bye"},
  };
  for (const auto& c : closing) {
    SCOPED_TRACE(c.name);
    RawConn conn(address_);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.Write(c.request).ok());
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->second, c.body);
    // Reading on to the end shows two things at once: the server closed its side, and nothing
    // followed the answer.
    auto rest = conn.ReadToEnd();
    ASSERT_TRUE(rest.ok()) << rest.error().message();  // closed, not timed out
    EXPECT_EQ(*rest, "");
  }
}

// The handler side decides what an over-long body means, after its own
// checks, as the dashboard's endpoints do.
class BodyLimitTest : public HttpServerTest {
 protected:
  void SetUp() override {
    router_.Handle(
        "POST", "/api/login",
        [](Request& req, Response& resp) {
          // Checked before the size, so an over-long login without the header is answered 403 and
          // not 400. That is only possible because the server calls the handler for such a body
          // and sets body_too_large, instead of answering by itself.
          if (req.Header("X-Tidewatch") != "1")
            return WriteError(resp, 403, "missing X-Tidewatch header");
          if (req.body_too_large) return WriteError(resp, 400, "bad request");
          resp.body = std::to_string(req.body.size());
        },
        RouteOptions{.max_body = 4096});
    // No max_body is given, so the default limit applies; the cases show that 1 MiB still passes
    // and 2 MiB does not.
    router_.Handle("PUT", "/api/settings", [](Request& req, Response& resp) {
      if (req.body_too_large) return WriteError(resp, 413, "request too large");
      resp.body = std::to_string(req.body.size());
    });
    StartServer();
  }
};

TEST_F(BodyLimitTest, PerRouteLimits) {
  const std::string mib(1024 * 1024, 'x');
  struct Case {
    std::string name;
    WebCall call;
    int status;
    std::string body;
    bool closes;
  };
  // `closes` is true for the bodies over the limit: the rest of such a body is still on its way,
  // and on a kept connection it would be taken for the next request. 4096 bytes pass and 4097
  // don't, so the limit itself is allowed. The error texts come back with a capital first letter,
  // which WriteError adds.
  const Case cases[] = {
      {"login at the limit",
       {.method = "POST",
        .path = "/api/login",
        .body = std::string(4096, 'x'),
        .headers = {"X-Tidewatch: 1"}},
       200,
       "4096",
       false},
      {"login over the limit",
       {.method = "POST",
        .path = "/api/login",
        .body = std::string(4097, 'x'),
        .headers = {"X-Tidewatch: 1"}},
       400,
       "{\"error\":\"Bad request\"}\n",
       true},
      {"login over the limit without the header",
       {.method = "POST", .path = "/api/login", .body = std::string(5000, 'x')},
       403,
       "{\"error\":\"Missing X-Tidewatch header\"}\n",
       true},
      {"settings at 1 MiB",
       {.method = "PUT", .path = "/api/settings", .body = mib},
       200,
       std::to_string(mib.size()),
       false},
      {"settings of 2 MiB",
       {.method = "PUT", .path = "/api/settings", .body = mib + mib},
       413,
       "{\"error\":\"Request too large\"}\n",
       true},
      {"settings of 2 MiB asking to continue",
       {.method = "PUT", .path = "/api/settings", .body = mib + mib, .expect_continue = true},
       413,
       "{\"error\":\"Request too large\"}\n",
       true},
      {"settings at 1 MiB asking to continue",
       {.method = "PUT", .path = "/api/settings", .body = mib, .expect_continue = true},
       200,
       std::to_string(mib.size()),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebReply r = Fetch(address_, c.call);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Comparing the two truth values tests both directions: a connection that should stay open
    // must not announce its end either.
    EXPECT_EQ(r.Header("Connection") == "close", c.closes);
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  }
}

TEST_F(BodyLimitTest, ChunkedBodyOverTheLimit) {
  RawConn conn(address_);
  ASSERT_TRUE(conn.ok());
  // The server stops reading once the limit is passed; the writer may then
  // see the connection close under it, which is fine.
  std::jthread writer([&conn] {
    // The chunk size is written in hexadecimal: 10000 is 65536, the 64 KiB of the chunk.
    std::string chunk(64 * 1024, 'y');
    std::string framed = "10000\r\n" + chunk + "\r\n";
    if (!conn.Write("PUT /api/settings HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n")
             .ok()) {
      return;
    }
    // 32 chunks of 64 KiB are 2 MiB, twice what the route takes. With no Content-Length the server
    // can't know this from the head and has to count while it reads.
    for (int i = 0; i < 32; ++i) {
      if (!conn.Write(framed).ok()) return;
    }
    (void)conn.Write("0\r\n\r\n");
  });
  // Read while the writer is still sending, as the answer may come before the body is complete.
  // The writer is declared after conn, so it is joined before the connection object goes away.
  auto answer = conn.ReadAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(answer->first.starts_with("HTTP/1.1 413 "));
  EXPECT_EQ(answer->second, "{\"error\":\"Request too large\"}\n");
}

TEST_F(HttpServerTest, HalfAHeaderIsCutOff) {
  router_.Handle("GET", "/a", [](Request&, Response& resp) { resp.body = "a"; });
  // Only the header limit is shortened, so it is what ends these connections.
  StartServer({.header_timeout = 300ms});
  struct Case {
    std::string name, sent;
  };
  const Case cases[] = {
      {"half a header", "GET /a HTTP/1.1\r\nHost: t\r\n"},
      {"nothing at all", ""},
      {"a request line only", "GET /a HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock starts before the connection is opened, so the time measured can't come out
    // shorter than the limit the server applied.
    auto start = Clock::now();
    RawConn conn(address_);
    ASSERT_TRUE(conn.ok());
    // The empty case sends nothing at all: the limit must run from the start of the connection,
    // not from the first byte.
    if (!c.sent.empty()) {
      ASSERT_TRUE(conn.Write(c.sent).ok());
    }
    auto rest = conn.ReadToEnd();
    ASSERT_TRUE(rest.ok()) << rest.error().message();  // closed, not left open
    EXPECT_EQ(*rest, "");                              // without an answer
    EXPECT_GE(Clock::now() - start, 300ms);
  }
  // A whole header in time is answered.
  WebReply r = Get(address_, "/a");
  EXPECT_EQ(r.status, 200) << r.error;
}

TEST_F(HttpServerTest, ASlowBodyIsCutOff) {
  router_.Handle("POST", "/a", [](Request&, Response& resp) { resp.body = "a"; });
  // The head arrives complete, and 5 of the 10 announced bytes follow. With the header limit at 10
  // s, the 500 ms for the whole request run out first.
  StartServer({.header_timeout = 10s, .request_timeout = 500ms});
  auto start = Clock::now();
  RawConn conn(address_);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.Write("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n12345").ok());
  auto rest = conn.ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  // The connection ends without an answer, and the handler's "a" must not appear for a body that
  // never became complete.
  EXPECT_EQ(*rest, "");
  EXPECT_GE(Clock::now() - start, 500ms);
}

TEST_F(HttpServerTest, AnIdleKeepAliveConnectionIsClosed) {
  router_.Handle("GET", "/a", [](Request&, Response& resp) { resp.body = "a"; });
  // The other two limits are ten times kWebWait, so neither can be the cause if the connection
  // ends in time.
  StartServer(
      {.header_timeout = 10 * kWebWait, .request_timeout = 10 * kWebWait, .idle_timeout = 300ms});
  RawConn conn(address_);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.Write(RawRequest("GET", "/a")).ok());
  auto answer = conn.ReadAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  // Only the idle limit can close it before the read gives up: the other
  // limits are far longer.
  auto rest = conn.ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_EQ(*rest, "");
}

TEST_F(HttpServerTest, ASlowHandlerDoesNotDelayAnother) {
  router_.Handle("GET", "/fast", [](Request&, Response& resp) { resp.body = "fast"; });
  router_.Handle(
      "GET", "/inline", [](Request&, Response& resp) { resp.body = "inline"; },
      RouteOptions{.blocking = false});
  struct Case {
    std::string name;
    int workers;
    std::string other;
  };
  const Case cases[] = {
      {"two blocking handlers on the pool", 8, "/fast"},
      {"the only worker busy, an inline route", 1, "/inline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server of the previous round goes before the router is changed, so no running server
    // uses the routes while /slow is registered anew.
    server_.reset();
    Gate& gate = NewGate();
    // The second round registers /slow again with its own gate. If the earlier handler still
    // answered, it would pass its open gate and the WaitArrived below would time out.
    router_.Handle("GET", "/slow", [&gate](Request&, Response& resp) {
      resp.body = gate.Pass() ? "slow" : "never opened";
    });
    StartServer({.worker_threads = c.workers});
    auto slow = std::async(std::launch::async, [&] { return Get(address_, "/slow"); });
    // From here on the slow handler certainly occupies a worker. With one worker, only a route
    // that runs without the pool can still be answered.
    ASSERT_TRUE(gate.WaitArrived());
    WebReply other = Get(address_, c.other);
    EXPECT_EQ(other.status, 200) << other.error;
    // Each body is its path without the slash, so "/fast" must answer "fast".
    EXPECT_EQ(other.body, c.other.substr(1));
    // The slow one is still held at the gate.
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    gate.Open();
    WebReply s = slow.get();
    EXPECT_EQ(s.status, 200) << s.error;
    EXPECT_EQ(s.body, "slow");
  }
}

// Sign-ins are slow on purpose; a burst of them waits for the slow pool and
// takes neither the workers of every other blocking route nor more than the
// pool's threads.
TEST_F(HttpServerTest, SlowRoutesWaitForTheirOwnPool) {
  router_.Handle("GET", "/fast", [](Request&, Response& resp) { resp.body = "fast"; });
  Gate& gate = NewGate();
  router_.Handle(
      "GET", "/slow",
      [&gate](Request&, Response& resp) { resp.body = gate.Pass() ? "slow" : "never opened"; },
      RouteOptions{.blocking = true, .slow = true});
  // One thread in each pool makes sharing visible: if slow routes used the ordinary worker, /fast
  // could not be answered while the gate is closed.
  StartServer({.worker_threads = 1, .slow_threads = 1});
  auto first = std::async(std::launch::async, [&] { return Get(address_, "/slow"); });
  ASSERT_TRUE(gate.WaitArrived());
  auto second = std::async(std::launch::async, [&] { return Get(address_, "/slow"); });
  WebReply other = Get(address_, "/fast");
  EXPECT_EQ(other.status, 200) << other.error;
  EXPECT_EQ(gate.Arrived(), 1) << "a second slow handler ran beside the first";
  gate.Open();
  // Goes through pointers because futures can't be copied into the list.
  for (auto* slow : {&first, &second}) {
    WebReply r = slow->get();
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, "slow");
  }
  // The second request was kept waiting, not dropped: it ran after the first.
  EXPECT_EQ(gate.Arrived(), 2);
}

// Slow requests wait in a queue of slow_queue places, lowest rank first. A
// newcomer finding it full is turned away at once, unless its rank is lower
// than the last one waiting, which then gives up its place; an admission
// may also refuse a request itself. Places are given back either way.
TEST_F(HttpServerTest, SlowRequestsWaitInABoundedRankedQueue) {
  Gate& gate = NewGate();
  std::mutex mu;
  std::vector<std::string> ran;  // Guarded by mu.
  // Counts the tickets alive, up in `admit` and down when a ticket's hold is released. The test
  // uses it to see that a request has been queued and, at the end, that each place was given back.
  std::atomic<int> holding{0};
  RouteOptions options{.blocking = true, .slow = true, .busy_message = "busy here"};
  options.admit = [&holding](const Request& req, Response& resp) -> SlowTicket {
    // An admission refuses by writing the answer itself and returning an empty ticket. The count
    // isn't touched on this path, so nothing has to be given back.
    if (req.FindHeader("X-Refuse") != nullptr) {
      WriteError(resp, 429, "refused by the admission");
      return {};
    }
    ++holding;
    // The hold points at the counter only to have something to point at; what matters is its
    // deleter, which counts down when the last copy of the pointer goes. The rank is read from the
    // header once and kept by value, so that it doesn't depend on the request later. std::stoll
    // throws on empty text, so each call that isn't refused has to send X-Rank.
    return SlowTicket{
        .hold =
            std::shared_ptr<void>(static_cast<void*>(&holding), [&holding](void*) { --holding; }),
        .rank = [rank = std::stoll(std::string(req.Header("X-Rank")))] { return rank; }};
  };
  router_.Handle(
      "GET", "/slow/{name}",
      [&](Request& req, Response& resp) {
        resp.body = gate.Pass() ? "ran" : "never opened";
        // Taken only after the gate, so a held handler doesn't keep the lock. With a single slow
        // thread, the names are added in the order the handlers ran.
        std::lock_guard lock(mu);
        ran.emplace_back(req.Param("name"));
      },
      options);
  // One request can run and two can wait, so the fourth is the first for which there is no room.
  StartServer({.slow_threads = 1, .slow_queue = 2});
  auto call = [&](std::string name, int rank) {
    // name and rank are captured by value, because the task runs after `call` has returned.
    return std::async(std::launch::async, [this, name, rank] {
      return Fetch(address_,
                   {.path = "/slow/" + name, .headers = {"X-Rank: " + std::to_string(rank)}});
    });
  };

  // Takes the only slow thread and is held there, so everything after it has to queue.
  auto first = call("first", 0);
  ASSERT_TRUE(gate.WaitArrived());
  // Admitted means queued: both happen in one step on the I/O thread. One
  // after the other, so that b is known to be the last.
  auto admitted = [&](int n) {
    // Polls for the exact count, up to a deadline. The expected numbers include the running
    // request: "first" and a make 2, with b it is 3.
    const auto deadline = Clock::now() + kWebWait;
    while (holding.load() != n && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return holding.load() == n;
  };
  auto a = call("a", 5);
  ASSERT_TRUE(admitted(2));
  auto b = call("b", 5);
  ASSERT_TRUE(admitted(3));
  // A third of the same rank finds both places taken.
  WebReply c = call("c", 5).get();
  // c has the same rank as the last one waiting, and an equal rank doesn't displace anyone, so the
  // newcomer is the one turned away.
  EXPECT_EQ(c.status, 503);
  EXPECT_EQ(c.body, "{\"error\":\"Busy here\"}\n");
  EXPECT_EQ(c.Header("Retry-After"), "1");
  EXPECT_EQ(c.Header("X-Frame-Options"), "DENY");

  // A lower rank takes the place of the last one waiting.
  auto d = call("d", 1);
  // Rank 1 is lower than the 5 of a and b, and b came last, so b loses its place. Its answer
  // arrives while the gate is still closed, which shows that it didn't have to wait for a thread.
  WebReply displaced = b.get();
  EXPECT_EQ(displaced.status, 503);
  EXPECT_EQ(displaced.body, "{\"error\":\"Busy here\"}\n");

  WebReply refused = Fetch(address_, {.path = "/slow/x", .headers = {"X-Refuse: 1"}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "{\"error\":\"Refused by the admission\"}\n");
  EXPECT_EQ(refused.Header("X-Frame-Options"), "DENY");
  // c, b and the refused request were answered without reaching the handler; the one arrival is
  // "first".
  EXPECT_EQ(gate.Arrived(), 1) << "a handler ran for a request that was turned away";

  gate.Open();
  for (auto* f : {&first, &d, &a}) {
    WebReply r = f->get();
    EXPECT_EQ(r.status, 200) << r.error;
  }
  std::lock_guard lock(mu);
  // d came after a but runs before it, as 1 ranks ahead of 5.
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "d", "a"}));
  EXPECT_EQ(holding.load(), 0);
}

// An answer that the client does not read is given write_timeout to be
// written; then the connection closes, and nothing of it is left open.
TEST_F(HttpServerTest, AnAnswerThatIsNeverReadIsCutOff) {
  // Far more than the socket buffers of both ends hold.
  constexpr size_t kBig = 64 * 1024 * 1024;
  router_.Handle("GET", "/big", [](Request&, Response& resp) { resp.body.assign(kBig, 'x'); });
  StartServer({.write_timeout = 300ms});
  RawConn conn(address_);
  ASSERT_TRUE(conn.ok()) << conn.dial_error();
  // Two requests are sent so that a second answer is due behind the one that is stuck. The
  // connection must close all the same.
  ASSERT_TRUE(conn.Write(RawRequest("GET", "/big") + RawRequest("GET", "/big")).ok());
  const auto deadline = Clock::now() + kWebWait;
  // Watches the server's own count instead of reading, because a read would take bytes out of the
  // socket and let the answer move on.
  while (server_->OpenConnections() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server_->OpenConnections(), 0u);
  // The end may show up as an error or as a plain end after what the buffers held. In the second
  // case less than one full body has arrived.
  auto rest = conn.ReadToEnd();
  if (rest.ok()) EXPECT_LT(rest->size(), kBig);
}

// Past max_connections open at once, a new connection is closed before
// anything is read from it, and counted; once one ends there is room again.
TEST_F(HttpServerTest, ConnectionsPastTheCapAreClosedAndCounted) {
  router_.Handle("GET", "/ok", [](Request&, Response& resp) { resp.body = "ok"; });
  HttpCounters counters;
  StartServer({.max_connections = 2, .counters = &counters});
  // Held by pointer so that the test can end this connection halfway through.
  auto one = std::make_unique<RawConn>(address_);
  RawConn two(address_);
  ASSERT_TRUE(one->ok() && two.ok());
  const auto deadline = Clock::now() + kWebWait;
  // A client can be connected before the server has accepted it, so the test waits until both are
  // counted. Otherwise the third might not be the one past the cap.
  while (server_->OpenConnections() != 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server_->OpenConnections(), 2u);

  RawConn three(address_);
  ASSERT_TRUE(three.ok()) << three.dial_error();
  (void)three.Write(RawRequest("GET", "/ok"));
  // Closed at once: an end or a reset, never a time-out or an answer.
  auto got = three.ReadToEnd();
  if (got.ok()) {
    // A plain end must come without a single byte: a connection past the cap gets no error answer.
    EXPECT_EQ(*got, "");
  } else {
    EXPECT_FALSE(got.error().IsTimeout());
  }
  EXPECT_EQ(counters.connections_refused.load(), 1u);

  // The server has to notice the end before there is room again, hence the wait for the count to
  // fall to 1.
  one.reset();
  while (server_->OpenConnections() != 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  WebReply r = Get(address_, "/ok");
  EXPECT_EQ(r.status, 200) << r.error;
  // The count is still 1: the request that found room was not added to it.
  EXPECT_EQ(counters.connections_refused.load(), 1u);
}

TEST_F(HttpServerTest, MalformedRequests) {
  // No route is registered. These requests fail while they are being parsed, so the answers can't
  // come from a handler or from the lookup of a path.
  StartServer();
  struct Case {
    std::string name, request, status_line, body;
  };
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":\"Bad request\"}\n"},
      {"bad version", "GET / HTTP/9.x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"Bad request\"}\n"},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "{\"error\":\"Bad request\"}\n"},
      {"header too large",
       "GET / HTTP/1.1\r\nX-Big: " + std::string(kMaxHeaderBytes + 10, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large",
       "{\"error\":\"Request header fields too large\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(address_);
    ASSERT_TRUE(conn.ok());
    (void)conn.Write(c.request);  // the server may stop reading early
    auto answer = conn.ReadAnswer();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_TRUE(answer->first.starts_with(c.status_line + "\r\n")) << answer->first;
    // Answers the server makes up by itself carry the same protective headers as those from
    // handlers.
    EXPECT_NE(answer->first.find("X-Frame-Options: DENY\r\n"), std::string::npos);
    EXPECT_NE(answer->first.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(answer->second, c.body);
    // After a request it couldn't read, the server can't know where the next one starts, so the
    // connection has to end.
    auto rest = conn.ReadToEnd();
    ASSERT_TRUE(rest.ok()) << rest.error().message();
  }
}

TEST_F(HttpServerTest, AHandlerThatThrowsGets500) {
  router_.Handle("GET", "/api/boom", [](Request&, Response& resp) {
    // Set before the throw to show that what a handler had prepared is discarded: the 500 is built
    // afresh, without X-Half but with the usual headers.
    resp.Set("X-Half", "done");
    throw std::runtime_error("boom");
  });
  StartServer();
  WebReply r = Get(address_, "/api/boom");
  EXPECT_EQ(r.status, 500) << r.error;
  EXPECT_EQ(r.body, "{\"error\":\"Internal server error\"}\n");
  EXPECT_FALSE(r.Has("X-Half"));
  EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
}

TEST_F(HttpServerTest, AnswersWithoutABodyStatus) {
  router_.Handle("GET", "/none", [](Request&, Response& resp) {
    // A 204 answer has no body in HTTP. If the text were sent anyway, the client would read
    // "dropped" as the start of the next answer.
    resp.status = 204;
    resp.body = "dropped";
  });
  router_.Handle("GET", "/odd", [](Request&, Response& resp) {
    // 42 is no three-digit status code and can't be put on a status line, so the answer becomes a
    // 500 and the handler's body is replaced.
    resp.status = 42;
    resp.body = "dropped";
  });
  router_.Handle("GET", "/a", [](Request&, Response& resp) { resp.body = "a"; });
  StartServer();
  RawConn conn(address_);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.Write(RawRequest("GET", "/none")).ok());
  // Reads just the head, as no body follows one with status 204.
  auto none = conn.ReadHead();
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->starts_with("HTTP/1.1 204 No Content\r\n")) << *none;
  // The connection goes on: nothing of the dropped body is in the way.
  ASSERT_TRUE(conn.Write(RawRequest("GET", "/odd") + RawRequest("GET", "/a")).ok());
  auto odd = conn.ReadAnswer();
  ASSERT_TRUE(odd.ok()) << odd.error().message();
  EXPECT_TRUE(odd->first.starts_with("HTTP/1.1 500 ")) << odd->first;
  EXPECT_EQ(odd->second, "{\"error\":\"Internal server error\"}\n");
  auto a = conn.ReadAnswer();
  ASSERT_TRUE(a.ok()) << a.error().message();
  // The route after the bad status still answers on the same connection, so the 500 didn't end it.
  EXPECT_EQ(a->second, "a");
}

TEST_F(HttpServerTest, HeaderValuesCannotBreakTheAnswer) {
  router_.Handle("GET", "/a", [](Request&, Response& resp) {
    // Sent as it is, this value would end its line and start a header of its own. The carriage
    // return and the line feed each become a space, which is why two spaces are expected.
    resp.Set("X-Name", "evil\r\nSet-Cookie: x=1");
    resp.body = "a";
  });
  StartServer();
  WebReply r = Get(address_, "/a");
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.Header("X-Name"), "evil  Set-Cookie: x=1");
  EXPECT_FALSE(r.Has("Set-Cookie"));
}

TEST(HttpServerListenTest, ListenErrorsCarryTheNetworkText) {
  // Port 0 lets the system choose a free port. The address is empty until Listen has succeeded and
  // shows the real port afterwards.
  HttpServer first({.listen = "127.0.0.1:0"}, [](Request&, Response&) {});
  EXPECT_EQ(first.LocalAddress(), "");
  ASSERT_TRUE(first.Listen().ok());
  // `first` keeps listening through the whole loop, so this address is certain to be in use.
  std::string taken = first.LocalAddress();
  ASSERT_TRUE(taken.starts_with("127.0.0.1:")) << taken;

  struct Case {
    std::string listen, error;
  };
  const Case cases[] = {
      {taken, "listen tcp " + taken + ": bind: address already in use"},
      // An address of no interface of this machine (a documentation network).
      {"192.0.2.1:80", "listen tcp 192.0.2.1:80: bind: cannot assign requested address"},
      {"nonsense", "listen tcp: address nonsense: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    HttpServer second({.listen = c.listen}, [](Request&, Response&) {});
    EXPECT_EQ(second.Listen().message(), c.error);
    // Start after a failed Listen must report the same error, so a caller may use either one. The
    // address stays empty after both.
    EXPECT_EQ(second.Start().message(), c.error);
    EXPECT_EQ(second.LocalAddress(), "");
  }
}

TEST(HttpServerListenTest, AnEmptyHostListensEverywhere) {
  HttpServer server({.listen = ":0"}, [](Request&, Response& resp) { resp.body = "here"; });
  ASSERT_TRUE(server.Start().ok());
  std::string local = server.LocalAddress();
  // Which of the two it is depends on whether the machine offers IPv6.
  EXPECT_TRUE(local.starts_with("[::]:") || local.starts_with("0.0.0.0:")) << local;
  // Searches from the end because an IPv6 address has colons of its own: "[::]:8080" gives "8080".
  std::string port = local.substr(local.rfind(':') + 1);
  // Connects over IPv4 in both cases, so a server that listens on [::] must take IPv4 clients as
  // well.
  WebReply r = Get("127.0.0.1:" + port, "/");
  EXPECT_EQ(r.body, "here") << r.error;
}

TEST_F(HttpServerTest, ShutdownLetsARunningRequestFinish) {
  Gate& gate = NewGate();
  router_.Handle("GET", "/slow", [&gate](Request&, Response& resp) {
    resp.body = gate.Pass() ? "slow" : "never opened";
  });
  StartServer();
  auto slow = std::async(std::launch::async, [&] { return Get(address_, "/slow"); });
  ASSERT_TRUE(gate.WaitArrived());
  // Shutdown blocks until the request is done, so it runs on another thread while this one watches
  // and later opens the gate.
  auto stopped = std::async(std::launch::async, [&] { server_->Shutdown(kWebWait); });
  // New connections are refused while the request runs...
  EXPECT_TRUE(WaitRefused(address_));
  // The stop must still be waiting here, as the handler is held at the gate.
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
  // ...and it is answered once it is done, then the stop completes.
  gate.Open();
  WebReply s = slow.get();
  EXPECT_EQ(s.status, 200) << s.error;
  EXPECT_EQ(s.body, "slow");
  // The answer tells the client not to send another request on this connection, although the
  // client hadn't asked for it to end.
  EXPECT_EQ(s.Header("Connection"), "close");
  EXPECT_EQ(stopped.wait_for(kWebWait), std::future_status::ready);
  EXPECT_TRUE(WaitRefused(address_));
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAtOnce) {
  router_.Handle("GET", "/a", [](Request&, Response& resp) { resp.body = "a"; });
  StartServer();
  // Two kinds of idle connection are tested: `used` has had an answer and is kept open, while
  // `fresh` has never sent a byte.
  RawConn used(address_);
  ASSERT_TRUE(used.ok());
  ASSERT_TRUE(used.Write(RawRequest("GET", "/a")).ok());
  ASSERT_TRUE(used.ReadAnswer().ok());
  RawConn fresh(address_);
  ASSERT_TRUE(fresh.ok());
  // Make sure the server has accepted the fresh one.
  {
    // This connection was opened after `fresh`, so once it has its answer, the server has got past
    // `fresh` as well.
    RawConn probe(address_);
    ASSERT_TRUE(probe.Write(RawRequest("GET", "/a")).ok());
    ASSERT_TRUE(probe.ReadAnswer().ok());
  }

  // A grace far longer than the test: only closing the idle connections at
  // once lets Shutdown return.
  auto start = Clock::now();
  auto stopped = std::async(std::launch::async, [&] { server_->Shutdown(10 * kWebWait); });
  for (RawConn* conn : {&used, &fresh}) {
    auto rest = conn->ReadToEnd();
    ASSERT_TRUE(rest.ok()) << rest.error().message();
    EXPECT_EQ(*rest, "");
  }
  EXPECT_EQ(stopped.wait_for(kWebWait), std::future_status::ready);
  // Well below the grace of ten times kWebWait, so the stop didn't just wait for the grace to end.
  EXPECT_LT(Clock::now() - start, kWebWait);
}

TEST_F(HttpServerTest, ShutdownClosesWhatOutlastsTheGrace) {
  Gate& gate = NewGate();
  router_.Handle("GET", "/slow", [&gate](Request&, Response& resp) {
    resp.body = gate.Pass() ? "slow" : "never opened";
  });
  StartServer();
  auto slow = std::async(std::launch::async, [&] { return Get(address_, "/slow"); });
  ASSERT_TRUE(gate.WaitArrived());
  // Called directly: it has to return although the handler is still held at the gate, since the
  // grace of 200 ms is all it may wait.
  server_->Shutdown(200ms);
  // The client lost its connection without an answer, though the handler
  // has not returned yet.
  WebReply s = slow.get();
  // Status 0 with an error text means that no answer came at all.
  EXPECT_EQ(s.status, 0);
  EXPECT_NE(s.error, "");
  EXPECT_TRUE(WaitRefused(address_));
  // The server waits for the handler before it is gone.
  gate.Open();
  // Destruction has to wait for the handler, which uses the request and the gate; with the gate
  // still closed it would hang here until Pass gave up.
  server_.reset();
}

TEST_F(HttpServerTest, ShutdownEndsOpenStreams) {
  AddStreamRoute([this](const std::shared_ptr<EventStream>& s) {
    s->OnClose([this] { closed_.set_value(); });
  });
  StartServer();
  auto conn = OpenStream();
  ASSERT_NE(conn, nullptr);
  // An open stream never finishes by itself, so Shutdown must end it instead of waiting for it
  // like a request.
  server_->Shutdown(200ms);
  auto rest = conn->ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_EQ(closed_.get_future().wait_for(kWebWait), std::future_status::ready);
  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Closed());
  // After the end, Send reports false, which tells a publisher to let go of the stream.
  EXPECT_FALSE(s->Send("data: late\n\n"));
}

TEST(HttpServerServeTest, ServesUntilStopped) {
  HttpServer server({.listen = "127.0.0.1:0"},
                    [](Request&, Response& resp) { resp.body = "served"; });
  ASSERT_TRUE(server.Listen().ok());
  // Read before the serving thread starts; the port is already fixed by Listen.
  std::string address = server.LocalAddress();
  std::promise<Status> result;
  // If an assertion below ends the test early, the jthread asks for the stop and joins by itself.
  // `server` and `result` are declared before it and so outlive the thread.
  std::jthread serving([&](std::stop_token stop) { result.set_value(server.Serve(stop)); });
  // Serve has started once an answer comes.
  WebReply r;
  EXPECT_TRUE(Eventually(
      [&] {
        r = Get(address, "/");
        return r.status == 200;
      },
      kWebWait));
  EXPECT_EQ(r.body, "served") << r.error;
  serving.request_stop();
  auto done = result.get_future();
  // Waits with a limit first, because get() would block for good if Serve ignored the stop.
  ASSERT_EQ(done.wait_for(kWebWait), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  EXPECT_TRUE(WaitRefused(address));
}

TEST_F(HttpServerTest, AStreamCarriesBytesSentFromAnotherThread) {
  AddStreamRoute();
  StartServer();
  std::string head;
  auto conn = OpenStream(&head);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  for (const char* line : {"Content-Type: text/event-stream\r\n", "X-Accel-Buffering: no\r\n",
                           "Transfer-Encoding: chunked\r\n", "Cache-Control: no-store\r\n",
                           "X-Frame-Options: DENY\r\n", "Referrer-Policy: no-referrer\r\n"}) {
    EXPECT_NE(head.find(line), std::string::npos) << line;
  }
  // The length of a stream isn't known in advance; chunked encoding marks the end instead.
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);

  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  // One message, flushed at once without anything more being sent.
  std::thread([s] { EXPECT_TRUE(s->Send("data: {\"id\":1}\n\n")); }).join();
  auto first = ReadStreamBytes(*conn, 16);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, "data: {\"id\":1}\n\n");

  // Many messages from several threads arrive whole, each thread's in order.
  std::string expected_a, expected_b;
  // The two threads send at the same time. Their messages may mix in any order, but no message may
  // be cut into by another.
  std::thread a([&] {
    for (int i = 0; i < 50; ++i) s->Send("data: a" + std::to_string(i) + "\n\n");
  });
  std::thread b([&] {
    for (int i = 0; i < 50; ++i) s->Send("data: b" + std::to_string(i) + "\n\n");
  });
  a.join();
  b.join();
  size_t total = 0;
  for (int i = 0; i < 50; ++i) {
    expected_a += "data: a" + std::to_string(i) + "\n\n";
    expected_b += "data: b" + std::to_string(i) + "\n\n";
  }
  total = expected_a.size() + expected_b.size();
  // Both threads are done before reading starts, so everything sent has to be held until now: 540
  // bytes from each, 1080 in all.
  auto got = ReadStreamBytes(*conn, total);
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::string only_a, only_b;
  for (size_t pos = 0; pos < got->size();) {
    // A message ends with an empty line, and the +2 steps past it. The character at index 6, right
    // after "data: ", tells the threads apart: "data: a7" belongs to a.
    size_t end = got->find("\n\n", pos) + 2;
    std::string msg = got->substr(pos, end - pos);
    (msg[6] == 'a' ? only_a : only_b) += msg;
    pos = end;
  }
  EXPECT_EQ(only_a, expected_a);
  EXPECT_EQ(only_b, expected_b);
}

TEST_F(HttpServerTest, APingTimerRunsOnTheStream) {
  AddStreamRoute([this](const std::shared_ptr<EventStream>& s) {
    s->Every(50ms, [s, this] {
      ++ticks_;
      s->Send(": ping\n\n");
    });
    s->OnClose([this] { closed_.set_value(); });
  });
  StartServer();
  auto conn = OpenStream();
  ASSERT_NE(conn, nullptr);
  // ": ping" with its two line ends is 8 bytes, so three pings are 24. More may have arrived in
  // the same chunk, so just the first 24 are compared.
  auto pings = ReadStreamBytes(*conn, 3 * 8);
  ASSERT_TRUE(pings.ok()) << pings.error().message();
  EXPECT_EQ(pings->substr(0, 24), ": ping\n\n: ping\n\n: ping\n\n");

  // Once the client has gone, the timer stops.
  conn->Close();
  ASSERT_EQ(closed_.get_future().wait_for(kWebWait), std::future_status::ready);
  // Read after the close function has run. From then on a single further tick would be a failure.
  int after_close = ticks_;
  // Six periods of 50 ms, long enough for a timer that was still running to show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ticks_, after_close);
}

TEST_F(HttpServerTest, TheServerLearnsThatTheClientLeft) {
  AddStreamRoute([this](const std::shared_ptr<EventStream>& s) {
    s->OnClose([this] { closed_.set_value(); });
  });
  StartServer();
  auto conn = OpenStream();
  ASSERT_NE(conn, nullptr);
  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  // Checked before the client leaves, so that the change to closed can be put down to
  // conn->Close().
  EXPECT_FALSE(s->Closed());
  conn->Close();
  // Nothing is sent after the greeting, so the server has to notice the closed connection by
  // itself and not through a failed write.
  ASSERT_EQ(closed_.get_future().wait_for(kWebWait), std::future_status::ready);
  EXPECT_TRUE(s->Closed());
  EXPECT_FALSE(s->Send("data: nobody\n\n"));
  // A close function set after the end runs at once.
  bool ran = false;
  // Without this, code that sets its close function just after the client left would wait for a
  // call that never comes. It runs inside OnClose, so the plain local variable needs no lock.
  s->OnClose([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(HttpServerTest, AClientThatStopsReadingIsDropped) {
  AddStreamRoute();
  StartServer();
  auto conn = OpenStream();  // Never read from again.
  ASSERT_NE(conn, nullptr);
  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  // The socket buffers take a few megabytes; past them the backlog is capped
  // and the stream ends instead of holding every byte sent.
  const std::string chunk(64 * 1024, 'x');
  bool refused = false;
  // The loop could offer 4096 times 64 KiB, 256 MiB in all. A refusal has to come long before
  // that, as Send doesn't block and the unread bytes have to be kept in memory.
  for (int i = 0; i < 4096 && !refused; ++i) refused = !s->Send(chunk);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(s->Closed());
}

TEST_F(HttpServerTest, CloseEndsTheAnswer) {
  AddStreamRoute();
  StartServer();
  auto conn = OpenStream();
  ASSERT_NE(conn, nullptr);
  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  // Set from the test thread on a stream that is already running, which OnClose must allow.
  s->OnClose([this] { closed_.set_value(); });
  EXPECT_TRUE(s->Send("data: last\n\n"));
  s->Close();
  // The stream counts as closed at once, for the sender. What was accepted before is still
  // delivered, as the reads below show.
  EXPECT_TRUE(s->Closed());
  EXPECT_FALSE(s->Send("data: after\n\n"));
  auto last = ReadStreamBytes(*conn, 12);
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_EQ(*last, "data: last\n\n");
  auto end = conn->ReadChunk();
  ASSERT_TRUE(end.ok()) << end.error().message();
  EXPECT_EQ(*end, "");  // the last chunk
  // After the end marker the connection itself closes; it is not kept for another request.
  auto rest = conn->ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  EXPECT_EQ(closed_.get_future().wait_for(kWebWait), std::future_status::ready);
}

TEST_F(HttpServerTest, WakeRunsTheWakeFunctionOnTheIoSide) {
  // A queue filled by a "publisher" that holds its own lock while waking the
  // stream, as the event hub does.
  AddStreamRoute([this](const std::shared_ptr<EventStream>& s) {
    s->OnWake([s, this] {
      // Takes the same lock that the publisher holds while it calls Wake, so this function must
      // not run inside Wake.
      std::lock_guard lock(publisher_mu_);
      // Empties the whole queue and not just one entry, so the result is right however many wakes
      // a single run stands for.
      while (!queue_.empty()) {
        s->Send(queue_.front());
        queue_.pop_front();
      }
    });
  });
  StartServer();
  auto conn = OpenStream();
  ASSERT_NE(conn, nullptr);
  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  std::string expected;
  std::thread publisher([&] {
    for (int i = 0; i < 100; ++i) {
      std::lock_guard lock(publisher_mu_);
      queue_.push_back("data: " + std::to_string(i) + "\n\n");
      // Called with publisher_mu_ held. If Wake ran the wake function directly, this thread would
      // lock the mutex a second time and never go on. Wake therefore has to leave the work to
      // another thread.
      s->Wake();
    }
  });
  for (int i = 0; i < 100; ++i) expected += "data: " + std::to_string(i) + "\n\n";
  publisher.join();
  auto got = ReadStreamBytes(*conn, expected.size());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, expected);
}

TEST_F(HttpServerTest, OpenStreamsHoldNoThread) {
  AddStreamRoute();
  // One worker runs every stream's handler; each stream stays open after it.
  StartServer({.io_threads = 1, .worker_threads = 1});
  constexpr int kStreams = 20;
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kStreams; ++i) {
    // With one worker, the second stream would never get its greeting if the first still occupied
    // the thread.
    conns.push_back(OpenStream());
    ASSERT_NE(conns.back(), nullptr) << i;
  }
  for (int i = 0; i < kStreams; ++i) {
    // Index i belongs to connection i: each stream is greeted before the next one is opened, and
    // the single worker finishes one handler, Put included, before it starts another.
    auto s = slot_.Wait(i);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->Send("data: " + std::to_string(i) + "\n\n"));
  }
  for (int i = 0; i < kStreams; ++i) {
    std::string want = "data: " + std::to_string(i) + "\n\n";
    auto got = ReadStreamBytes(*conns[i], want.size());
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

TEST_F(HttpServerTest, TheAnswerBodyGoesFirstOnAStream) {
  router_.Handle("GET", "/api/stream", [this](Request&, Response& resp) {
    auto s = resp.StartStream();
    // Set after StartStream, yet it has to arrive ahead of what Send was given, whatever the order
    // of the calls in the handler.
    resp.body = "retry: 1000\n\n";
    s->Send(": connected\n\n");
    slot_.Put(s);
  });
  StartServer();
  RawConn conn(address_);
  ASSERT_TRUE(conn.Write(RawRequest("GET", "/api/stream")).ok());
  ASSERT_TRUE(conn.ReadHead().ok());
  // "retry: 1000" and ": connected" are 11 bytes each, and 13 with their two line ends.
  auto got = ReadStreamBytes(conn, 13 + 13);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "retry: 1000\n\n: connected\n\n");
}

TEST_F(HttpServerTest, AnHttp10StreamEndsWithTheConnection) {
  AddStreamRoute();
  StartServer();
  RawConn conn(address_);
  ASSERT_TRUE(conn.Write("GET /api/stream HTTP/1.0\r\n\r\n").ok());
  auto head = conn.ReadHead();
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_TRUE(head->starts_with("HTTP/1.0 200 OK\r\n")) << *head;
  // Chunked encoding belongs to HTTP/1.1. For an older client the bytes go out bare, and only the
  // end of the connection marks the end of the answer.
  EXPECT_EQ(head->find("Transfer-Encoding"), std::string::npos);
  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  s->Send("data: x\n\n");
  s->Close();
  auto rest = conn.ReadToEnd();
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  // No chunk sizes appear between the messages. ReadToEnd is used here because ReadStreamBytes
  // expects chunks.
  EXPECT_EQ(*rest, ": connected\n\ndata: x\n\n");
}

TEST_F(HttpServerTest, AStreamMayOutliveTheServer) {
  AddStreamRoute([](const std::shared_ptr<EventStream>& s) {
    s->Every(10ms, [s] { s->Send(": ping\n\n"); });
  });
  StartServer();
  auto conn = OpenStream();
  ASSERT_NE(conn, nullptr);
  auto s = slot_.Wait();
  ASSERT_NE(s, nullptr);
  // The stream is still referenced by `s` and by slot_, and its timer was running. Destroying the
  // server closes the stream but can't free the object.
  server_.reset();
  EXPECT_TRUE(s->Closed());
  EXPECT_FALSE(s->Send("data: x\n\n"));
  // None of these calls has a result to check: the test is that they return without touching the
  // server that is gone.
  s->Wake();
  s->OnWake([] {});
  s->Every(1ms, [] {});
  s->Close();
}

TEST_F(HttpServerTest, HeadOfAStreamRouteSendsOnlyTheHead) {
  AddStreamRoute([this](const std::shared_ptr<EventStream>& s) {
    s->OnClose([this] { closed_.set_value(); });
  });
  StartServer();
  // HEAD has no route of its own here and is served by the GET route. The handler does run and
  // starts a stream, as the close function it sets has to fire in the end.
  WebReply r = Fetch(address_, {.method = "HEAD", .path = "/api/stream"});
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(closed_.get_future().wait_for(kWebWait), std::future_status::ready);
}

}  // namespace
}  // namespace tw::web
