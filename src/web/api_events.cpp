/*
 * Answers queries on the event history and opens live streams. A history request is parsed into an
 * EventQuery, run by the event hub and then filtered by the caller's role. A stream request must
 * first reserve one of a limited number of slots, which is passed on when the stream opens or
 * given back when it cannot.
 */
#include "web/api_events.h"

#include <algorithm>
#include <limits>

#include "web/json_io.h"
#include "web/live_stream.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

// Keeps empty pieces: "a,,b" gives "a", "" and "b". Empty text gives one empty piece, which is why
// ParseEventQuery does not call this without types.
std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

Answer events(Server& s, const Request& r, const Principal& caller) {
  const EventQuery q = ParseEventQuery(r);
  std::vector<manager::Event> list =
      s.FleetManager().EventHub().Recent(q.server, q.types, q.search, q.before, q.limit,
                                         q.steam_id);
  // Recent is not told the caller's role, so hidden events are dropped here.
  if (!SeesEverything(caller.role)) {
    std::erase_if(list, [&](const manager::Event& e) { return !Visible(caller.role, e); });
  }
  return Answer::Json(list);
}

Answer stream(Server& s, const Principal& caller) {
  const auto limit = static_cast<size_t>(config::MaxStreams(*s.ConfigHolder().Snapshot()));
  if (!s.Streams().Reserve(limit)) {
    return Answer::Fail(503, "too many live streams; try again later");
  }
  // Either callback settles the slot reserved above; without the second, each refused stream would
  // use one up for good. The caller is captured by value because the opener runs after this
  // function has returned.
  return Answer::Stream(
      [&s, caller](std::shared_ptr<EventStream> out) { s.Streams().Open(caller, std::move(out)); },
      [&s] { s.Streams().Unreserve(); });
}

}  // namespace

int64_t ParseWhole(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated as a negative number, whose range is the larger one.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t n = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    // Tests whether n * 10 - digit would pass kMin, without computing it. At n =
    // -922337203685477580, the digit 8 still fits and gives exactly kMin, while 9 overflows.
    if (n < (kMin + digit) / 10) {
      // The loop goes on, so that a later character that is no digit still makes the result 0.
      overflow = true;
    } else {
      n = n * 10 - digit;
    }
  }
  if (overflow) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return n;
  // The positive counterpart of kMin does not fit the type, so negating it would overflow.
  return n == kMin ? std::numeric_limits<int64_t>::max() : -n;
}

EventQuery ParseEventQuery(const Request& r) {
  EventQuery q;
  q.server = r.QueryValue("server").value_or("");
  q.search = r.QueryValue("q").value_or("");
  q.steam_id = r.QueryValue("steam_id").value_or("");
  if (std::string types = r.QueryValue("type").value_or(""); !types.empty()) {
    q.types = splitCommas(types);
  }
  q.before = ParseWhole(r.QueryValue("before").value_or(""));
  // Clamped before the cast, so 3000000000 becomes 2147483647 and does not wrap to a negative
  // limit.
  q.limit = static_cast<int>(std::clamp<int64_t>(ParseWhole(r.QueryValue("limit").value_or("")),
                                                 std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max()));
  return q;
}

bool SeesEverything(const config::Role& role) { return config::Allows(role, config::kModerator); }

bool Visible(const config::Role& role, const manager::Event& e) {
  if (SeesEverything(role)) return true;
  return e.type != manager::kEventAudit && e.type != manager::kEventError;
}

void AddEventRoutes(Server& s) {
  s.Api("GET", "/api/events", config::kViewer,
        [&s](const Request& r, const Principal& caller) { return events(s, r, caller); });
  s.Api("GET", "/api/stream", config::kViewer,
        [&s](const Request&, const Principal& caller) { return stream(s, caller); });
}

}  // namespace tw::web
