#include "web/live_stream.h"

#include <atomic>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/mutex.h"
#include "web/event_query.h"
#include "web/json_io.h"

namespace tw::web {

namespace asio = boost::asio;

struct LiveStreams::Impl {
  Impl(config::Holder& c, Sessions& s, manager::Hub& h, std::chrono::nanoseconds p)
      : cfg(c), sessions(s), hub(h), ping_period(p), pool(kStreamThreads) {}

  config::Holder& cfg;
  Sessions& sessions;
  manager::Hub& hub;
  const std::chrono::nanoseconds ping_period;
  asio::thread_pool pool;

  mutable Mutex mu;
  size_t open TW_GUARDED_BY(mu) = 0;  // Places taken.
};

// One open stream. Everything but the constructor and the wake-up flag runs
// on its strand of the pool, one step at a time.
struct LiveStreams::Live : std::enable_shared_from_this<Live> {
  Live(Impl& i, const Principal& caller, std::shared_ptr<EventStream> s)
      : impl(i),
        strand(asio::make_strand(i.pool)),
        stream(std::move(s)),
        grant(caller.grant),
        role(caller.role) {}

  Impl& impl;
  asio::strand<asio::thread_pool::executor_type> strand;
  const std::shared_ptr<EventStream> stream;
  std::shared_ptr<manager::Subscription> sub;
  const Grant grant;
  // Set while a drain is posted and has not started taking events, so that
  // a burst of events posts one drain.
  std::atomic<bool> drain_posted{false};

  // Strand only:
  config::Role role;     // The caller's role at the last check.
  bool revoked = false;  // A check failed and the stream was closed.
  bool ended = false;    // The subscription has ended.

  // Posts a drain unless one is already waiting. Only posts, so it may run
  // under the hub's lock.
  void wake() {
    if (drain_posted.exchange(true)) return;
    asio::post(strand, [self = shared_from_this()] { self->drain(); });
  }

  // Whether the grant still holds; updates the role. When it no longer does,
  // the stream is closed (its end follows through OnClose).
  bool granted() {
    if (revoked) return false;
    std::optional<Principal> now = ResolveGrant(grant, impl.cfg, impl.sessions);
    if (!now) {
      revoked = true;
      stream->Close();
      return false;
    }
    role = now->role;
    return true;
  }

  void drain() {
    drain_posted.store(false);
    if (ended) return;
    manager::Event e;
    while (sub->TryPop(e)) {
      if (!granted()) return;
      if (Visible(role, e)) stream->Send("data: " + JsonBytes(e) + "\n\n");
    }
  }

  void ping() {
    if (ended || !granted()) return;
    stream->Send(kStreamPing);
  }

  void end() {
    if (ended) return;
    ended = true;
    sub->SetNotify({});
    impl.hub.Unsubscribe(sub);
    MutexLock lock(impl.mu);
    --impl.open;
  }
};

LiveStreams::LiveStreams(config::Holder& cfg, Sessions& sessions, manager::Hub& hub,
                         std::chrono::nanoseconds ping_period)
    : impl_(std::make_unique<Impl>(cfg, sessions, hub, ping_period)) {}

LiveStreams::~LiveStreams() { impl_->pool.join(); }

bool LiveStreams::Reserve(size_t limit) {
  MutexLock lock(impl_->mu);
  if (impl_->open >= limit) return false;
  ++impl_->open;
  return true;
}

void LiveStreams::Unreserve() {
  MutexLock lock(impl_->mu);
  --impl_->open;
}

void LiveStreams::Open(const Principal& caller, std::shared_ptr<EventStream> stream) {
  auto live = std::make_shared<Live>(*impl_, caller, std::move(stream));
  live->sub = impl_->hub.Subscribe();
  // The greeting goes out before any event: events reach the stream only
  // through drains, and the first drain is posted below.
  live->stream->Send(kStreamGreeting);
  std::weak_ptr<Live> weak = live;
  live->sub->SetNotify([weak] {
    if (auto l = weak.lock()) l->wake();
  });
  // The stream's callbacks keep the Live object alive until the stream
  // ends; they only post to the strand.
  live->stream->Every(impl_->ping_period,
                      [live] { asio::post(live->strand, [live] { live->ping(); }); });
  live->stream->OnClose([live] { asio::post(live->strand, [live] { live->end(); }); });
  // Events published between Subscribe and SetNotify.
  live->wake();
}

size_t LiveStreams::Count() const {
  MutexLock lock(impl_->mu);
  return impl_->open;
}

}  // namespace tw::web
