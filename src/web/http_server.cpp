#include "web/http_server.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/mutex.h"
#include "web/connection.h"
#include "web/http_io.h"
#include "web/listener.h"
#include "web/slow_queue.h"

namespace tw::web {
namespace {

// How long Shutdown waits for the I/O side to close the remaining
// connections once the grace has passed; the I/O threads never block, so
// this is only a bound.
constexpr auto kCloseWait = std::chrono::seconds(10);
// The slices of the two waits that have no end of their own: the
// destructor's wait for handlers still running, and Serve's for its stop.
constexpr auto kFinishWaitSlice = std::chrono::seconds(1);
constexpr auto kServeWaitSlice = std::chrono::minutes(1);

}  // namespace

struct HttpServer::Impl {
  Impl(Options o, Handler h)
      : opt_(std::move(o)),
        handler_(std::move(h)),
        io_pools_(makeIoPools(std::max(1, opt_.io_threads))),
        workers_(std::max(1, opt_.worker_threads)),
        slow_(std::max(1, opt_.slow_threads)),
        slow_queue_(opt_.slow_queue),
        listener_(asio::make_strand(io_pools_.front()->ctx)),
        shared_{.options = opt_,
                .handler = handler_,
                .workers = workers_.ctx.get_executor(),
                .queue_slow = [this](SlowJob job) { queueSlow(std::move(job)); },
                .stopping = stopping_,
                .ended = [this](uint64_t id) { connEnded(id); }} {}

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

  // The strand of the next connection: connections are dealt out to the I/O
  // threads in turn.
  asio::any_io_executor nextConnStrand();
  // Takes an accepted connection, or closes it when max_connections are open.
  void takeConn(tcp::socket socket);
  void startConn(tcp::socket socket);
  void connEnded(uint64_t id) TW_EXCLUDES(mu_);
  // Posts `fn` to every open connection's strand; returns how many.
  template <typename Fn>
  size_t forEachConn(Fn fn);
  bool roomForConn() TW_EXCLUDES(mu_);

  // Queues a slow request for the slow pool, or refuses it (or the one it
  // displaces) when the queue is full.
  void queueSlow(SlowJob job);
  // One turn of a slow thread: runs the best job waiting.
  void runNextSlow();

  const Options opt_;
  const Handler handler_;
  // One pool of one thread per I/O thread. Connections are dealt out to them
  // in turn, so the I/O threads never contend for one shared queue of work.
  std::vector<std::unique_ptr<Pool>> io_pools_;
  std::atomic<size_t> next_io_pool_{0};
  Pool workers_;
  Pool slow_;                          // Slow-on-purpose handlers (RouteOptions::slow).
  SlowQueue slow_queue_;               // The slow requests waiting for slow_.
  Listener listener_;                  // On its own strand once serving.
  std::atomic<bool> stopping_{false};  // Shutdown began: accept nothing, keep nothing alive.
  const ConnectionShared shared_;

  mutable Mutex mu_;
  CondVar cv_;
  std::string local_address_ TW_GUARDED_BY(mu_);
  std::map<uint64_t, std::weak_ptr<Connection>> conns_ TW_GUARDED_BY(mu_);
  uint64_t next_id_ TW_GUARDED_BY(mu_) = 0;
  bool listening_ TW_GUARDED_BY(mu_) = false;
  bool started_ TW_GUARDED_BY(mu_) = false;
  bool shut_down_ TW_GUARDED_BY(mu_) = false;
  bool accept_running_ TW_GUARDED_BY(mu_) = false;
  size_t closers_pending_ TW_GUARDED_BY(mu_) = 0;
};

Status HttpServer::Impl::listen() {
  Result<std::string> address = listener_.Open(opt_.listen);
  if (!address) return address.error();
  MutexLock lock(mu_);
  local_address_ = std::move(*address);
  listening_ = true;
  return {};
}

void HttpServer::Impl::start() {
  for (Pool* p : allPools()) p->guard.emplace(p->ctx.get_executor());
  {
    MutexLock lock(mu_);
    accept_running_ = true;
  }
  asio::co_spawn(listener_.Executor(),
                 listener_.AcceptLoop(
                     stopping_, [this] { return nextConnStrand(); },
                     [this](tcp::socket socket) { takeConn(std::move(socket)); }),
                 [this](std::exception_ptr) {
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

asio::any_io_executor HttpServer::Impl::nextConnStrand() {
  Pool& io = *io_pools_[next_io_pool_++ % io_pools_.size()];
  return asio::make_strand(io.ctx);
}

void HttpServer::Impl::takeConn(tcp::socket socket) {
  if (!roomForConn()) {
    // Counted, then closed before anything is read, so that it costs no
    // more than the accept itself.
    if (opt_.counters != nullptr) ++opt_.counters->connections_refused;
    boost::system::error_code ec;
    socket.close(ec);
    return;
  }
  startConn(std::move(socket));
}

bool HttpServer::Impl::roomForConn() {
  MutexLock lock(mu_);
  return conns_.size() < std::max<size_t>(1, opt_.max_connections);
}

void HttpServer::Impl::startConn(tcp::socket socket) {
  uint64_t id;
  {
    MutexLock lock(mu_);
    id = ++next_id_;
  }
  auto c = std::make_shared<Connection>(shared_, std::move(socket), id);
  {
    MutexLock lock(mu_);
    conns_[id] = c;
  }
  Connection::Start(std::move(c));
}

void HttpServer::Impl::connEnded(uint64_t id) {
  MutexLock lock(mu_);
  conns_.erase(id);
  cv_.NotifyAll();
}

template <typename Fn>
size_t HttpServer::Impl::forEachConn(Fn fn) {
  std::vector<std::shared_ptr<Connection>> live;
  {
    MutexLock lock(mu_);
    for (auto& [id, weak] : conns_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) {
    auto ex = c->Executor();
    asio::post(ex, [c, fn] { fn(*c); });
  }
  return live.size();
}

void HttpServer::Impl::queueSlow(SlowJob job) {
  SlowQueue::Placed placed = slow_queue_.Push(std::move(job));
  // One turn of a slow thread per job queued; a turn that finds the queue
  // empty (its job was turned away) does nothing.
  if (placed.queued) asio::post(slow_.ctx, [this] { runNextSlow(); });
  if (placed.turned_away) placed.turned_away->refuse();
}

void HttpServer::Impl::runNextSlow() {
  if (std::optional<SlowJob> job = slow_queue_.Pop()) job->run();
}

void HttpServer::Impl::shutdown(std::chrono::nanoseconds grace) {
  {
    MutexLock lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
    if (!started_) {
      listener_.Close();
      return;
    }
  }
  stopping_ = true;
  asio::post(listener_.Executor(), [this] { listener_.Close(); });
  // Idle connections go at once; the others stop after their answer.
  forEachConn([](Connection& c) { c.CloseIfIdle(); });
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
  size_t posted = forEachConn([this](Connection& c) {
    c.Close();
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
