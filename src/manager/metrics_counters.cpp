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

}  // namespace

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

void Counters::add(Table& table, std::string labels) {
  std::lock_guard lock(mu_);
  ++table[std::move(labels)];
}

void Counters::CountPoll(std::string_view server, bool ok) {
  add(polls_, "server=" + MetricLabelValue(server) + ",result=" + (ok ? "\"ok\"" : "\"failed\""));
}

void Counters::CountRconError(std::string_view server) {
  add(rcon_errors_, "server=" + MetricLabelValue(server));
}

void Counters::CountEvent(std::string_view type) { add(events_, "type=" + MetricLabelValue(type)); }

void Counters::CountNotifyFailure(std::string_view target) {
  add(notify_failures_, "target=" + MetricLabelValue(target));
}

void Counters::CountHttpRequest(int code) {
  add(http_requests_, fmt::format("code=\"{}\"", code));
}

std::string Counters::Render() const {
  std::string out;
  auto family = [&out](const Family& f, const Table& table) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} counter\n", f.name, f.help,
                   f.name);
    for (const auto& [labels, total] : table) {
      fmt::format_to(std::back_inserter(out), "{}{{{}}} {}\n", f.name, labels, total);
    }
  };
  std::lock_guard lock(mu_);
  family(kPolls, polls_);
  family(kRconErrors, rcon_errors_);
  family(kEvents, events_);
  family(kNotifyFailures, notify_failures_);
  family(kHttpRequests, http_requests_);
  return out;
}

}  // namespace tw::manager
