/*
 * Keeps one table per counter, keyed by the finished label text, so that counting is a map lookup
 * and an addition, and rendering only copies keys and totals out. The counting methods build their
 * label text first and hold mu_ just for the update, while Render holds it across all the tables.
 * Values must be escaped when the label text is built, since rendering writes the keys as they
 * are.
 */
#include "manager/metrics_counters.h"

#include <iterator>

#include <fmt/format.h>

namespace tw::manager {
namespace {

struct Family {
  const char* name;
  const char* help;
};

constexpr Family kPolls{"tidewatch_polls_total",
                        "Polls of a server's player list, by outcome (ok or failed)."};
constexpr Family kRconErrors{"tidewatch_rcon_errors_total",
                             "RCON exchanges with a server that failed."};
constexpr Family kEvents{"tidewatch_events_total", "Events published, by type."};
constexpr Family kNotifyFailures{"tidewatch_notify_failures_total",
                                 "Notifications that could not be delivered, by target."};
constexpr Family kHttpRequests{"tidewatch_http_requests_total",
                               "HTTP requests answered by the dashboard, by status code."};
constexpr Family kStoreCapped{"tidewatch_store_capped_total",
                              "Records dropped because a server reached its cap in a store "
                              "(players or sessions), by server and store."};

}  // namespace

// Works byte by byte, which leaves UTF-8 text intact because its multi-byte sequences never
// contain these three ASCII characters. The value a"b comes out as "a\"b", outer quotes included.
std::string MetricLabelValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void Counters::bumpLocked(Table& table, std::string labels, uint64_t n) {
  // A label text not seen before is inserted with 0, so the first count needs no special case.
  table[std::move(labels)] += n;
}

void Counters::CountPoll(std::string_view server, bool ok) {
  std::string labels =
      "server=" + MetricLabelValue(server) + ",result=" + (ok ? "\"ok\"" : "\"failed\"");
  MutexLock lock(mu_);
  bumpLocked(polls_, std::move(labels));
}

void Counters::CountRconError(std::string_view server) {
  std::string labels = "server=" + MetricLabelValue(server);
  MutexLock lock(mu_);
  bumpLocked(rcon_errors_, std::move(labels));
}

void Counters::CountEvent(std::string_view type) {
  std::string labels = "type=" + MetricLabelValue(type);
  MutexLock lock(mu_);
  bumpLocked(events_, std::move(labels));
}

void Counters::CountNotifyFailure(std::string_view target) {
  std::string labels = "target=" + MetricLabelValue(target);
  MutexLock lock(mu_);
  bumpLocked(notify_failures_, std::move(labels));
}

void Counters::CountHttpRequest(int code) {
  // A number holds nothing to escape, so the quotes are written directly.
  std::string labels = fmt::format("code=\"{}\"", code);
  MutexLock lock(mu_);
  bumpLocked(http_requests_, std::move(labels));
}

void Counters::CountStoreCapped(std::string_view server, std::string_view store, uint64_t dropped) {
  std::string labels = "server=" + MetricLabelValue(server) + ",store=" + MetricLabelValue(store);
  MutexLock lock(mu_);
  bumpLocked(store_capped_, std::move(labels), dropped);
}

std::string Counters::Render() const {
  std::string out;
  auto family = [&out](const Family& f, const Table& table) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} counter\n", f.name, f.help,
                   f.name);
    for (const auto& [labels, total] : table) {
      // Doubled braces stand for literal ones: the labels server="a",result="ok" with total 3 give
      // tidewatch_polls_total{server="a",result="ok"} 3.
      fmt::format_to(std::back_inserter(out), "{}{{{}}} {}\n", f.name, labels, total);
    }
  };
  // One lock over all the tables makes the text the totals of a single moment; the lambda above
  // reads them only from here on.
  MutexLock lock(mu_);
  family(kPolls, polls_);
  family(kRconErrors, rcon_errors_);
  family(kEvents, events_);
  family(kNotifyFailures, notify_failures_);
  family(kHttpRequests, http_requests_);
  family(kStoreCapped, store_capped_);
  return out;
}

}  // namespace tw::manager
