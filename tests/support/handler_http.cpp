/*
 * Runs a one-thread HTTP server that passes each request it reads to a function and sends back
 * what that returns. The constructor stores the function, binds the port and queues an accept
 * before it starts the thread; each accepted connection becomes a Session that reads one request,
 * calls the function, records the request and replies. Test threads meet the server thread only at
 * the list of records, which the mutex guards.
 */
#include "support/handler_http.h"

#include <exception>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "base/mutex.h"

namespace tw::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr uint64_t kBodyLimit = 1024 * 1024;

// The length is counted in bytes: status 200, reason OK and body "{}" give "HTTP/1.1 200 OK",
// "Content-Length: 2" and "Connection: close", then the configured headers, an empty line and the
// body.
std::string answerBytes(const CaptureAnswer& a) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                                a.status, a.reason, a.body.size());
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n" + a.body;
}

}  // namespace

namespace internal {

// The records come before the I/O objects so that they outlive them.
struct HandlerState {
  HttpHandler handler;  // Called on the server thread only.
  mutable Mutex mu;
  std::vector<CapturedRequest> requests TW_GUARDED_BY(mu);

  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;  // Constant once listening.
  std::jthread thread;

  void accept();
};

}  // namespace internal

namespace {

// One client connection, kept alive by the handlers waiting on it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(internal::HandlerState& impl, tcp::socket sock) : impl_(impl), sock_(std::move(sock)) {}

  void Start() {
    parser_.body_limit(kBodyLimit);
    http::async_read(sock_, buf_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       // On a failed read, which includes a body over kBodyLimit, the handler is
                       // not called and nothing is recorded; the session ends and its socket
                       // closes.
                       if (!ec) self->answer();
                     });
  }

 private:
  void answer() {
    const auto& msg = parser_.get();
    CapturedRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
    req.body = msg.body();
    // Runs outside the mutex, so the handler may call Requests() and finds the earlier requests
    // there, not this one. It must be callable and must not throw: an exception would leave run()
    // and end the serving thread.
    CaptureAnswer reply = impl_.handler(req);
    {
      MutexLock lock(impl_.mu);
      // Recorded before the answer is written, so a client that has its reply finds its request in
      // Requests().
      impl_.requests.push_back(std::move(req));
    }
    if (reply.hang) {
      waitForClose();
      return;
    }
    // async_write refers to these bytes without copying them, so they stay in the session, which
    // the completion handler keeps alive.
    out_ = answerBytes(reply);
    asio::async_write(sock_, asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code, size_t) {
                        beast::error_code ignored;
                        self->sock_.shutdown(tcp::socket::shutdown_both, ignored);
                        self->sock_.close(ignored);
                      });
  }

  void waitForClose() {
    // Each read overwrites the last, as the data is of no interest; the error that comes when the
    // client closes ends the loop and releases the session.
    sock_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (!ec) self->waitForClose();
                          });
  }

  internal::HandlerState& impl_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
  http::request_parser<http::string_body> parser_;
  std::string out_;
  char scratch_[512];
};

}  // namespace

void internal::HandlerState::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    // A failed accept loses just that connection; the next one is queued either way.
    if (!ec) std::make_shared<Session>(*this, std::move(sock))->Start();
    accept();
  });
}

HandlerHttp::HandlerHttp(HttpHandler handler) : impl_(std::make_unique<internal::HandlerState>()) {
  impl_->handler = std::move(handler);
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // The endpoint asked for port 0, so the real number is known only after the bind.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::jthread([impl = impl_.get()] {
    try {
      impl->io.run();
    } catch (const std::exception& e) {
      fmt::print(stderr, "handler http: {}\n", e.what());
    }
  });
}

HandlerHttp::~HandlerHttp() {
  // Without the stop, the accept that is always queued would keep run() going and the join would
  // never return.
  impl_->io.stop();
  impl_->thread.join();
}

std::string HandlerHttp::URL(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

std::vector<CapturedRequest> HandlerHttp::Requests() const {
  MutexLock lock(impl_->mu);
  return impl_->requests;
}

}  // namespace tw::testing
