#pragma once

// The waiting room of the HTTP server's slow pool (RouteOptions::slow): slow
// requests wait here for one of the slow threads, best rank first, and at
// most `capacity` of them wait at once.
//
// A job's rank is asked again every time the queue chooses, since a rank may
// change while its request waits (see SlowTicket::rank); lower ranks go
// first, and equal ranks in the order they came. When the queue is full, a
// newcomer of a lower rank than the worst one waiting (the highest rank, the
// latest among equals) takes that one's place and the one displaced is
// turned away; any other newcomer is turned away itself. The queue only
// chooses: it runs and refuses nothing, so that the caller does both outside
// its lock.
//
// The HttpServer owns one. Thread-safe: Push runs on the I/O threads, Pop on
// the slow threads. mu_ is a leaf lock; the rank functions are called under
// it (they take only leaf locks of their own).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace tw::web {

// A slow request waiting for a slow thread. Exactly one of the two runs,
// once; each ends by resuming the request's coroutine.
struct SlowJob {
  std::function<void()> run;      // Runs the handler.
  std::function<void()> refuse;   // Writes the busy answer instead.
  std::function<int64_t()> rank;  // SlowTicket::rank; may be empty.
};

class SlowQueue {
 public:
  explicit SlowQueue(size_t capacity) : capacity_(capacity) {}

  // What Push did with a newcomer.
  struct Placed {
    bool queued = false;  // The newcomer waits in the queue.
    // The job to refuse: the newcomer itself when it was not queued, or the
    // one it displaced; nullopt when the queue had room.
    std::optional<SlowJob> turned_away;
  };

  // Queues `job`, or turns it or the worst one waiting away when full.
  Placed Push(SlowJob job) TW_EXCLUDES(mu_);

  // Takes the job to run next (the lowest rank, the earliest among equals);
  // nullopt when none waits.
  std::optional<SlowJob> Pop() TW_EXCLUDES(mu_);

  // The jobs waiting now.
  size_t Size() const TW_EXCLUDES(mu_);

 private:
  struct Waiting {
    SlowJob job;
    uint64_t arrival = 0;
  };
  // (rank now, arrival) of each job waiting, in waiting_'s order.
  using Order = std::pair<int64_t, uint64_t>;
  std::vector<Order> orderLocked() const TW_REQUIRES(mu_);
  // The job's rank; 0 when it has none or its rank function throws.
  static int64_t rankOf(const SlowJob& job);

  const size_t capacity_;
  mutable Mutex mu_;
  // The jobs waiting, in no order (their ranks change while they wait), and
  // the count of arrivals that orders equal ranks.
  std::vector<Waiting> waiting_ TW_GUARDED_BY(mu_);
  uint64_t arrivals_ TW_GUARDED_BY(mu_) = 0;
};

}  // namespace tw::web
