#pragma once

// The event hub: numbers every event, keeps the newest ones in memory, appends
// them to the event log of the data directory (event_log.h) and hands each
// one to every subscriber without ever waiting for one.
//
// The manager owns the one hub of the service: it creates it first and closes
// it last.
//
// Thread-safe: any thread may publish, subscribe, unsubscribe, search or
// close. One mutex, mu_, guards all hub state; it is held across the log
// write and the hand-off to the subscribers, which never blocks. While it is
// held the hub takes no lock of anyone else's (only the leaf lock inside each
// Subscription), so a caller may publish while holding a lock of its own.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/status.h"
#include "manager/event.h"
#include "manager/event_log.h"
#include "manager/metrics_counters.h"

namespace tw::manager {

// The newest events kept in memory.
inline constexpr size_t kRingSize = 3000;
// The room of each subscriber queue; a full queue drops new events.
inline constexpr size_t kSubscriberQueue = 64;
// Recent uses this many events when the limit asked for is out of range,
// and never more than kRecentMax.
inline constexpr int kRecentDefault = 200;
inline constexpr int kRecentMax = 1000;

// Publish keeps at most this many code points of an event's message and of
// its detail, whoever publishes it, so that no event can be large.
inline constexpr size_t kMaxEventText = 4000;

class Hub;

// One subscriber's bounded queue of events, filled by the hub and read by
// the subscriber (one reader thread or one asynchronous reader at a time;
// concurrent readers are safe but share the events between them). The hub
// offers events without waiting: once kSubscriberQueue events wait unread,
// further events are dropped for this subscriber only.
//
// The queue is a single-producer ring: the hub's Publish, serialised by the
// hub's lock, is the only writer, so offering an event never takes a lock a
// reader may hold. Readers serialise among themselves on read_mu_. A reader
// about to sleep in WaitPop registers in waiters_ and sleeps on cv_ under
// wait_mu_; the publisher takes wait_mu_ only to wake such a reader, which
// takes it only to go to sleep. The hub's publish counter, bumped once per
// publish after all offers, orders the two so that no wake-up is lost.
// notify_mu_ guards the notify function, which the publisher copies only when
// one is set.
class Subscription {
 public:
  Subscription() = default;
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Takes the oldest waiting event into `out`. Returns false when none waits.
  bool TryPop(Event& out);

  // Takes the oldest waiting event, waiting for one until `deadline`.
  // Returns nullopt when no event came by the deadline, and as soon as `stop`
  // is requested (even with events waiting: a stopped reader takes no more).
  std::optional<Event> WaitPop(std::stop_token stop, std::chrono::steady_clock::time_point deadline)
      TW_EXCLUDES(wait_mu_);

  // Sets the function called each time an event is queued here, so that an
  // asynchronous reader can be woken without a thread of its own. It is called
  // on the publishing thread while the hub's lock is held: it must only post
  // work elsewhere (for example to an executor), never block, never take a
  // lock the publisher might hold, and never call back into the hub or this
  // subscription. What it throws is swallowed. An empty function removes it.
  void SetNotify(std::function<void()> fn) TW_EXCLUDES(notify_mu_);

  // The number of events waiting.
  size_t Size() const;

 private:
  friend class Hub;

  // Queues `e` unless the queue is full, and calls the notify function;
  // never blocks. Returns whether it was queued. The caller follows its
  // offers with one increment of the publish counter and then wake().
  bool offer(const std::shared_ptr<const Event>& e) TW_EXCLUDES(notify_mu_);
  // Wakes readers asleep in WaitPop, if there are any.
  void wake() TW_EXCLUDES(wait_mu_);

  // Removes the oldest waiting event from the queue and returns it; null
  // when none waits.
  std::shared_ptr<const Event> take() TW_EXCLUDES(read_mu_);

  // A ring slot holds an event only while it waits: offer constructs the
  // pointer in place and take destroys it, so that the publisher never reads
  // a slot that a reader has just emptied.
  union Slot {
    Slot() {}
    ~Slot() {}
    std::shared_ptr<const Event> event;
  };

  // The ring: slots [tail_, head_) (counted without wrapping, indexed modulo
  // kSubscriberQueue) hold the waiting events. Only offer writes head_ and
  // fills slots; only take writes tail_ and empties slots.
  std::array<Slot, kSubscriberQueue> slots_;
  alignas(64) std::atomic<uint64_t> head_{0};
  uint64_t tail_seen_ = 0;  // The publisher's last look at tail_; guarded by the hub's mu_.
  alignas(64) std::atomic<uint64_t> tail_{0};
  Mutex read_mu_;

  // The hub's publish counter, which orders a publish against a reader going
  // to sleep; set by Hub::Subscribe, constant afterwards.
  std::shared_ptr<const std::atomic<uint64_t>> published_;
  alignas(64) std::atomic<int> waiters_{0};  // Readers registered to sleep.
  Mutex wait_mu_;
  CondVar cv_;  // Signalled under wait_mu_.

  std::atomic<bool> has_notify_{false};
  Mutex notify_mu_;
  std::shared_ptr<const std::function<void()>> notify_ TW_GUARDED_BY(notify_mu_);
};

class Hub {
 public:
  // Creates the data directory (and missing parents, mode 0755) and gives it
  // the platform's data-folder access (on Windows, the owner's alone), reads
  // back events.jsonl (and the highest id of events.jsonl.1) and opens it for
  // appending. Errors: the directory cannot be created or protected, or the
  // log cannot be opened for appending.
  static Result<std::unique_ptr<Hub>> Open(const std::filesystem::path& data_dir, Clock& clock);

  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Stores `e` with the next sequence number and, when its time is not set,
  // the clock's current time; cuts its message and detail to kMaxEventText
  // code points each; appends it to the log and offers it to every
  // subscriber. Never fails and never blocks on a subscriber. Returns the
  // event as stored.
  Event Publish(Event e) TW_EXCLUDES(mu_);

  // A new subscriber queue that receives every event published from now on
  // until it is passed to Unsubscribe.
  std::shared_ptr<Subscription> Subscribe() TW_EXCLUDES(mu_);

  // Stops offering events to `sub`. Its waiting events stay readable.
  void Unsubscribe(const std::shared_ptr<Subscription>& sub) TW_EXCLUDES(mu_);

  // Events of the in-memory ring, newest first, at most `limit` of them
  // (kRecentDefault when limit is below 1 or above kRecentMax). Filters, all
  // of which must hold: `server` (when not empty) equal to the event's
  // server; the event's type among `types` (when not empty); `search` (when
  // not empty) found, without regard to case, in the message and actor
  // joined by a space; the id below `before` (when before is at least 1);
  // `steam_id` (when not empty) equal to the event's Steam ID.
  std::vector<Event> Recent(std::string_view server, const std::vector<std::string>& types,
                            std::string_view search, int64_t before, int limit,
                            std::string_view steam_id = {}) const TW_EXCLUDES(mu_);

  // The running totals of the service, the events published here among
  // them; see metrics_counters.h.
  Counters& Counts() { return counts_; }
  const Counters& Counts() const { return counts_; }

  // Closes the log file. Later events are still numbered, kept and handed
  // out, but no longer written.
  void Close() TW_EXCLUDES(mu_);

 private:
  // Starts numbering after the last id read back and keeps the events read.
  Hub(EventLog log, EventLog::Contents back, Clock& clock);

  // Appends one event to the log. Returns the error event to publish when
  // the log could not be opened again after a rotation (once, until it opens
  // again).
  std::optional<Event> writeLog(const Event& e) TW_REQUIRES(mu_);
  // Numbers, stamps and keeps `e`, writes it to the log and hands it to
  // every subscriber; returns the event kept and the error event of a
  // failed reopen, if any.
  std::pair<std::shared_ptr<const Event>, std::optional<Event>> publishLocked(Event e)
      TW_REQUIRES(mu_);
  void pushRing(std::shared_ptr<const Event> e) TW_REQUIRES(mu_);

  // Constant after construction:
  Clock& clock_;
  // Counts publishes; shared with every subscription (which may outlive the
  // hub) for the wake-up handshake of Subscription.
  const std::shared_ptr<std::atomic<uint64_t>> published_ =
      std::make_shared<std::atomic<uint64_t>>(0);

  Counters counts_;  // Thread-safe itself.

  mutable Mutex mu_;
  int64_t seq_ TW_GUARDED_BY(mu_) = 0;  // The last sequence number given out.
  // A circular buffer of the newest events: once full, ring_[ring_head_] is
  // the oldest and is the next to be replaced.
  std::vector<std::shared_ptr<const Event>> ring_ TW_GUARDED_BY(mu_);
  size_t ring_head_ TW_GUARDED_BY(mu_) = 0;
  std::vector<std::shared_ptr<Subscription>> subs_ TW_GUARDED_BY(mu_);
  EventLog log_ TW_GUARDED_BY(mu_);
  // Close was called: nothing more is written.
  bool closed_ TW_GUARDED_BY(mu_) = false;
  // The log could not be opened again after a rotation and is closed; each
  // publish tries again. Reported once, when it happens.
  bool reopen_failed_ TW_GUARDED_BY(mu_) = false;
};

}  // namespace tw::manager
