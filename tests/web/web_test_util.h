#pragma once

// Helpers for the web tests: an HTTP client on libcurl for whole answers, a
// raw TCP client for byte-level conversations (half headers, keep-alive,
// event streams with their chunks), and a fixture that runs an HttpServer
// with a Router on an ephemeral port of 127.0.0.1.
//
// Every wait is bounded by a generous time-out so that a fault fails the
// test instead of hanging it, even on a loaded machine under sanitizers.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/net.h"
#include "base/status.h"
#include "web/http_server.h"
#include "web/router.h"
#include "web/secure_headers.h"

namespace tw::web::testing {

inline constexpr std::chrono::seconds kWait{30};

inline bool ContainsHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (HeaderNameEqual(n, name)) return true;
  }
  return false;
}

// One answer as the client saw it.
struct Reply {
  int status = 0;  // 0 when the transfer failed (see error).
  HeaderList headers;
  std::string body;
  std::string error;

  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (HeaderNameEqual(n, name)) return v;
    }
    return "";
  }
  bool Has(std::string_view name) const { return ContainsHeader(headers, name); }
  int Count(std::string_view name) const {
    int n = 0;
    for (const auto& h : headers) n += HeaderNameEqual(h.first, name) ? 1 : 0;
    return n;
  }
};

struct Call {
  std::string method = "GET";
  std::string path = "/";
  std::string body = {};
  std::vector<std::string> headers = {};  // "Name: value"
  // curl asks for "100 Continue" before big bodies unless told not to.
  bool expect_continue = false;
};

// Performs one request on a fresh connection.
inline Reply Fetch(const std::string& address, const Call& call) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Reply reply;
  if (!initialised) {
    reply.error = "curl_global_init failed";
    return reply;
  }
  CURL* curl = curl_easy_init();
  std::string url = "http://" + address + call.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kWait.count() * 1000));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (call.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (call.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (!call.body.empty() || (call.method != "GET" && call.method != "HEAD")) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : call.headers) list = curl_slist_append(list, h.c_str());
  if (!call.expect_continue) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  auto on_body = +[](char* p, size_t size, size_t n, void* user) -> size_t {
    static_cast<Reply*>(user)->body.append(p, size * n);
    return size * n;
  };
  auto on_header = +[](char* p, size_t size, size_t n, void* user) -> size_t {
    auto* r = static_cast<Reply*>(user);
    std::string_view line(p, size * n);
    if (line.starts_with("HTTP/")) r->headers.clear();  // a 100 Continue came first
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.remove_suffix(1);
      }
      r->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  };
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

inline Reply Get(const std::string& address, const std::string& path) {
  return Fetch(address, Call{.path = path});
}

// A plain TCP client that speaks whatever bytes the test writes.
class RawConn {
 public:
  explicit RawConn(const std::string& address) {
    auto conn = net::TcpConn::Dial(address, kWait);
    if (conn.ok()) {
      conn_ = std::move(*conn);
    } else {
      dial_error_ = conn.error().message();
    }
  }
  bool ok() const { return conn_ != nullptr; }
  const std::string& dial_error() const { return dial_error_; }

  Status Write(std::string_view bytes) {
    conn_->SetWriteDeadline(net::Clock::now() + kWait);
    return conn_->WriteAll(bytes);
  }

  // Reads one byte; kClosed at the end of the stream, kTimeout at the limit.
  Result<char> ReadByte(std::chrono::nanoseconds limit = kWait) {
    conn_->SetReadDeadline(net::Clock::now() + limit);
    char c;
    Status st = conn_->ReadFull(&c, 1);
    if (!st.ok()) return st;
    return c;
  }

  // Reads until `text` has been read; returns everything read up to and
  // including it.
  Result<std::string> ReadUntil(std::string_view text, std::chrono::nanoseconds limit = kWait) {
    auto deadline = net::Clock::now() + limit;
    std::string got;
    while (!std::string_view(got).ends_with(text)) {
      auto c = ReadByte(deadline - net::Clock::now());
      if (!c.ok()) return Wrap("after \"" + got + "\"", c.error());
      got += *c;
    }
    return got;
  }

  Result<std::string> ReadExactly(size_t n) {
    std::string got(n, '\0');
    conn_->SetReadDeadline(net::Clock::now() + kWait);
    if (Status st = conn_->ReadFull(got.data(), n); !st.ok()) return st;
    return got;
  }

  // Reads until the server closes the connection; returns what was read.
  // Fails with kTimeout when it stays open past `limit`.
  Result<std::string> ReadToEnd(std::chrono::nanoseconds limit = kWait) {
    auto deadline = net::Clock::now() + limit;
    std::string got;
    for (;;) {
      auto c = ReadByte(deadline - net::Clock::now());
      if (!c.ok()) {
        if (c.error().IsClosed()) return got;
        return c.error();
      }
      got += *c;
    }
  }

  // Reads one answer's head (status line and headers, up to the blank line).
  Result<std::string> ReadHead() { return ReadUntil("\r\n\r\n"); }

  // Reads one chunk of a chunked body and returns its data ("" for the last).
  Result<std::string> ReadChunk() {
    auto size_line = ReadUntil("\r\n");
    if (!size_line.ok()) return size_line.error();
    size_t size = std::stoul(*size_line, nullptr, 16);
    auto data = ReadExactly(size + 2);
    if (!data.ok()) return data.error();
    if (!data->ends_with("\r\n")) return Error("chunk without CRLF");
    data->resize(size);
    return data;
  }

  // Reads one answer with a Content-Length body: its head and body.
  Result<std::pair<std::string, std::string>> ReadAnswer() {
    auto head = ReadHead();
    if (!head.ok()) return head.error();
    size_t length = 0;
    std::string lower = *head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (size_t at = lower.find("\r\ncontent-length: "); at != std::string::npos) {
      length = std::stoul(lower.substr(at + 18));
    }
    auto body = ReadExactly(length);
    if (!body.ok()) return body.error();
    return std::make_pair(*head, *body);
  }

  void Close() { conn_.reset(); }

 private:
  std::unique_ptr<net::TcpConn> conn_;
  std::string dial_error_;
};

// A request for the raw client.
inline std::string RawRequest(std::string_view method, std::string_view path,
                              std::string_view extra_headers = "", std::string_view body = "") {
  std::string r = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: test\r\n";
  r += extra_headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

// Runs an HttpServer whose handler is router_ wrapped by the security
// headers, planned by router_, on 127.0.0.1 with an ephemeral port.
class ServerFixture : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }

  void StartServer(HttpServer::Options options = {}) {
    options.listen = "127.0.0.1:0";
    options.planner = [this](const Request& head) { return router_.Plan(head); };
    server_ = std::make_unique<HttpServer>(
        options, Secure([this](Request& req, Response& resp) { router_.Serve(req, resp); }));
    Status st = server_->Start();
    ASSERT_TRUE(st.ok()) << st.message();
    address_ = server_->LocalAddress();
  }

  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::string address_;
};

}  // namespace tw::web::testing
