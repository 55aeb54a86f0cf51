/*
 * Turns the event history's query into filters and decides by role which events a caller may see.
 * Parsing reports no errors, as ParseWhole maps every text to some number.
 */
#include "web/event_query.h"

#include <algorithm>
#include <limits>

namespace tw::web {
namespace {

// Empty pieces are kept: "a,,b" gives "a", "" and "b". Empty text would give one empty piece, so
// ParseEventQuery tests for it first.
std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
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
    // Asks whether n * 10 - digit would pass kMin without computing it. The loop goes on after an
    // overflow, so a later non-digit still makes the result 0.
    if (n < (kMin + digit) / 10) {
      overflow = true;
    } else {
      n = n * 10 - digit;
    }
  }
  if (overflow) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return n;
  // kMin has no positive counterpart, so "9223372036854775808" is cut to the maximum.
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
  // Clamped before the cast, which would otherwise turn 4294967297 into 1. Negative limits pass
  // through.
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

}  // namespace tw::web
