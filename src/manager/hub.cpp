#include "manager/hub.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/log.h"
#include "base/platform/file.h"
#include "base/utf8.h"

namespace tw::manager {

// ---- Subscription ----

Subscription::~Subscription() {
  const uint64_t head = head_.load(std::memory_order_acquire);
  for (uint64_t i = tail_.load(std::memory_order_acquire); i != head; ++i) {
    std::destroy_at(&slots_[i % kSubscriberQueue].event);
  }
}

std::shared_ptr<const Event> Subscription::take() {
  MutexLock lock(read_mu_);
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == head_.load(std::memory_order_acquire)) return nullptr;
  std::shared_ptr<const Event>& slot = slots_[tail % kSubscriberQueue].event;
  std::shared_ptr<const Event> e = std::move(slot);
  std::destroy_at(&slot);
  // Releases the emptied slot to the publisher.
  tail_.store(tail + 1, std::memory_order_release);
  return e;
}

bool Subscription::TryPop(Event& out) {
  std::shared_ptr<const Event> e = take();
  if (!e) return false;
  out = *e;
  return true;
}

std::optional<Event> Subscription::WaitPop(std::stop_token stop,
                                           std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    if (std::shared_ptr<const Event> e = take()) return *e;
    MutexLock lock(wait_mu_);
    // This reader registers in waiters_, then reads the publish counter,
    // then looks at head_; Publish stores head_, then bumps the counter, then
    // looks at waiters_ (all of these sequentially consistent but the stores
    // to head_). Either the reader's read of the counter comes after the bump,
    // and then it sees the new head_, or it comes before, and then the
    // publisher sees the reader registered and wakes it.
    waiters_.fetch_add(1);
    bool ready = cv_.WaitUntil(wait_mu_, stop, deadline, [&] {
      if (published_) published_->load();
      return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_acquire);
    });
    waiters_.fetch_sub(1);
    // Another reader may have taken the event; then wait on, to the deadline.
    if (!ready) return std::nullopt;
  }
}

void Subscription::wake() {
  if (waiters_.load() > 0) {
    MutexLock lock(wait_mu_);
    cv_.NotifyAll();
  }
}

void Subscription::SetNotify(std::function<void()> fn) {
  std::shared_ptr<const std::function<void()>> p;
  if (fn) p = std::make_shared<const std::function<void()>>(std::move(fn));
  MutexLock lock(notify_mu_);
  has_notify_.store(p != nullptr, std::memory_order_release);
  notify_ = std::move(p);
}

size_t Subscription::Size() const {
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  return static_cast<size_t>(head_.load(std::memory_order_acquire) - tail);
}

bool Subscription::offer(const std::shared_ptr<const Event>& e) {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head - tail_seen_ == kSubscriberQueue) {
    // Full as last seen; look again at how far the readers have come. The
    // acquire makes their emptying of the slots visible before reuse.
    tail_seen_ = tail_.load(std::memory_order_acquire);
    if (head - tail_seen_ == kSubscriberQueue) return false;
  }
  std::construct_at(&slots_[head % kSubscriberQueue].event, e);
  head_.store(head + 1, std::memory_order_release);
  if (has_notify_.load(std::memory_order_acquire)) {
    std::shared_ptr<const std::function<void()>> notify;
    {
      MutexLock lock(notify_mu_);
      notify = notify_;
    }
    // A throwing notify must not make Publish fail or cost the remaining
    // subscribers their event.
    if (notify) {
      try {
        (*notify)();
      } catch (...) {
      }
    }
  }
  return true;
}

// ---- Hub ----

Hub::Hub(EventLog log, EventLog::Contents back, Clock& clock)
    : clock_(clock), log_(std::move(log)) {
  seq_ = back.last_id;
  ring_.reserve(kRingSize);
  for (Event& e : back.newest) ring_.push_back(std::make_shared<const Event>(std::move(e)));
}

Result<std::unique_ptr<Hub>> Hub::Open(const std::filesystem::path& data_dir, Clock& clock) {
  if (Status st = MakeDirs(data_dir); !st.ok()) return st;
  if (int err = platform::ProtectDataFolder(data_dir); err != 0) {
    return Errorf("protect {}: {}", data_dir.string(), ErrnoText(err));
  }
  EventLog log(data_dir);
  EventLog::Contents back = log.ReadBack(kRingSize);
  if (Status st = log.Open(); !st.ok()) return st;
  return std::unique_ptr<Hub>(new Hub(std::move(log), std::move(back), clock));
}

std::optional<Event> Hub::writeLog(const Event& e) {
  const Status opened = log_.Append(e);
  if (opened.ok()) {
    if (std::exchange(reopen_failed_, false)) {
      LogLine(LogLevel::kInfo, "event log: opened again after a failed rotation");
    }
    return std::nullopt;
  }
  if (std::exchange(reopen_failed_, true)) return std::nullopt;
  const std::string message = fmt::format(
      "The event log could not be opened again after its rotation: {}; events are kept in "
      "memory only until a later event opens it",
      opened.message());
  Logf(LogLevel::kError, "event log: {}", message);
  Event failure;
  failure.type = kEventError;
  failure.message = message;
  return failure;
}

void Hub::pushRing(std::shared_ptr<const Event> e) {
  if (ring_.size() < kRingSize) {
    ring_.push_back(std::move(e));
    return;
  }
  // Replacing the oldest releases its memory (unless a reader still holds it).
  ring_[ring_head_] = std::move(e);
  ring_head_ = (ring_head_ + 1) % kRingSize;
}

Event Hub::Publish(Event e) {
  // A fresh copy rather than a shrink, so that the ring never holds on to
  // the memory of a long text.
  for (std::string* text : {&e.message, &e.detail}) {
    const std::string_view kept = utf8::Prefix(*text, kMaxEventText);
    if (kept.size() < text->size()) *text = std::string(kept);
  }
  MutexLock lock(mu_);
  auto [stored, failure] = publishLocked(std::move(e));
  // The error event goes straight after the event whose write found the
  // fault; its own write finds the log still closed and reports nothing.
  if (failure) (void)publishLocked(std::move(*failure));
  return *stored;
}

std::pair<std::shared_ptr<const Event>, std::optional<Event>> Hub::publishLocked(Event e) {
  e.id = ++seq_;
  counts_.CountEvent(e.type);
  if (e.time == WallTime{}) e.time = clock_.Now();
  auto stored = std::shared_ptr<const Event>(new Event(std::move(e)));
  pushRing(stored);
  std::optional<Event> failure;
  if (!closed_) failure = writeLog(*stored);
  for (const auto& sub : subs_) sub->offer(stored);
  // One ordering step for all subscribers, rather than one per queue,
  // between making the event visible and looking for readers asleep.
  published_->fetch_add(1);
  for (const auto& sub : subs_) sub->wake();
  return {std::move(stored), std::move(failure)};
}

std::shared_ptr<Subscription> Hub::Subscribe() {
  auto sub = std::make_shared<Subscription>();
  sub->published_ = published_;
  MutexLock lock(mu_);
  subs_.push_back(sub);
  return sub;
}

void Hub::Unsubscribe(const std::shared_ptr<Subscription>& sub) {
  MutexLock lock(mu_);
  std::erase(subs_, sub);
}

std::vector<Event> Hub::Recent(std::string_view server, const std::vector<std::string>& types,
                               std::string_view search, int64_t before, int limit,
                               std::string_view steam_id) const {
  if (limit < 1 || limit > kRecentMax) limit = kRecentDefault;
  const std::string needle = utf8::Lower(search);

  // The events are immutable once stored, so the ring is copied (as shared
  // pointers) under the lock and filtered outside it; publishers never wait
  // for the case mapping of a search.
  std::vector<std::shared_ptr<const Event>> newest_first;
  {
    MutexLock lock(mu_);
    const size_t n = ring_.size();
    newest_first.reserve(n);
    for (size_t i = 0; i < n; ++i) newest_first.push_back(ring_[(ring_head_ + n - 1 - i) % n]);
  }

  std::vector<Event> out;
  for (const auto& e : newest_first) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (before >= 1 && e->id >= before) continue;
    if (!server.empty() && e->server != server) continue;
    if (!steam_id.empty() && e->steam_id != steam_id) continue;
    if (!types.empty() && std::find(types.begin(), types.end(), e->type) == types.end()) continue;
    if (!needle.empty()) {
      std::string text = e->message;
      text.push_back(' ');
      text += e->actor;
      if (utf8::Lower(text).find(needle) == std::string::npos) continue;
    }
    out.push_back(*e);
  }
  return out;
}

void Hub::Close() {
  MutexLock lock(mu_);
  log_.Close();
  closed_ = true;
}

}  // namespace tw::manager
