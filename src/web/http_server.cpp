#include "web/http_server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "base/ascii.h"
#include "base/mutex.h"
#include "base/net.h"
#include "base/platform/listen_reuse.h"
#include "base/platform/socket_error.h"
#include "web/secure_headers.h"

namespace tw::web {

// Lets the server give a Response the means to start a stream.
struct ResponseAccess {
  static void SetFactory(Response& resp, std::function<std::shared_ptr<EventStream>()> f) {
    resp.stream_factory_ = std::move(f);
  }
};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// How much a connection reads at once while waiting for a request.
constexpr size_t kReadChunk = 16 * 1024;
// After an answer that left part of a request unread, the rest is read and
// thrown away for this long before the socket is closed, so that the
// client sees the answer rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// A failed accept (out of file descriptors, ...) is retried after this pause.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long Shutdown waits for the I/O side to close the remaining
// connections once the grace has passed; the I/O threads never block, so
// this is only a bound.
constexpr auto kCloseWait = std::chrono::seconds(10);
// The slices of the two waits that have no end of their own: the
// destructor's wait for handlers still running, and Serve's for its stop.
constexpr auto kFinishWaitSlice = std::chrono::seconds(1);
constexpr auto kServeWaitSlice = std::chrono::minutes(1);
// A live stream whose client stops reading is dropped rather than allowed to
// hold an ever-growing backlog: once this much waits unsent, or one batch
// cannot be written for this long.
constexpr size_t kMaxStreamBacklog = 1024 * 1024;
constexpr auto kStreamWriteTimeout = std::chrono::seconds(60);

// "ip:port", with IPv6 addresses in brackets and IPv4-mapped ones as IPv4.
std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// The parser's complaints about the request itself, as opposed to the
// connection ending or timing out.
bool isMalformed(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::short_read;
}

// Header texts go out without line breaks, so that no value can start a
// header or an answer of its own.
std::string oneLine(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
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

// The server side of an EventStream. The connection that created it writes
// what is queued; everything marked "strand" runs on that connection's
// strand only.
//
// mu_ guards the queue, the state and the callbacks; it is a leaf lock,
// held only while posting to the I/O side, never while a callback runs.
class StreamImpl final : public EventStream, public std::enable_shared_from_this<StreamImpl> {
 public:
  explicit StreamImpl(asio::any_io_executor ex) : ex_(std::move(ex)) {}

  bool Send(std::string bytes) override {
    MutexLock lock(mu_);
    if (state_ != State::kOpen) return false;
    if (queue_.size() + bytes.size() > kMaxStreamBacklog) {
      // The client has stopped reading: end the stream instead of queueing.
      state_ = State::kGone;
      queue_.clear();
      wakeWriterLocked();
      return false;
    }
    queue_ += bytes;
    wakeWriterLocked();
    return true;
  }

  void Close() override {
    MutexLock lock(mu_);
    if (state_ != State::kOpen) return;
    state_ = State::kClosing;
    wakeWriterLocked();
  }

  bool Closed() const override {
    MutexLock lock(mu_);
    return state_ != State::kOpen;
  }

  void OnClose(std::function<void()> fn) override {
    {
      MutexLock lock(mu_);
      if (state_ != State::kEnded) {
        on_close_ = std::move(fn);
        return;
      }
    }
    if (fn) runGuarded(fn);
  }

  void OnWake(std::function<void()> fn) override {
    MutexLock lock(mu_);
    if (state_ == State::kEnded) return;
    on_wake_ = fn ? std::make_shared<std::function<void()>>(std::move(fn)) : nullptr;
  }

  void Wake() override {
    MutexLock lock(mu_);
    if (state_ == State::kEnded || wake_pending_ || !on_wake_) return;
    wake_pending_ = true;
    asio::post(*ex_, [self = shared_from_this()] { self->runWake(); });
  }

  void Every(std::chrono::nanoseconds period, std::function<void()> fn) override {
    std::optional<asio::any_io_executor> ex;
    {
      MutexLock lock(mu_);
      if (state_ == State::kEnded || !fn) return;
      ex = ex_;
    }
    // Outside the lock: on the strand itself the loop starts at once.
    asio::co_spawn(*ex, everyLoop(shared_from_this(), period, std::move(fn)), asio::detached);
  }

  // Strand: puts bytes in front of everything queued (the answer's body).
  void SendFirst(std::string bytes) {
    MutexLock lock(mu_);
    if (state_ == State::kEnded) return;
    queue_.insert(0, bytes);
  }

  // Strand: the writer's timer, cancelled to wake it; nullptr detaches.
  void Attach(asio::steady_timer* timer) { writer_timer_ = timer; }

  struct Batch {
    std::string bytes;
    bool closing = false;  // Close was called: end the answer after the bytes.
    bool gone = false;     // The client left or the stream ended: stop.
  };

  // Strand: takes everything queued.
  Batch Take() {
    MutexLock lock(mu_);
    Batch b;
    b.gone = state_ == State::kGone || state_ == State::kEnded;
    if (!b.gone) b.bytes.swap(queue_);
    b.closing = state_ == State::kClosing;
    return b;
  }

  // Strand: the connection reports that the client is gone.
  void ClientGone() {
    {
      MutexLock lock(mu_);
      if (state_ != State::kEnded) state_ = State::kGone;
    }
    if (writer_timer_) writer_timer_->cancel();
  }

  // Strand: the stream is over. Stops the timers, drops the callbacks and
  // the executor, and runs the close function. Later calls do nothing.
  void End() {
    std::function<void()> on_close;
    {
      MutexLock lock(mu_);
      if (state_ == State::kEnded) return;
      state_ = State::kEnded;
      queue_.clear();
      on_close = std::move(on_close_);
      on_close_ = nullptr;
      on_wake_.reset();
      // Posted work still holds its own executor; this one must not outlive
      // the server.
      ex_.reset();
    }
    writer_timer_ = nullptr;
    for (asio::steady_timer* t : timers_) t->cancel();
    if (on_close) runGuarded(on_close);
  }

 private:
  static void runGuarded(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      // A callback's failure must not take the I/O thread down; the stream
      // itself goes on.
    }
  }

  void wakeWriterLocked() TW_REQUIRES(mu_) {
    if (writer_wake_pending_ || !ex_) return;
    writer_wake_pending_ = true;
    asio::post(*ex_, [self = shared_from_this()] {
      {
        MutexLock lock(self->mu_);
        self->writer_wake_pending_ = false;
      }
      if (self->writer_timer_) self->writer_timer_->cancel();
    });
  }

  void runWake() {
    std::shared_ptr<std::function<void()>> fn;
    {
      MutexLock lock(mu_);
      wake_pending_ = false;
      if (state_ == State::kEnded) return;
      fn = on_wake_;
    }
    if (fn) runGuarded(*fn);
  }

  bool ended() const {
    MutexLock lock(mu_);
    return state_ == State::kEnded;
  }

  static asio::awaitable<void> everyLoop(std::shared_ptr<StreamImpl> self,
                                         std::chrono::nanoseconds period,
                                         std::function<void()> fn) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    self->timers_.push_back(&timer);
    while (!self->ended()) {
      timer.expires_after(period);
      auto [ec] = co_await timer.async_wait(kUse);
      if (ec || self->ended()) break;
      runGuarded(fn);
    }
    std::erase(self->timers_, &timer);
  }

  // Where the stream is in its life. It only moves forward: kOpen to
  // kClosing or kGone, kClosing to kGone, and any of them to kEnded. Send
  // refuses in every state but kOpen.
  enum class State {
    kOpen,     // Sending.
    kClosing,  // Close was called: the queued bytes go out, then the answer ends.
    kGone,     // The client left, stopped reading or the connection failed.
    kEnded,    // End ran: nothing is written any more.
  };

  mutable Mutex mu_;
  // The connection's strand; reset at the end.
  std::optional<asio::any_io_executor> ex_ TW_GUARDED_BY(mu_);
  std::string queue_ TW_GUARDED_BY(mu_);
  State state_ TW_GUARDED_BY(mu_) = State::kOpen;
  // A run of the wake function, or a wake-up of the writer, is posted and
  // has not run yet: later calls merge into it.
  bool wake_pending_ TW_GUARDED_BY(mu_) = false;
  bool writer_wake_pending_ TW_GUARDED_BY(mu_) = false;
  std::function<void()> on_close_ TW_GUARDED_BY(mu_);
  std::shared_ptr<std::function<void()>> on_wake_ TW_GUARDED_BY(mu_);

  // Strand only:
  asio::steady_timer* writer_timer_ = nullptr;
  std::vector<asio::steady_timer*> timers_;  // Those of running Every loops.
};

// Ends a stream however its connection's coroutine is left.
struct EndStreamOnExit {
  std::shared_ptr<StreamImpl> stream;
  ~EndStreamOnExit() {
    if (stream) stream->End();
  }
};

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

}  // namespace

struct HttpServer::Impl {
  // One accepted connection, kept alive by the coroutines that serve it.
  // Its members are used on its strand only.
  struct Conn {
    Conn(Impl& server, tcp::socket socket, uint64_t id)
        : srv(server), id(id), stream(std::move(socket)) {}
    ~Conn() { srv.connEnded(id); }

    Impl& srv;
    const uint64_t id;
    beast::tcp_stream stream;
    std::string remote;
    SteadyClock::time_point accepted;
    bool idle = false;  // Waiting for a request to begin, or lingering after the last answer.
  };

  // A slow request waiting for a slow thread. Exactly one of the two runs,
  // once; each ends by resuming the request's coroutine.
  struct SlowJob {
    std::function<void()> run;     // Runs the handler.
    std::function<void()> refuse;  // Writes the busy answer instead.
    std::function<int64_t()> rank;  // SlowTicket::rank; may be empty.
    uint64_t arrival = 0;
  };

  Impl(Options o, Handler h)
      : opt_(std::move(o)),
        handler_(std::move(h)),
        io_pools_(makeIoPools(std::max(1, opt_.io_threads))),
        workers_(std::max(1, opt_.worker_threads)),
        slow_(std::max(1, opt_.slow_threads)),
        acceptor_(asio::make_strand(io_pools_.front()->ctx)) {}

  // A context and the threads that run it. The work guard keeps the threads
  // waiting for work from start until finish.
  struct Pool {
    explicit Pool(int n) : threads_wanted(n), ctx(n) {}
    const int threads_wanted;
    asio::io_context ctx;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::jthread> threads;
  };

  static std::vector<std::unique_ptr<Pool>> makeIoPools(int n) {
    std::vector<std::unique_ptr<Pool>> pools;
    for (int i = 0; i < n; ++i) pools.push_back(std::make_unique<Pool>(1));
    return pools;
  }
  // Every pool: the I/O threads' own, the workers and the slow pool.
  std::vector<Pool*> allPools() {
    std::vector<Pool*> all;
    for (auto& p : io_pools_) all.push_back(p.get());
    all.push_back(&workers_);
    all.push_back(&slow_);
    return all;
  }

  Status listen();
  void start();
  void shutdown(std::chrono::nanoseconds grace);
  void finish();

  asio::awaitable<void> acceptLoop();
  void startConn(tcp::socket socket);
  void connEnded(uint64_t id) TW_EXCLUDES(mu_);
  // Posts `fn` to every open connection's strand; returns how many.
  template <typename Fn>
  size_t forEachConn(Fn fn);

  asio::awaitable<void> serveConn(std::shared_ptr<Conn> c);
  // One request read from a connection, with its route's options.
  struct Incoming {
    Request req;
    RouteOptions plan;
    bool unread = false;  // Part of the request is still on the wire.
    bool keep_alive = false;
  };

  // Reads and answers requests one after another until the connection ends.
  asio::awaitable<void> serveRequests(std::shared_ptr<Conn> c);
  // Waits, idle, for the next request's first bytes; false when the
  // connection is to end. A request after the first starts its clock here.
  asio::awaitable<bool> awaitRequest(Conn& c, beast::flat_buffer& buf, bool first,
                                     SteadyClock::time_point& start);
  // Reads a request's head, plans it and reads its body; nullopt when the
  // connection is to end (a malformed request has been answered).
  asio::awaitable<std::optional<Incoming>> readRequest(Conn& c, beast::flat_buffer& buf,
                                                       SteadyClock::time_point start);
  // Runs the handler where the plan says: the slow pool, the workers or
  // right here on the strand.
  asio::awaitable<void> dispatch(const RouteOptions& plan, Request& req, Response& resp);
  asio::awaitable<void> answerError(Conn& c, const Request& req, int status,
                                    std::string_view message);
  asio::awaitable<bool> writeAnswer(Conn& c, const Request& req, Response& resp,
                                    bool keep_alive);
  asio::awaitable<void> runStream(std::shared_ptr<Conn> c, const Request& req, Response& resp,
                                  std::shared_ptr<StreamImpl> stream);
  asio::awaitable<void> closeConn(Conn& c, bool linger);
  static asio::awaitable<void> watchClient(std::shared_ptr<Conn> c,
                                           std::shared_ptr<StreamImpl> stream);
  void callHandler(Request& req, Response& resp);
  asio::awaitable<void> callSlow(const RouteOptions& plan, Request& req, Response& resp);
  void queueSlow(SlowJob job);
  void runNextSlow();
  // (rank now, arrival) of each job waiting, in slow_waiting_'s order.
  using SlowOrder = std::pair<int64_t, uint64_t>;
  std::vector<SlowOrder> slowOrder() TW_REQUIRES(slow_mu_);
  static int64_t rankOf(const SlowJob& job);
  bool roomForConn() TW_EXCLUDES(mu_);

  const Options opt_;
  const Handler handler_;
  // One pool of one thread per I/O thread. Connections are dealt out to them
  // in turn, so the I/O threads never contend for one shared queue of work.
  std::vector<std::unique_ptr<Pool>> io_pools_;
  std::atomic<size_t> next_io_pool_{0};
  Pool workers_;
  Pool slow_;  // Slow-on-purpose handlers (RouteOptions::slow).
  tcp::acceptor acceptor_;  // On its own strand once serving.
  std::atomic<bool> stopping_{false};  // Shutdown began: accept nothing, keep nothing alive.

  mutable Mutex mu_;
  CondVar cv_;
  std::string local_address_ TW_GUARDED_BY(mu_);
  std::map<uint64_t, std::weak_ptr<Conn>> conns_ TW_GUARDED_BY(mu_);
  uint64_t next_id_ TW_GUARDED_BY(mu_) = 0;
  bool listening_ TW_GUARDED_BY(mu_) = false;
  bool started_ TW_GUARDED_BY(mu_) = false;
  bool shut_down_ TW_GUARDED_BY(mu_) = false;
  bool accept_running_ TW_GUARDED_BY(mu_) = false;
  size_t closers_pending_ TW_GUARDED_BY(mu_) = 0;

  Mutex slow_mu_;
  // The slow requests waiting, in no order (their ranks change while they
  // wait), and the arrival count.
  std::vector<SlowJob> slow_waiting_ TW_GUARDED_BY(slow_mu_);
  uint64_t slow_arrivals_ TW_GUARDED_BY(slow_mu_) = 0;
};

Status HttpServer::Impl::listen() {
  std::string host, port;
  if (Status st = net::SplitHostPort(opt_.listen, host, port); !st.ok()) {
    return Wrap("listen tcp", st);
  }
  tcp::endpoint ep;
  unsigned long number = 0;
  auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), number);
  bool numeric = !port.empty() && perr == std::errc() && end == port.data() + port.size();
  if (numeric && number > 65535) return Errorf("listen tcp: address {}: invalid port", port);
  if (host.empty() && numeric) {
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(number));
  } else {
    tcp::resolver resolver(io_pools_.front()->ctx);
    beast::error_code ec;
    auto results = resolver.resolve(host.empty() ? std::string("::") : host,
                                    port.empty() ? std::string("0") : port,
                                    tcp::resolver::passive, ec);
    if (ec || results.empty()) {
      return Errorf("listen tcp: lookup {}: {}", host.empty() ? port : host,
                    ec ? platform::SocketErrorText(ec) : std::string("no such host"));
    }
    ep = results.begin()->endpoint();
    for (const auto& r : results) {
      if (r.endpoint().address().is_v4()) {
        ep = r.endpoint();
        break;
      }
    }
  }
  std::string shown = host.empty() ? ":" + std::to_string(ep.port()) : endpointText(ep);

  beast::error_code ec;
  auto try_open = [&](const tcp::endpoint& e) -> Status {
    beast::error_code oec;
    acceptor_.open(e.protocol(), oec);
    if (oec) return Errorf("listen tcp {}: socket: {}", shown, platform::SocketErrorText(oec));
    platform::SetListenAddressReuse(acceptor_, oec);
    if (e.address().is_v6() && host.empty()) acceptor_.set_option(asio::ip::v6_only(false), oec);
    acceptor_.bind(e, oec);
    if (oec) {
      acceptor_.close(ec);
      return Errorf("listen tcp {}: bind: {}", shown, platform::SocketErrorText(oec));
    }
    acceptor_.listen(asio::socket_base::max_listen_connections, oec);
    if (oec) {
      acceptor_.close(ec);
      return Errorf("listen tcp {}: listen: {}", shown, platform::SocketErrorText(oec));
    }
    return {};
  };
  Status st = try_open(ep);
  if (!st.ok() && host.empty() && ep.address().is_v6()) {
    // No IPv6 on this machine: every IPv4 address instead.
    Status v4 = try_open(tcp::endpoint(tcp::v4(), ep.port()));
    if (v4.ok()) st = v4;
  }
  if (!st.ok()) return st;

  MutexLock lock(mu_);
  local_address_ = endpointText(acceptor_.local_endpoint(ec));
  listening_ = true;
  return {};
}

void HttpServer::Impl::start() {
  for (Pool* p : allPools()) p->guard.emplace(p->ctx.get_executor());
  {
    MutexLock lock(mu_);
    accept_running_ = true;
  }
  asio::co_spawn(acceptor_.get_executor(), acceptLoop(), [this](std::exception_ptr) {
    MutexLock lock(mu_);
    accept_running_ = false;
    cv_.NotifyAll();
  });
  auto run = [](asio::io_context& ctx) {
    for (;;) {
      try {
        ctx.run();
        return;
      } catch (...) {
        // A handler threw past its own guard; keep the thread serving.
      }
    }
  };
  for (Pool* p : allPools()) {
    for (int i = 0; i < p->threads_wanted; ++i) {
      p->threads.emplace_back([run, &ctx = p->ctx] { run(ctx); });
    }
  }
}

asio::awaitable<void> HttpServer::Impl::acceptLoop() {
  while (!stopping_) {
    Pool& io = *io_pools_[next_io_pool_++ % io_pools_.size()];
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io.ctx), kUse);
    if (stopping_ || !acceptor_.is_open()) break;
    if (ec) {
      asio::steady_timer pause(acceptor_.get_executor(), kAcceptPause);
      co_await pause.async_wait(kUse);
      continue;
    }
    if (!roomForConn()) {
      // Counted, then closed before anything is read, so that it costs no
      // more than the accept itself.
      if (opt_.counters != nullptr) ++opt_.counters->connections_refused;
      beast::error_code cec;
      socket.close(cec);
      continue;
    }
    startConn(std::move(socket));
  }
}

bool HttpServer::Impl::roomForConn() {
  MutexLock lock(mu_);
  return conns_.size() < std::max<size_t>(1, opt_.max_connections);
}

void HttpServer::Impl::startConn(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto remote = socket.remote_endpoint(ec);
  std::string remote_text = ec ? std::string() : endpointText(remote);
  uint64_t id;
  {
    MutexLock lock(mu_);
    id = ++next_id_;
  }
  auto c = std::make_shared<Conn>(*this, std::move(socket), id);
  c->remote = std::move(remote_text);
  c->accepted = SteadyClock::now();
  auto ex = c->stream.get_executor();
  {
    MutexLock lock(mu_);
    conns_[id] = c;
  }
  asio::co_spawn(ex, serveConn(std::move(c)), asio::detached);
}

void HttpServer::Impl::connEnded(uint64_t id) {
  MutexLock lock(mu_);
  conns_.erase(id);
  cv_.NotifyAll();
}

template <typename Fn>
size_t HttpServer::Impl::forEachConn(Fn fn) {
  std::vector<std::shared_ptr<Conn>> live;
  {
    MutexLock lock(mu_);
    for (auto& [id, weak] : conns_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) {
    auto ex = c->stream.get_executor();
    asio::post(ex, [c, fn] { fn(*c); });
  }
  return live.size();
}

void HttpServer::Impl::callHandler(Request& req, Response& resp) {
  try {
    handler_(req, resp);
  } catch (...) {
    if (auto s = std::static_pointer_cast<StreamImpl>(resp.StartedStream())) s->Close();
    resp.headers.clear();
    resp.body.clear();
    resp.shared_body.reset();
    ApplySecureHeaders(req.path, resp);
    WriteError(resp, 500, "internal server error");
    resp.Set("Connection", "close");
  }
}

asio::awaitable<void> HttpServer::Impl::callSlow(const RouteOptions& plan, Request& req,
                                                 Response& resp) {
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
    if (!ticket.hold) {
      ApplySecureHeaders(req.path, resp);
      co_return;
    }
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        // Resumes the request on its own strand, from whichever thread
        // settles the job.
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        auto wake = [resume] {
          auto ex = asio::get_associated_executor(*resume);
          asio::post(ex, [resume] { std::move(*resume)(); });
        };
        queueSlow(SlowJob{.run = [this, &req, &resp, wake] {
                            callHandler(req, resp);
                            wake();
                          },
                          .refuse = [&plan, &req, &resp, wake] {
                            writeBusy(req, plan, resp);
                            wake();
                          },
                          .rank = ticket.rank});
      },
      asio::use_awaitable);
}

void HttpServer::Impl::queueSlow(SlowJob job) {
  std::optional<SlowJob> turned_away;
  bool queued = true;
  {
    MutexLock lock(slow_mu_);
    job.arrival = ++slow_arrivals_;
    if (slow_waiting_.size() >= opt_.slow_queue) {
      // The worst one waiting: the highest rank, the latest among equals.
      const std::vector<SlowOrder> order = slowOrder();
      auto worst = std::max_element(order.begin(), order.end());
      if (worst == order.end() || worst->first <= rankOf(job)) {
        turned_away = std::move(job);
        queued = false;
      } else {
        const size_t at = static_cast<size_t>(worst - order.begin());
        turned_away = std::move(slow_waiting_[at]);
        slow_waiting_.erase(slow_waiting_.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    if (queued) slow_waiting_.push_back(std::move(job));
  }
  // One turn of a slow thread per job queued; a turn that finds the queue
  // empty (its job was turned away) does nothing.
  if (queued) asio::post(slow_.ctx, [this] { runNextSlow(); });
  if (turned_away) turned_away->refuse();
}

void HttpServer::Impl::runNextSlow() {
  SlowJob job;
  {
    MutexLock lock(slow_mu_);
    if (slow_waiting_.empty()) return;
    const std::vector<SlowOrder> order = slowOrder();
    const auto at = std::min_element(order.begin(), order.end()) - order.begin();
    job = std::move(slow_waiting_[static_cast<size_t>(at)]);
    slow_waiting_.erase(slow_waiting_.begin() + at);
  }
  job.run();
}

std::vector<HttpServer::Impl::SlowOrder> HttpServer::Impl::slowOrder() {
  std::vector<SlowOrder> order;
  order.reserve(slow_waiting_.size());
  for (const SlowJob& j : slow_waiting_) order.emplace_back(rankOf(j), j.arrival);
  return order;
}

int64_t HttpServer::Impl::rankOf(const SlowJob& job) {
  if (!job.rank) return 0;
  try {
    return job.rank();
  } catch (...) {
    return 0;
  }
}

asio::awaitable<void> HttpServer::Impl::serveConn(std::shared_ptr<Conn> c) {
  try {
    co_await serveRequests(c);
  } catch (...) {
    // Out of memory or a fault in the HTTP library: give up this
    // connection only.
  }
  beast::error_code ec;
  c->stream.socket().close(ec);
}

asio::awaitable<void> HttpServer::Impl::serveRequests(std::shared_ptr<Conn> c) {
  beast::flat_buffer buf;
  for (bool first = true;; first = false) {
    SteadyClock::time_point start = first ? c->accepted : SteadyClock::now();
    if (buf.size() == 0 && !co_await awaitRequest(*c, buf, first, start)) co_return;
    std::optional<Incoming> in = co_await readRequest(*c, buf, start);
    if (!in) co_return;
    Request& req = in->req;

    Response resp;
    ResponseAccess::SetFactory(resp, [ex = c->stream.get_executor()] {
      return std::make_shared<StreamImpl>(ex);
    });
    c->stream.expires_never();
    co_await dispatch(in->plan, req, resp);

    auto stream = std::static_pointer_cast<StreamImpl>(resp.StartedStream());
    EndStreamOnExit end_stream{stream};
    if (stream && req.method != "HEAD") {
      co_await runStream(c, req, resp, std::move(stream));
      co_return;
    }
    if (stream) stream->End();
    bool keep_alive = in->keep_alive && !stopping_ && !wantsClose(resp);
    if (!co_await writeAnswer(*c, req, resp, keep_alive)) co_return;
    if (!keep_alive) {
      co_await closeConn(*c, in->unread || buf.size() > 0);
      co_return;
    }
  }
}

asio::awaitable<bool> HttpServer::Impl::awaitRequest(Conn& c, beast::flat_buffer& buf, bool first,
                                                     SteadyClock::time_point& start) {
  // Idle until the request's first byte. Shutdown closes connections found
  // here; one that comes here after Shutdown began stops itself.
  c.idle = true;
  if (stopping_) co_return false;
  if (first) {
    c.stream.expires_at(start + std::min(opt_.header_timeout, opt_.request_timeout));
  } else {
    c.stream.expires_after(opt_.idle_timeout);
  }
  auto [ec, n] = co_await c.stream.async_read_some(buf.prepare(kReadChunk), kUse);
  c.idle = false;
  if (ec) co_return false;
  buf.commit(n);
  if (!first) start = SteadyClock::now();
  co_return true;
}

asio::awaitable<std::optional<HttpServer::Impl::Incoming>> HttpServer::Impl::readRequest(
    Conn& c, beast::flat_buffer& buf, SteadyClock::time_point start) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(boost::none);  // Judged below, once the route is known.
  auto head_deadline = start + std::min(opt_.header_timeout, opt_.request_timeout);
  c.stream.expires_at(head_deadline);
  Incoming in;
  Request& req = in.req;
  req.remote_addr = c.remote;
  {
    auto [ec, n] = co_await http::async_read_header(c.stream, buf, parser, kUse);
    if (ec == http::error::header_limit) {
      co_await answerError(c, req, 431, "request header fields too large");
      co_return std::nullopt;
    }
    if (isMalformed(ec)) {
      co_await answerError(c, req, 400, "bad request");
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

  if (opt_.planner) {
    try {
      in.plan = opt_.planner(req);
    } catch (...) {
      in.plan = RouteOptions{};
    }
  }
  if (!parser.is_done()) {
    auto length = parser.content_length();
    if (length && *length > in.plan.max_body) {
      req.body_too_large = true;
      in.unread = true;
    } else {
      std::string expect(req.Header("Expect"));
      if (HeaderNameEqual(expect, "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, head.version()};
        c.stream.expires_after(opt_.write_timeout);
        auto [ec, n] = co_await http::async_write(c.stream, cont, kUse);
        if (ec) co_return std::nullopt;
      }
      parser.body_limit(in.plan.max_body);
      c.stream.expires_at(start + opt_.request_timeout);
      auto [ec, n] = co_await http::async_read(c.stream, buf, parser, kUse);
      if (ec == http::error::body_limit) {
        req.body_too_large = true;
        in.unread = true;
      } else if (isMalformed(ec)) {
        co_await answerError(c, req, 400, "bad request");
        co_return std::nullopt;
      } else if (ec) {
        co_return std::nullopt;
      }
    }
  }
  if (!req.body_too_large) req.body = std::move(parser.get().body());
  in.keep_alive = parser.get().keep_alive() && !in.unread;
  co_return in;
}

asio::awaitable<void> HttpServer::Impl::dispatch(const RouteOptions& plan, Request& req,
                                                 Response& resp) {
  req.may_block = plan.slow || plan.blocking;
  if (plan.slow) {
    co_await callSlow(plan, req, resp);
  } else if (plan.blocking) {
    co_await asio::co_spawn(
        workers_.ctx.get_executor(),
        [&]() -> asio::awaitable<void> {
          callHandler(req, resp);
          co_return;
        },
        kUse);
  } else {
    callHandler(req, resp);
  }
}

asio::awaitable<bool> HttpServer::Impl::writeAnswer(Conn& c, const Request& req,
                                                    Response& resp, bool keep_alive) {
  if (resp.status < 100 || resp.status > 999) {
    resp.body.clear();
    resp.shared_body.reset();
    WriteError(resp, 500, "internal server error");
  }
  // The bytes stay owned here until the write has finished.
  std::shared_ptr<const std::string> bytes;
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
  c.stream.expires_after(opt_.write_timeout);
  if (req.method == "HEAD") {
    // The length of the body a GET would get, and no body.
    http::response<http::empty_body> head(std::move(res.base()));
    auto [ec, n] = co_await http::async_write(c.stream, head, kUse);
    co_return !ec;
  }
  auto [ec, n] = co_await http::async_write(c.stream, res, kUse);
  co_return !ec;
}

asio::awaitable<void> HttpServer::Impl::answerError(Conn& c, const Request& req, int status,
                                                    std::string_view message) {
  Response resp;
  ApplySecureHeaders(req.path, resp);
  WriteError(resp, status, message);
  Request bare = req;
  if (bare.method.empty()) bare.method = "GET";
  if (co_await writeAnswer(c, bare, resp, false)) co_await closeConn(c, true);
}

asio::awaitable<void> HttpServer::Impl::closeConn(Conn& c, bool linger) {
  beast::error_code ec;
  auto& socket = c.stream.socket();
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (linger && !ec) {
    c.idle = true;
    c.stream.expires_after(kLingerTime);
    char scratch[4096];
    for (;;) {
      auto [rec, n] = co_await c.stream.async_read_some(asio::buffer(scratch), kUse);
      if (rec) break;
    }
  }
  socket.close(ec);
}

asio::awaitable<void> HttpServer::Impl::watchClient(std::shared_ptr<Conn> c,
                                                    std::shared_ptr<StreamImpl> stream) {
  // Whatever the client sends on a stream's connection is read and dropped;
  // the read ends when the client leaves or the connection is closed.
  char scratch[512];
  for (;;) {
    auto [ec, n] = co_await c->stream.async_read_some(asio::buffer(scratch), kUse);
    if (ec) break;
  }
  stream->ClientGone();
}

asio::awaitable<void> HttpServer::Impl::runStream(std::shared_ptr<Conn> c, const Request& req,
                                                  Response& resp,
                                                  std::shared_ptr<StreamImpl> stream) {
  // HTTP/1.1 clients get chunks; HTTP/1.0 ones a body that ends with the
  // connection.
  const bool chunked = req.version >= 11;
  http::response<http::empty_body> res;
  res.version(chunked ? 11 : 10);
  res.result(resp.status >= 100 && resp.status <= 999 ? static_cast<unsigned>(resp.status)
                                                      : 500u);
  copyHeaders(resp, res);
  if (chunked) {
    res.chunked(true);
  } else {
    res.keep_alive(false);
  }
  std::string first = resp.shared_body ? *resp.shared_body : std::move(resp.body);
  if (!first.empty()) stream->SendFirst(std::move(first));

  http::response_serializer<http::empty_body> sr{res};
  c->stream.expires_after(kStreamWriteTimeout);
  auto [hec, hn] = co_await http::async_write_header(c->stream, sr, kUse);
  c->stream.expires_never();
  if (hec) {
    stream->End();
    co_return;
  }

  asio::steady_timer wake(c->stream.get_executor());
  stream->Attach(&wake);
  asio::co_spawn(c->stream.get_executor(), watchClient(c, stream), asio::detached);
  for (;;) {
    StreamImpl::Batch batch = stream->Take();
    if (batch.gone) break;
    if (!batch.bytes.empty()) {
      beast::error_code ec;
      c->stream.expires_after(kStreamWriteTimeout);
      if (chunked) {
        std::tie(ec, std::ignore) = co_await asio::async_write(
            c->stream, http::make_chunk(asio::buffer(batch.bytes)), kUse);
      } else {
        std::tie(ec, std::ignore) =
            co_await asio::async_write(c->stream, asio::buffer(batch.bytes), kUse);
      }
      if (ec) break;
      c->stream.expires_never();
      continue;
    }
    if (batch.closing) {
      if (chunked) co_await asio::async_write(c->stream, http::make_chunk_last(), kUse);
      break;
    }
    wake.expires_at(SteadyClock::time_point::max());
    co_await wake.async_wait(kUse);
  }
  stream->Attach(nullptr);
  stream->End();
  beast::error_code ec;
  c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  c->stream.socket().close(ec);
}

void HttpServer::Impl::shutdown(std::chrono::nanoseconds grace) {
  {
    MutexLock lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
    if (!started_) {
      beast::error_code ec;
      acceptor_.close(ec);
      return;
    }
  }
  stopping_ = true;
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ec;
    acceptor_.close(ec);
  });
  // Idle connections go at once; the others stop after their answer.
  forEachConn([](Conn& c) {
    if (!c.idle) return;
    beast::error_code ec;
    c.stream.socket().close(ec);
  });
  MutexLock lock(mu_);
  auto all_done = [&] {
    mu_.AssertHeld();
    return conns_.empty() && !accept_running_;
  };
  if (cv_.WaitFor(mu_, grace, all_done)) return;
  lock.Unlock();

  // The grace is over: close the rest, open streams included, and wait for
  // the closes to have happened.
  {
    MutexLock guard(mu_);
    closers_pending_ = 0;
  }
  size_t posted = forEachConn([this](Conn& c) {
    beast::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    c.stream.socket().close(ec);
    MutexLock guard(mu_);
    ++closers_pending_;
    cv_.NotifyAll();
  });
  lock.Lock();
  cv_.WaitFor(mu_, kCloseWait, [&] {
    mu_.AssertHeld();
    return closers_pending_ >= posted || all_done();
  });
}

void HttpServer::Impl::finish() {
  {
    MutexLock lock(mu_);
    // Connections still waiting for a handler end once it has returned,
    // however long that takes; each wait is bounded, the loop is not.
    while (!cv_.WaitFor(mu_, kFinishWaitSlice, [&] {
      mu_.AssertHeld();
      return conns_.empty() && !accept_running_;
    })) {
    }
  }
  const std::vector<Pool*> pools = allPools();
  for (Pool* p : pools) p->guard.reset();
  for (Pool* p : pools) {
    for (auto& t : p->threads) t.join();
  }
}

HttpServer::HttpServer(Options options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() {
  bool started;
  {
    MutexLock lock(impl_->mu_);
    started = impl_->started_;
  }
  impl_->shutdown(std::chrono::nanoseconds(0));
  if (started) impl_->finish();
}

Status HttpServer::Listen() {
  {
    MutexLock lock(impl_->mu_);
    if (impl_->listening_) return {};
  }
  return impl_->listen();
}

std::string HttpServer::LocalAddress() const {
  MutexLock lock(impl_->mu_);
  return impl_->local_address_;
}

Status HttpServer::Start() {
  {
    MutexLock lock(impl_->mu_);
    if (impl_->started_ || impl_->shut_down_) return Error("http server: already started");
  }
  if (Status st = Listen(); !st.ok()) return st;
  {
    MutexLock lock(impl_->mu_);
    impl_->started_ = true;
  }
  impl_->start();
  return {};
}

void HttpServer::Shutdown(std::chrono::nanoseconds grace) { impl_->shutdown(grace); }

size_t HttpServer::OpenConnections() const {
  MutexLock lock(impl_->mu_);
  return impl_->conns_.size();
}

Status HttpServer::Serve(std::stop_token stop) {
  if (Status st = Start(); !st.ok()) return st;
  Mutex m;
  CondVar cv;
  MutexLock lock(m);
  // Only the stop ends the wait; each wait is bounded all the same.
  while (!stop.stop_requested()) cv.WaitFor(m, stop, kServeWaitSlice, [] { return false; });
  Shutdown(impl_->opt_.shutdown_grace);
  return {};
}

}  // namespace tw::web
