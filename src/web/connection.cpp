/*
 * Serves one accepted HTTP connection as a coroutine on the connection's strand. serveRequests
 * repeats one cycle: wait for the first byte, read and plan the head, read the body, run the
 * handler, write the answer, and go round again while the connection may be kept. A stream started
 * for anything but a HEAD request ends that cycle, because runStream then uses the connection
 * until it closes. The read buffer is shared by all rounds, so bytes of a following request
 * survive into the next one. idle_ marks the moments when CloseIfIdle may cut the connection.
 */
#include "web/connection.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "base/ascii.h"
#include "web/http_io.h"
#include "web/listener.h"
#include "web/secure_headers.h"

namespace tw::web {

// Lets the server give a Response the means to start a stream.
struct ResponseAccess {
  static void SetFactory(Response& resp, std::function<std::shared_ptr<EventStream>()> f) {
    resp.stream_factory_ = std::move(f);
  }
};

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// How much a connection reads at once while waiting for a request.
constexpr size_t kReadChunk = 16 * 1024;
// After an answer that left part of a request unread, the rest is read and
// thrown away for this long before the socket is closed, so that the
// client sees the answer rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);

// The parser's complaints about the request itself, as opposed to the
// connection ending or timing out.
bool isMalformed(const beast::error_code& ec) {
  // bad_target serves only to fetch the category of Beast's HTTP errors. Success and socket errors
  // belong to other categories, so they give false here.
  if (ec.category() != http::make_error_code(http::error::bad_target).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::short_read;
}

// Header texts go out without line breaks, so that no value can start a
// header or an answer of its own.
std::string oneLine(std::string_view s) {
  std::string out(s);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// Headers the server writes itself from the answer's body and keep-alive.
bool serverOwned(std::string_view name) {
  return HeaderNameEqual(name, "Content-Length") || HeaderNameEqual(name, "Transfer-Encoding") ||
         HeaderNameEqual(name, "Connection");
}

bool wantsClose(const Response& resp) {
  return AsciiLower(resp.Header("Connection")).find("close") != std::string::npos;
}

template <typename Fields>
void copyHeaders(const Response& resp, Fields& out) {
  for (const auto& [name, value] : resp.headers) {
    if (name.empty() || serverOwned(name)) continue;
    // A name holding a line break, colon or space would change how the header line is read, so the
    // whole header is dropped. Values are only flattened: "a\r\nb" becomes "a", two spaces, "b".
    if (name.find_first_of("\r\n: ") != std::string::npos) continue;
    out.insert(name, oneLine(value));
  }
}

void splitTarget(Request& req) {
  std::string_view t = req.target;
  if (!t.starts_with('/')) {
    // The absolute form "http://host/path?query" that proxies send.
    if (auto u = boost::urls::parse_absolute_uri(t); u) {
      req.path = u->encoded_path().empty() ? std::string("/") : std::string(u->encoded_path());
      req.query = std::string(u->encoded_query());
      return;
    }
    req.path = std::string(t);
    return;
  }
  size_t q = t.find('?');
  req.path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(t.substr(q + 1));
}

// The answer to a slow request turned away because too many wait: the
// route's text, and a hint to come back in a second.
constexpr char kBusyRetryAfter[] = "1";

void writeBusy(const Request& req, const RouteOptions& plan, Response& resp) {
  ApplySecureHeaders(req.path, resp);
  WriteError(resp, 503, plan.busy_message);
  resp.Set("Retry-After", kBusyRetryAfter);
}

// Statuses whose answers carry no body.
bool bodyless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The TCP peer as Request::remote_addr gives it; empty when unknown.
std::string remoteText(const tcp::socket& socket) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  return ec ? std::string() : EndpointText(remote);
}

// The socket with Nagle's delay off: answers go out as soon as written.
tcp::socket withoutDelay(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  return socket;
}

}  // namespace

// The members are initialised in the order the class declares them, so stream_ already holds the
// socket when remote_ is read from it. The peer's text is taken once here, because a socket can no
// longer name its peer after it disconnects.
Connection::Connection(const ConnectionShared& shared, tcp::socket socket, uint64_t id)
    : shared_(shared),
      id_(id),
      stream_(withoutDelay(std::move(socket))),
      remote_(remoteText(stream_.socket())),
      accepted_(SteadyClock::now()) {}

Connection::~Connection() { shared_.ended(id_); }

void Connection::Start(std::shared_ptr<Connection> c) {
  // Taken before the call below, since the order in which arguments are evaluated is unspecified
  // and c might already have been moved from.
  auto ex = c->Executor();
  asio::co_spawn(ex, serveConn(std::move(c)), asio::detached);
}

void Connection::CloseIfIdle() {
  if (!idle_) return;
  beast::error_code ec;
  // Closing the socket makes the pending read complete with an error, and that is how the waiting
  // coroutine learns it must finish.
  stream_.socket().close(ec);
}

void Connection::Close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

// Static, with the shared pointer as a parameter, so that the coroutine's frame owns the
// connection for as long as the loop runs. The close at the end is reached on normal return and
// after an exception alike.
asio::awaitable<void> Connection::serveConn(std::shared_ptr<Connection> c) {
  try {
    co_await serveRequests(c);
  } catch (...) {
    // Out of memory or a fault in the HTTP library: give up this
    // connection only.
  }
  beast::error_code ec;
  c->stream_.socket().close(ec);
}

asio::awaitable<void> Connection::serveRequests(std::shared_ptr<Connection> c) {
  beast::flat_buffer buf;
  for (bool first = true;; first = false) {
    SteadyClock::time_point start = first ? c->accepted_ : SteadyClock::now();
    // Bytes left in the buffer are the start of a request the client sent without waiting for the
    // previous answer. There is nothing to wait for then, and that request's clock starts now.
    if (buf.size() == 0 && !co_await c->awaitRequest(buf, first, start)) co_return;
    std::optional<Incoming> in = co_await c->readRequest(buf, start);
    if (!in) co_return;
    Request& req = in->req;

    Response resp;
    ResponseAccess::SetFactory(
        resp, [ex = c->stream_.get_executor()] { return std::make_shared<StreamWriter>(ex); });
    c->stream_.expires_never();
    co_await c->dispatch(in->plan, req, resp);

    auto stream = std::static_pointer_cast<StreamWriter>(resp.StartedStream());
    // Holds its own reference, so the stream is ended even if an exception leaves the loop or the
    // pointer has been moved into runStream.
    EndStreamOnExit end_stream{stream};
    if (stream && req.method != "HEAD") {
      co_await runStream(c, req, resp, std::move(stream));
      co_return;
    }
    // A HEAD request gets no stream: it is ended at once, and the headers go out as an ordinary
    // answer.
    if (stream) stream->End();
    // Read after the handler has run, so a shutdown that began meanwhile is honoured. A handler's
    // own Connection header acts only as a signal here; copyHeaders does not send it.
    bool keep_alive = in->keep_alive && !c->shared_.stopping && !wantsClose(resp);
    if (!co_await c->writeAnswer(req, resp, keep_alive)) co_return;
    if (!keep_alive) {
      co_await c->closeConn(in->unread || buf.size() > 0);
      co_return;
    }
  }
}

asio::awaitable<bool> Connection::awaitRequest(beast::flat_buffer& buf, bool first,
                                               SteadyClock::time_point& start) {
  // Idle until the request's first byte. Shutdown closes connections found
  // here; one that comes here after Shutdown began stops itself.
  const HttpServerOptions& opt = shared_.options;
  idle_ = true;
  if (shared_.stopping) co_return false;
  if (first) {
    stream_.expires_at(start + std::min(opt.header_timeout, opt.request_timeout));
  } else {
    stream_.expires_after(opt.idle_timeout);
  }
  auto [ec, n] = co_await stream_.async_read_some(buf.prepare(kReadChunk), kUse);
  idle_ = false;
  if (ec) co_return false;
  buf.commit(n);
  // Idle time between requests does not count against the next one: its time limits run from its
  // first bytes. The first request keeps the time of accept.
  if (!first) start = SteadyClock::now();
  co_return true;
}

asio::awaitable<std::optional<Connection::Incoming>> Connection::readRequest(
    beast::flat_buffer& buf, SteadyClock::time_point start) {
  const HttpServerOptions& opt = shared_.options;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  // Beast compares a declared Content-Length with the limit while it parses the head, so a limit
  // set now would fail the read before the route could choose its own.
  parser.body_limit(boost::none);  // Judged below, once the route is known.
  auto head_deadline = start + std::min(opt.header_timeout, opt.request_timeout);
  stream_.expires_at(head_deadline);
  Incoming in;
  Request& req = in.req;
  req.remote_addr = remote_;
  {
    auto [ec, n] = co_await http::async_read_header(stream_, buf, parser, kUse);
    // Must be tested before isMalformed, which would also accept this error and turn the 431 into
    // a 400.
    if (ec == http::error::header_limit) {
      co_await answerError(req, 431, "request header fields too large");
      co_return std::nullopt;
    }
    if (isMalformed(ec)) {
      co_await answerError(req, 400, "bad request");
      co_return std::nullopt;
    }
    if (ec) co_return std::nullopt;
  }
  const auto& head = parser.get();
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.version = static_cast<int>(head.version());
  for (const auto& field : head) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  splitTarget(req);

  if (opt.planner) {
    // A planner that throws does not fail the request; it goes on with default options.
    try {
      in.plan = opt.planner(req);
    } catch (...) {
      in.plan = RouteOptions{};
    }
  }
  if (!parser.is_done()) {
    auto length = parser.content_length();
    // Too long by its own declaration: with max_body 1000 and a Content-Length of 5000, no body is
    // read and no "100 Continue" is sent. The handler still runs and finds body_too_large set and
    // the body empty.
    if (length && *length > in.plan.max_body) {
      req.body_too_large = true;
      in.unread = true;
    } else {
      std::string expect(req.Header("Expect"));
      // Such a client holds its body back until it is told to go on, so without this interim
      // answer both sides would wait.
      if (HeaderNameEqual(expect, "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, head.version()};
        stream_.expires_after(opt.write_timeout);
        auto [ec, n] = co_await http::async_write(stream_, cont, kUse);
        if (ec) co_return std::nullopt;
      }
      parser.body_limit(in.plan.max_body);
      // Counted from the request's start, not from here: with a limit of 30 seconds and 10 spent
      // so far, the body has 20 left.
      stream_.expires_at(start + opt.request_timeout);
      auto [ec, n] = co_await http::async_read(stream_, buf, parser, kUse);
      // Reached by a body without a declared length, such as a chunked one, that outgrows the
      // limit on the way. Like the header limit, it has to be tested before isMalformed.
      if (ec == http::error::body_limit) {
        req.body_too_large = true;
        in.unread = true;
      } else if (isMalformed(ec)) {
        co_await answerError(req, 400, "bad request");
        co_return std::nullopt;
      } else if (ec) {
        co_return std::nullopt;
      }
    }
  }
  if (!req.body_too_large) req.body = std::move(parser.get().body());
  // With part of the body unread, the next round would take the remaining bytes for a new request,
  // so the connection cannot be reused.
  in.keep_alive = parser.get().keep_alive() && !in.unread;
  co_return in;
}

asio::awaitable<void> Connection::dispatch(const RouteOptions& plan, Request& req, Response& resp) {
  req.may_block = plan.slow || plan.blocking;
  // slow takes precedence when a plan sets both flags.
  if (plan.slow) {
    co_await callSlow(plan, req, resp);
  } else if (plan.blocking) {
    // The loop is suspended, not blocked, while a worker runs the handler, so the strand can still
    // carry out Close. req and resp live in the waiting caller's frame and stay valid.
    co_await asio::co_spawn(shared_.workers, callHandlerThere(req, resp), kUse);
  } else {
    callHandler(req, resp);
  }
}

asio::awaitable<bool> Connection::writeAnswer(const Request& req, Response& resp, bool keep_alive) {
  // Beast throws on a status above 999. Both bodies are cleared first, because a leftover
  // shared_body would be sent in place of the error text.
  if (resp.status < 100 || resp.status > 999) {
    resp.body.clear();
    resp.shared_body.reset();
    WriteError(resp, 500, "internal server error");
  }
  // The bytes stay owned here until the write has finished.
  std::shared_ptr<const std::string> bytes;
  // Statuses without a body leave bytes null, even if the handler wrote one; prepare_payload
  // throws when such a status comes with content.
  if (!bodyless(resp.status)) {
    bytes = resp.shared_body ? std::move(resp.shared_body)
                             : std::make_shared<const std::string>(std::move(resp.body));
  }
  http::response<http::span_body<const char>> res;
  res.version(req.version == 10 ? 10 : 11);
  res.result(static_cast<unsigned>(resp.status));
  copyHeaders(resp, res);
  if (bytes) res.body() = {bytes->data(), bytes->size()};
  res.keep_alive(keep_alive);
  res.prepare_payload();
  stream_.expires_after(shared_.options.write_timeout);
  if (req.method == "HEAD") {
    // The length of the body a GET would get, and no body.
    http::response<http::empty_body> head(std::move(res.base()));
    auto [ec, n] = co_await http::async_write(stream_, head, kUse);
    co_return !ec;
  }
  auto [ec, n] = co_await http::async_write(stream_, res, kUse);
  co_return !ec;
}

asio::awaitable<void> Connection::answerError(const Request& req, int status,
                                              std::string_view message) {
  Response resp;
  ApplySecureHeaders(req.path, resp);
  WriteError(resp, status, message);
  Request bare = req;
  if (bare.method.empty()) bare.method = "GET";
  // The request was not read to its end, hence the lingering close. If the write fails, serveConn
  // closes the socket instead.
  if (co_await writeAnswer(bare, resp, false)) co_await closeConn(true);
}

asio::awaitable<void> Connection::closeConn(bool linger) {
  beast::error_code ec;
  auto& socket = stream_.socket();
  // Only the sending side is shut, so the client sees the end of the answer while its remaining
  // bytes can still be received.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (linger && !ec) {
    // Lets CloseIfIdle cut the lingering short at shutdown. The deadline below is set once for the
    // whole loop, so a client that keeps sending cannot extend it.
    idle_ = true;
    stream_.expires_after(kLingerTime);
    char scratch[4096];
    for (;;) {
      auto [rec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kUse);
      if (rec) break;
    }
  }
  socket.close(ec);
}

asio::awaitable<void> Connection::watchClient(std::shared_ptr<Connection> c,
                                              std::shared_ptr<StreamWriter> stream) {
  // Whatever the client sends on a stream's connection is read and dropped;
  // the read ends when the client leaves or the connection is closed.
  char scratch[512];
  for (;;) {
    auto [ec, n] = co_await c->stream_.async_read_some(asio::buffer(scratch), kUse);
    if (ec) break;
  }
  // Tells runStream's loop through the stream, as the loop may be asleep with nothing to write and
  // would not notice the loss itself.
  stream->ClientGone();
}

asio::awaitable<void> Connection::runStream(std::shared_ptr<Connection> c, const Request& req,
                                            Response& resp, std::shared_ptr<StreamWriter> stream) {
  // HTTP/1.1 clients get chunks; HTTP/1.0 ones a body that ends with the
  // connection.
  const bool chunked = req.version >= 11;
  http::response<http::empty_body> res;
  res.version(chunked ? 11 : 10);
  res.result(resp.status >= 100 && resp.status <= 999 ? static_cast<unsigned>(resp.status) : 500u);
  copyHeaders(resp, res);
  if (chunked) {
    res.chunked(true);
  } else {
    res.keep_alive(false);
  }
  std::string first = resp.shared_body ? *resp.shared_body : std::move(resp.body);
  if (!first.empty()) stream->SendFirst(std::move(first));

  http::response_serializer<http::empty_body> sr{res};
  c->stream_.expires_after(kStreamWriteTimeout);
  auto [hec, hn] = co_await http::async_write_header(c->stream_, sr, kUse);
  c->stream_.expires_never();
  if (hec) {
    stream->End();
    co_return;
  }

  asio::steady_timer wake(c->stream_.get_executor());
  stream->Attach(&wake);
  asio::co_spawn(c->stream_.get_executor(), watchClient(c, stream), asio::detached);
  for (;;) {
    // The order of the tests matters: a client that has gone ends the loop at once, while pending
    // bytes are written before closing is looked at, so the last events still go out ahead of the
    // final chunk.
    StreamWriter::Batch batch = stream->Take();
    if (batch.gone) break;
    if (!batch.bytes.empty()) {
      beast::error_code ec;
      c->stream_.expires_after(kStreamWriteTimeout);
      if (chunked) {
        std::tie(ec, std::ignore) = co_await asio::async_write(
            c->stream_, http::make_chunk(asio::buffer(batch.bytes)), kUse);
      } else {
        std::tie(ec, std::ignore) =
            co_await asio::async_write(c->stream_, asio::buffer(batch.bytes), kUse);
      }
      if (ec) break;
      c->stream_.expires_never();
      continue;
    }
    if (batch.closing) {
      if (chunked) co_await asio::async_write(c->stream_, http::make_chunk_last(), kUse);
      break;
    }
    // The timer is never meant to expire; it serves as a signal that the attached stream can use
    // to end the wait.
    wake.expires_at(SteadyClock::time_point::max());
    co_await wake.async_wait(kUse);
  }
  // wake is a local of this coroutine, so the stream must let go of it before the frame is
  // destroyed. Closing the socket below also ends watchClient's read, and with it the reference
  // that coroutine holds.
  stream->Attach(nullptr);
  stream->End();
  beast::error_code ec;
  c->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  c->stream_.socket().close(ec);
}

asio::awaitable<void> Connection::callHandlerThere(Request& req, Response& resp) {
  callHandler(req, resp);
  co_return;
}

void Connection::callHandler(Request& req, Response& resp) {
  try {
    shared_.handler(req, resp);
  } catch (...) {
    if (auto s = std::static_pointer_cast<StreamWriter>(resp.StartedStream())) s->Close();
    // Whatever the handler had built is discarded, so that none of its headers describe the error
    // text. "Connection: close" then makes wantsClose end the connection after the answer.
    resp.headers.clear();
    resp.body.clear();
    resp.shared_body.reset();
    ApplySecureHeaders(req.path, resp);
    WriteError(resp, 500, "internal server error");
    resp.Set("Connection", "close");
  }
}

asio::awaitable<void> Connection::callSlow(const RouteOptions& plan, Request& req, Response& resp) {
  // A non-null hold means admitted, so a route without an admit step passes. The ticket stays in
  // this frame until the job has run or been refused, which keeps hold alive that long.
  SlowTicket ticket{.hold = std::make_shared<int>(0)};
  if (plan.admit) {
    try {
      ticket = plan.admit(req, resp);
    } catch (...) {
      ticket = {};
      resp.headers.clear();
      resp.body.clear();
      WriteError(resp, 500, "internal server error");
    }
    // A null hold means turned away, either by admit, which has then filled the answer, or by the
    // exception above. The request is not queued.
    if (!ticket.hold) {
      ApplySecureHeaders(req.path, resp);
      co_return;
    }
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      QueueSlow{.c = *this, .plan = plan, .req = req, .resp = resp, .rank = ticket.rank},
      asio::use_awaitable);
}

template <typename ResumeHandler>
void Connection::QueueSlow::operator()(ResumeHandler handler) const {
  // Resumes the request on its own strand, from whichever thread settles
  // the job.
  auto resume = std::make_shared<ResumeHandler>(std::move(handler));
  auto wake = [resume] {
    auto ex = asio::get_associated_executor(*resume);
    asio::post(ex, [resume] { std::move (*resume)(); });
  };
  c.shared_.queue_slow(SlowJob{.run =
                                   [&c = c, &req = req, &resp = resp, wake] {
                                     c.callHandler(req, resp);
                                     // Must come last: the request loop may resume on another
                                     // thread at once and destroy req and resp.
                                     wake();
                                   },
                               .refuse =
                                   [&plan = plan, &req = req, &resp = resp, wake] {
                                     writeBusy(req, plan, resp);
                                     wake();
                                   },
                               .rank = rank});
}

}  // namespace tw::web
