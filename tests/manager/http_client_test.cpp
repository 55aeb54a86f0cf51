#include "manager/http_client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/listen_socket.h"
#include "support/raw_socket.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using tw::testing::FreePort;
using tw::testing::RawListener;
using tw::testing::RawTcp;

// A tiny HTTP server of the test's own: a thread that accepts connections one
// after another, reads each request (head and Content-Length body), keeps its
// bytes, and then either writes `answer` and closes, or, when hanging, keeps
// the connection open without a word until the server is destroyed. Every
// wait ends when the destructor stops the thread.
class TinyServer {
 public:
  explicit TinyServer(std::string answer, bool hang = false)
      : answer_(std::move(answer)), hang_(hang), port_(listener_.Port()) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The requests received so far, as raw bytes.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Waits until `n` connections have been accepted.
  bool WaitAccepted(int n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
  }

 private:
  // Far beyond any test's patience: the destructor's stop is what ends a wait.
  static constexpr std::chrono::minutes kServeLimit{10};

  // Reads until the head is complete and the body it announces has arrived.
  static std::string readRequest(RawTcp& conn, std::stop_token& stop) {
    std::string got;
    size_t total = std::string::npos;  // Head and body, once the head is in.
    for (;;) {
      if (total == std::string::npos) {
        auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
          size_t want = 0;
          auto cl = got.find("Content-Length: ");
          if (cl != std::string::npos && cl < end) want = std::stoul(got.substr(cl + 16, 20));
          total = end + 4 + want;
        }
      }
      if (got.size() >= total) return got;
      if (conn.ReadSome(got, kServeLimit, stop) != RawTcp::Read::kOk) return got;
    }
  }

  void run(std::stop_token stop) {
    while (auto conn = listener_.Accept(kServeLimit, stop)) {
      {
        std::lock_guard lock(mu_);
        ++accepted_;
      }
      cv_.notify_all();
      std::string req = readRequest(*conn, stop);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      if (hang_) {
        (void)tw::testing::Eventually([&] { return stop.stop_requested(); }, kServeLimit);
      } else {
        // Fails when the client stopped reading and went away.
        conn->Send(answer_, kServeLimit, stop);
        conn->ShutdownSend();
      }
    }
  }

  const std::string answer_;
  const bool hang_;
  RawListener listener_;
  const uint16_t port_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int accepted_ = 0;                   // Guarded by mu_.
  std::vector<std::string> requests_;  // Guarded by mu_.

  std::jthread thread_;  // Last: stopped before the members it uses go.
};

std::string answer(std::string_view status, std::string_view extra, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

std::string headerValue(const HttpResponse& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "";
}

TEST(HttpClientTest, AnswersComeBackAsTheyAre) {
  struct Case {
    std::string name;
    std::string raw;
    int status;
    std::string status_line;
    std::string body;
    std::string location;
  };
  const Case cases[] = {
      {"ok with body", answer("200 OK", "Content-Type: text/plain\r\n", "hello"), 200, "200 OK",
       "hello", ""},
      {"no content", answer("204 No Content", "", ""), 204, "204 No Content", "", ""},
      // A redirect is the answer: its target (which would refuse) is never tried.
      {"redirect not followed",
       answer("302 Found", "Location: http://127.0.0.1:" + std::to_string(FreePort()) + "/x\r\n",
              "moved"),
       302, "302 Found", "moved", "http://127.0.0.1:"},
      {"moved permanently", answer("301 Moved Permanently", "Location: /elsewhere\r\n", ""), 301,
       "301 Moved Permanently", "", "/elsewhere"},
      {"not found", answer("404 Not Found", "", "nope"), 404, "404 Not Found", "nope", ""},
      {"no reason phrase", "HTTP/1.1 500\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 500,
       "500", "", ""},
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n",
       200, "200 OK", "abcdefg", ""},
  };
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TinyServer server(c.raw);
    auto r = client.Do({.method = "GET", .url = server.base() + "/hook"}, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->StatusLine(), c.status_line);
    EXPECT_EQ(r->body, c.body);
    EXPECT_FALSE(r->truncated);
    EXPECT_TRUE(headerValue(*r, "Location").starts_with(c.location));
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(HttpClientTest, SendsMethodHeadersInOrderAndBody) {
  TinyServer server(answer("200 OK", "", ""));
  HttpClient client;
  HttpRequest req{.method = "POST",
                  .url = server.base() + "/topic/secret?x=1",
                  .headers = {{"Content-Type", "text/plain"},
                              {"User-Agent", "tidewatch"},
                              {"Title", "Island"},
                              {"Tags", "chat"}},
                  .body = "Bob: hi"};
  auto r = client.Do(req, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& got = reqs[0];
  EXPECT_TRUE(got.starts_with("POST /topic/secret?x=1 HTTP/1.1\r\n")) << got;
  auto ct = got.find("\r\nContent-Type: text/plain\r\n");
  auto ua = got.find("\r\nUser-Agent: tidewatch\r\n");
  auto title = got.find("\r\nTitle: Island\r\n");
  auto tags = got.find("\r\nTags: chat\r\n");
  ASSERT_NE(ct, std::string::npos) << got;
  ASSERT_NE(ua, std::string::npos) << got;
  ASSERT_NE(title, std::string::npos) << got;
  ASSERT_NE(tags, std::string::npos) << got;
  EXPECT_LT(ct, ua);
  EXPECT_LT(ua, title);
  EXPECT_LT(title, tags);
  EXPECT_EQ(got.find("Expect:"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nBob: hi")) << got;
}

TEST(HttpClientTest, LargeBodySentWhole) {
  TinyServer server(answer("200 OK", "", ""));
  HttpClient client;
  std::string body(3 * 1024 * 1024 + 7, 'x');
  auto r = client.Do({.method = "POST", .url = server.base(), .body = body}, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].ends_with("\r\n\r\n" + body));
}

TEST(HttpClientTest, AnswerBodyKeptUpTo64KiB) {
  struct Case {
    size_t size;
    bool truncated;
  };
  const Case cases[] = {{kMaxResponseBody - 1, false},
                        {kMaxResponseBody, false},
                        {kMaxResponseBody + 1, true},
                        {1024 * 1024, true}};
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string body;
    for (size_t i = 0; body.size() < c.size; ++i) body += std::to_string(i) + ",";
    body.resize(c.size);
    TinyServer server(answer("200 OK", "", body));
    auto r = client.Do({.url = server.base()}, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->truncated, c.truncated);
    EXPECT_EQ(r->body, body.substr(0, kMaxResponseBody));
  }
}

TEST(HttpClientTest, HangingServerTimesOut) {
  TinyServer server("", /*hang=*/true);
  HttpClient client(300ms);
  auto r = client.Do({.method = "POST", .url = server.base() + "/secret", .body = "x"}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().IsTimeout());
  EXPECT_EQ(r.error().message(), "POST " + server.base() + ": Timeout was reached");
}

TEST(HttpClientTest, StopEndsRequest) {
  TinyServer server("", /*hang=*/true);
  // A limit far beyond the test's patience: only the stop can end the request.
  HttpClient client(10min);
  std::stop_source stop;
  std::jthread stopper([&] {
    if (server.WaitAccepted(1)) stop.request_stop();
  });
  auto r = client.Do({.url = server.base() + "/secret?k=v"}, stop.get_token());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().IsCancelled());
  EXPECT_EQ(r.error().message(), "GET " + server.base() + ": request cancelled");
}

TEST(HttpClientTest, StopBeforeStart) {
  TinyServer server(answer("200 OK", "", ""));
  HttpClient client;
  std::stop_source stop;
  stop.request_stop();
  auto r = client.Do({.url = server.base()}, stop.get_token());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().IsCancelled());
}

TEST(HttpClientTest, ErrorsNeverShowPathQueryOrUserInfo) {
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  TinyServer server(answer("200 OK", "", ""));
  const std::string open = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string name;
    HttpRequest req;
    std::string error;
  };
  const Case cases[] = {
      {"refused connection",
       {.method = "POST", .url = "http://user:secret@" + closed + "/hooks/secret?token=secret#s"},
       "POST http://" + closed + ": Couldn't connect to server"},
      {"ftp refused",
       {.method = "GET", .url = "ftp://user:secret@" + open + "/pub/secret"},
       "GET ftp://" + open + ": Unsupported protocol"},
      {"gopher refused",
       {.method = "GET", .url = "gopher://" + open + "/secret"},
       "GET gopher://" + open + ": Unsupported protocol"},
      {"scheme case",
       {.method = "POST", .url = "HTTP://" + closed + "/secret"},
       "POST http://" + closed + ": Couldn't connect to server"},
      {"no host", {.method = "POST", .url = "file:///etc/secret"}, "POST: invalid URL"},
      {"not a url", {.method = "POST", .url = "secret.example/topic"}, "POST: invalid URL"},
      {"header with line break",
       {.method = "POST",
        .url = "http://" + open + "/secret",
        .headers = {{"Title", "Island\r\nX-Injected: 1"}}},
       "POST http://" + open + ": invalid header Title"},
      {"header name with colon",
       {.method = "POST", .url = "http://" + open + "/secret", .headers = {{"A:B", "c"}}},
       "POST http://" + open + ": invalid header A:B"},
      {"bad method", {.method = "GET /secret", .url = "http://" + open}, "invalid method"},
  };
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client.Do(c.req, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
  }
  // None of the refused requests reached the open server.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClientTest, UnresolvableHostNamesOnlyTheHost) {
  HttpClient client(5s);
  auto r = client.Do(
      {.method = "POST", .url = "https://user:secret@no-such-host.invalid:8443/secret?q=secret"},
      {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("POST https://no-such-host.invalid:8443: "))
      << r.error().message();
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
}

TEST(RedactURLTest, KeepsSchemeHostAndPortOnly) {
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"https://discord.com/api/webhooks/1/secret", "https://discord.com"},
      {"https://user:pw@Example.com:8443/a/b?c=d#e", "https://Example.com:8443"},
      {"HTTP://ntfy.sh/topic", "http://ntfy.sh"},
      {"http://a@b@host:1/x", ""},
      {"http://[::1]:8080/x?y", "http://[::1]:8080"},
      {"http://host?query", "http://host"},
      {"ntfy.sh/topic", ""},
      {"mailto:someone@example.com", ""},
      {"http:///path", "http://path"},  // libcurl reads the extra slash away.
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RedactURL(c.url), c.want);
  }
}

}  // namespace
}  // namespace tw::manager
