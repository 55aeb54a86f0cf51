#pragma once

// The running totals Tidewatch exposes as Prometheus counters: polls by
// outcome, failed RCON exchanges, published events, failed notifications,
// answered HTTP requests and records dropped for a server's store cap. They start at zero with the
// process and only grow; a server's totals outlive a reload of its watch loop.
//
// Owned by the event hub, which every part that counts already reaches. Any
// thread may count or render; mu_ guards the tables and is a leaf.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace tw::manager {

class Counters {
 public:
  // One poll of a server's player list: `ok` when it was answered.
  void CountPoll(std::string_view server, bool ok);
  // One RCON exchange with the server that failed (a poll, a chat read or an
  // action's command).
  void CountRconError(std::string_view server);
  // One event published, by its type.
  void CountEvent(std::string_view type);
  // One notification that could not be delivered, by the target's name.
  void CountNotifyFailure(std::string_view target);
  // One HTTP answer of the dashboard, by its status code.
  void CountHttpRequest(int code);
  // `dropped` records a store ("players" or "sessions") dropped because a
  // server reached its cap there.
  void CountStoreCapped(std::string_view server, std::string_view store, uint64_t dropped);

  // Each counter's HELP and TYPE lines followed by its samples, sorted by
  // their labels; a counter nothing has counted yet has no sample.
  std::string Render() const;

 private:
  using Table = std::map<std::string, uint64_t, std::less<>>;  // Label text -> total.

  // Counts `n` (one unless told) in `table`, which is one of the tables
  // below.
  void bumpLocked(Table& table, std::string labels, uint64_t n = 1) TW_REQUIRES(mu_);

  mutable Mutex mu_;
  Table polls_ TW_GUARDED_BY(mu_);
  Table rcon_errors_ TW_GUARDED_BY(mu_);
  Table events_ TW_GUARDED_BY(mu_);
  Table notify_failures_ TW_GUARDED_BY(mu_);
  Table http_requests_ TW_GUARDED_BY(mu_);
  Table store_capped_ TW_GUARDED_BY(mu_);
};

// A label value in the exposition format's quoting: backslash, double quote
// and line feed escaped.
std::string MetricLabelValue(std::string_view value);

}  // namespace tw::manager
