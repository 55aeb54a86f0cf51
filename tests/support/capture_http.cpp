/*
 * Serves HTTP with Asio on one background thread and keeps what it reads where test threads can
 * look at it. serve() binds the port, queues the first accept and starts the thread; accept()
 * hands each connection to a Session and queues itself again. A Session reads one request, picks
 * the answer, records the request and wakes the waiters, then writes and closes, or waits for the
 * client to leave. The port and the handler need no lock because they are set before the thread
 * starts.
 */
#include "support/capture_http.h"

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

// Larger request bodies are refused (the connection is dropped unrecorded).
constexpr uint64_t kBodyLimit = 16 * 1024 * 1024;

// The bytes of one answer. Statuses that may not carry a body get neither a
// body nor a Content-Length.
std::string answerBytes(const CaptureAnswer& a) {
  // Integer division puts 100 to 199 in the first case. A 204 with a body set goes out as its head
  // alone, while a 200 with an empty body still says Content-Length: 0, so the client knows that
  // nothing follows.
  const bool bodyless = a.status / 100 == 1 || a.status == 204 || a.status == 304;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", a.status, a.reason);
  if (!bodyless) out += fmt::format("Content-Length: {}\r\n", a.body.size());
  out += "Connection: close\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!bodyless) out += a.body;
  return out;
}

}  // namespace

std::string CapturedRequest::Header(std::string_view name) const {
  const std::string* value = FindField(headers, name);
  return value ? *value : "";
}

bool CapturedRequest::HasHeader(std::string_view name) const {
  return FindField(headers, name) != nullptr;
}

namespace internal {

// The state members come before the I/O objects so that they outlive them:
// destroying the io_context destroys the sessions still waiting, and each
// session updates the connection count as it goes.
struct CaptureState {
  mutable Mutex mu;
  mutable CondVar cv;
  CaptureAnswer answer TW_GUARDED_BY(mu);
  HttpHandler handler;  // Constant once serving; empty to give `answer`.
  std::vector<CapturedRequest> requests TW_GUARDED_BY(mu);
  // Follows the lifetime of the Session objects, not of their sockets: it falls once the last
  // handler holding a session is gone.
  size_t open TW_GUARDED_BY(mu) = 0;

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
  Session(internal::CaptureState& impl, tcp::socket sock) : impl_(impl), sock_(std::move(sock)) {
    MutexLock lock(impl_.mu);
    ++impl_.open;
    impl_.cv.NotifyAll();
  }

  ~Session() {
    MutexLock lock(impl_.mu);
    --impl_.open;
    impl_.cv.NotifyAll();
  }

  void Start() {
    parser_.body_limit(kBodyLimit);
    http::async_read(
        sock_, buf_, parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

 private:
  void onRead(beast::error_code ec) {
    // A client that leaves early, a malformed request or a body over the limit ends here: nothing
    // more is queued, so the session goes with this handler and its socket closes.
    if (ec) return;
    const auto& msg = parser_.get();
    CapturedRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
    req.body = msg.body();
    CaptureAnswer answer;
    // Called without the mutex, so the handler may itself use Requests(), which does not hold this
    // request yet. No other connection is served while it runs.
    if (impl_.handler) answer = impl_.handler(req);
    {
      // With the answer copied and the request recorded under one lock, a SetAnswer() made after
      // WaitForRequests() has seen this request cannot alter its reply. Recording before the write
      // lets a client that has its answer find its request in Requests().
      MutexLock lock(impl_.mu);
      if (!impl_.handler) answer = impl_.answer;
      impl_.requests.push_back(std::move(req));
      impl_.cv.NotifyAll();
    }
    if (answer.hang) {
      waitForClose();
      return;
    }
    // A member because async_write does not copy the buffer: the bytes must live until its handler
    // runs.
    out_ = answerBytes(answer);
    asio::async_write(sock_, asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code, size_t) {
                        beast::error_code ignored;
                        self->sock_.shutdown(tcp::socket::shutdown_both, ignored);
                        self->sock_.close(ignored);
                      });
  }

  // Reads and discards until the client closes the connection.
  void waitForClose() {
    sock_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (!ec) self->waitForClose();
                          });
  }

  internal::CaptureState& impl_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
  http::request_parser<http::string_body> parser_;
  std::string out_;
  char scratch_[512];
};

}  // namespace

void internal::CaptureState::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(*this, std::move(sock))->Start();
    accept();
  });
}

CaptureHttp::CaptureHttp(CaptureAnswer answer) : impl_(std::make_unique<internal::CaptureState>()) {
  impl_->answer = std::move(answer);
  serve();
}

CaptureHttp::CaptureHttp(HttpHandler handler) : impl_(std::make_unique<internal::CaptureState>()) {
  impl_->handler = std::move(handler);
  serve();
}

void CaptureHttp::serve() {
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, since run() returns at once when it has no work.
  impl_->accept();
  impl_->thread = std::jthread([impl = impl_.get()] {
    // An exception from the handler arrives here; escaping the thread, it would terminate the
    // process. Caught, it still ends serving.
    try {
      impl->io.run();
    } catch (const std::exception& e) {
      fmt::print(stderr, "capture http: {}\n", e.what());
    }
  });
}

CaptureHttp::~CaptureHttp() {
  // Pending operations are left unfinished; the join ensures that no handler is using the state
  // when impl_ is destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t CaptureHttp::Port() const { return impl_->port; }

std::string CaptureHttp::Host() const { return fmt::format("127.0.0.1:{}", impl_->port); }

std::string CaptureHttp::URL(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

void CaptureHttp::SetAnswer(CaptureAnswer answer) {
  MutexLock lock(impl_->mu);
  impl_->answer = std::move(answer);
}

std::vector<CapturedRequest> CaptureHttp::Requests() const {
  MutexLock lock(impl_->mu);
  return impl_->requests;
}

// Counts from the server's start, as records are never removed: to await one more after two, pass
// 3.
bool CaptureHttp::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mu);
  return impl_->cv.WaitFor(impl_->mu, timeout, [&] {
    impl_->mu.AssertHeld();
    return impl_->requests.size() >= n;
  });
}

size_t CaptureHttp::OpenConnections() const {
  MutexLock lock(impl_->mu);
  return impl_->open;
}

// A connection counts only once the server thread has accepted it, so waiting for 0 right after a
// client connects can succeed too early; wait for its request first.
bool CaptureHttp::WaitForOpenConnectionsAtMost(size_t n, std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mu);
  return impl_->cv.WaitFor(impl_->mu, timeout, [&] {
    impl_->mu.AssertHeld();
    return impl_->open <= n;
  });
}

}  // namespace tw::testing
