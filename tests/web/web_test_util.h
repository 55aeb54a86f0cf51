#pragma once

// Helpers for the web tests: the shared HTTP client (support/http_client.h)
// for whole answers, a raw TCP client for byte-level conversations (half
// headers, keep-alive, event streams with their chunks), and a fixture that
// runs an HttpServer with a Router on an ephemeral port of 127.0.0.1.
//
// Every wait is bounded by a generous time-out so that a fault fails the
// test instead of hanging it, even on a loaded machine under sanitizers.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "base/net.h"
#include "base/status.h"
#include "support/http_client.h"
#include "web/http_server.h"
#include "web/router.h"
#include "web/secure_headers.h"

namespace tw::web::testing {

// The shared client under this namespace, where the web tests look first.
using tw::testing::Fetch;
using tw::testing::Get;
using tw::testing::kWebWait;
using tw::testing::WebCall;
using tw::testing::WebReply;

// A plain TCP client that speaks whatever bytes the test writes.
class RawConn {
 public:
  explicit RawConn(const std::string& address) {
    auto conn = net::TcpConn::Dial(address, kWebWait);
    if (conn.ok()) {
      conn_ = std::move(*conn);
    } else {
      dial_error_ = conn.error().message();
    }
  }
  bool ok() const { return conn_ != nullptr; }
  const std::string& dial_error() const { return dial_error_; }

  Status Write(std::string_view bytes) {
    conn_->SetWriteDeadline(net::Clock::now() + kWebWait);
    return conn_->WriteAll(bytes);
  }

  // Reads one byte; kClosed at the end of the stream, kTimeout at the limit.
  Result<char> ReadByte(std::chrono::nanoseconds limit = kWebWait) {
    conn_->SetReadDeadline(net::Clock::now() + limit);
    char c;
    Status st = conn_->ReadFull(&c, 1);
    if (!st.ok()) return st;
    return c;
  }

  // Reads until `text` has been read; returns everything read up to and
  // including it.
  Result<std::string> ReadUntil(std::string_view text, std::chrono::nanoseconds limit = kWebWait) {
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
    conn_->SetReadDeadline(net::Clock::now() + kWebWait);
    if (Status st = conn_->ReadFull(got.data(), n); !st.ok()) return st;
    return got;
  }

  // Reads until the server closes the connection; returns what was read.
  // Fails with kTimeout when it stays open past `limit`.
  Result<std::string> ReadToEnd(std::chrono::nanoseconds limit = kWebWait) {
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
