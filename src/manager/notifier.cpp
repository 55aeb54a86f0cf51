/*
 * Turns hub events into HTTP requests, one short-lived thread per event and target. Run takes an
 * event from the subscription, dispatch picks the targets from a fresh configuration snapshot, and
 * startSend starts a thread that builds the request, sends it and reports a failure. Such a thread
 * touches only its own copies, its done flag and the shared client, hub and output; the list
 * sends_ stays with Run's thread and therefore needs no lock. TestNotify takes the same Send path
 * but on its caller's thread, outside that list and its limit.
 */
#include "manager/notifier.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "base/json_record.h"
#include "base/utf8.h"
#include "config/holder.h"
#include "manager/hub.h"

namespace tw::manager {
namespace {

// The longest Run waits for an event before it reaps finished requests.
constexpr auto kWaitSlice = std::chrono::seconds(1);

// The text of an event as a person reads it: a chat line with its sender.
std::string eventText(const Event& e) {
  if (e.type == kEventChat) return e.actor + ": " + e.message;
  return e.message;
}

std::string discordBody(const Event& e, std::string_view label) {
  std::string content;
  if (!label.empty()) content = fmt::format("**{}** \u00b7 ", label);
  content += eventText(e);
  boost::json::object mentions;
  // An empty parse list tells Discord to resolve no mentions, so a player who types @everyone in
  // chat pings nobody.
  mentions["parse"] = boost::json::array();
  boost::json::object body;
  body["allowed_mentions"] = std::move(mentions);
  // The cut comes after the label is added, so both share the limit: the label Alpha takes 12 code
  // points with its stars, dot and spaces, leaving 1888 for the text.
  body["content"] = utf8::Prefix(content, kDiscordMaxContent);
  body["username"] = kDiscordUsername;
  return json::Write(body);
}

}  // namespace

bool Wants(const config::Notify& target, const Event& e) {
  if (!target.servers.empty() && !e.server.empty() &&
      std::find(target.servers.begin(), target.servers.end(), e.server) == target.servers.end()) {
    return false;
  }
  if (target.events.empty()) return DefaultEvents().contains(e.type);
  return std::any_of(target.events.begin(), target.events.end(),
                     [&](const std::string& t) { return t == e.type || t == kAllEvents; });
}

std::string HostOf(std::string_view url) {
  if (url.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  }
  // The path must go before the search for "@": host/a@b would otherwise come out as b. With
  // credentials, user:pw@host:8443/hook becomes user:pw@host:8443 here and host:8443 below.
  url = url.substr(0, url.find_first_of("/?"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

std::string ServerLabel(const config::Config& cfg, const Event& e) {
  if (e.server.empty()) return "";
  for (const auto& s : cfg.servers) {
    if (s.id == e.server) return s.name;
  }
  return e.server;
}

Result<HttpRequest> BuildRequest(const config::Notify& target, const Event& e,
                                 std::string_view label) {
  HttpRequest req;
  req.method = "POST";
  req.url = target.url;
  std::string content_type;
  if (target.kind == kNotifyDiscord) {
    content_type = "application/json";
    req.body = discordBody(e, label);
  } else if (target.kind == kNotifyNtfy) {
    content_type = "text/plain";
    req.body = eventText(e);
  } else if (target.kind == kNotifyJson) {
    content_type = "application/json";
    req.body = json::Marshal(e);
  } else {
    return Error("kind must be discord, ntfy or json");
  }
  req.headers.push_back({"Content-Type", std::move(content_type)});
  req.headers.push_back({"User-Agent", kNotifyUserAgent});
  if (target.kind == kNotifyNtfy) {
    if (!label.empty()) req.headers.push_back({"Title", std::string(label)});
    req.headers.push_back({"Tags", e.type});
  }
  return req;
}

Status Send(HttpDoer& http, std::stop_token stop, const config::Notify& target, const Event& e,
            std::string_view label) {
  TW_ASSIGN_OR_RETURN(const HttpRequest req, BuildRequest(target, e, label));
  // The client reads at most its cap of the answer's body; the body is not
  // looked at, so an error document with a good status is a success.
  TW_ASSIGN_OR_RETURN(const HttpResponse resp, http.Do(req, std::move(stop)));
  // A redirect status that reaches this point, such as 302, counts as a failure.
  if (resp.status < 300) return {};
  return Errorf("{} answered {}", HostOf(target.url), resp.StatusLine());
}

Notifier::Notifier(config::Holder& cfg, Hub& hub, HttpDoer& http, std::ostream& out, Clock& clock)
    : cfg_(cfg), hub_(hub), http_(http), out_(out), clock_(clock), sub_(hub.Subscribe()) {}

Notifier::~Notifier() {
  // The stop must come before the clear, which joins the threads: they listen to stop_ and not to
  // their jthread's own token. Clearing here and not in member destruction matters too, because
  // out_mu_ is declared after sends_ and would be gone while a thread could still report.
  stop_.request_stop();
  sends_.clear();
  hub_.Unsubscribe(sub_);
}

void Notifier::Run(std::stop_token stop) {
  std::stop_callback link(stop, [this] { stop_.request_stop(); });
  const std::stop_token token = stop_.get_token();
  while (!token.stop_requested()) {
    // The time limit lets finished threads be joined even when no event arrives.
    std::optional<Event> e = sub_->WaitPop(token, std::chrono::steady_clock::now() + kWaitSlice);
    reap();
    if (!e) continue;
    try {
      dispatch(*e);
    } catch (const std::exception&) {
      // Only an allocation can fail here; the event is lost for the targets
      // not yet started, as it would be for a failed request.
    }
  }
  hub_.Unsubscribe(sub_);
  // Each request saw the stop through stop_ and is ending; joining waits for
  // the last of them.
  sends_.clear();
}

Status Notifier::TestNotify(std::string_view name) {
  // Holding the snapshot keeps the target that it points to alive through the whole request, even
  // if the configuration is replaced meanwhile.
  const std::shared_ptr<const config::Config> snapshot = cfg_.Snapshot();
  const config::Config& cfg = *snapshot;
  auto it = std::find_if(cfg.notify.begin(), cfg.notify.end(),
                         [&](const config::Notify& t) { return t.name == name; });
  if (it == cfg.notify.end()) return Error("no such notification");
  Event e;
  e.id = 0;
  e.time = clock_.Now();
  e.type = kEventAudit;
  e.message = kTestMessage;
  return Send(http_, stop_.get_token(), *it, e, ServerLabel(cfg, e));
}

void Notifier::dispatch(const Event& e) {
  // Every event comes here: only the targets that send get copied.
  const std::shared_ptr<const config::Config> cfg = cfg_.Snapshot();
  const std::string label = ServerLabel(*cfg, e);
  for (const config::Notify& target : cfg->notify) {
    if (!Wants(target, e)) continue;
    // The limit goes by URL, so two targets with the same URL share the 64 places; the failure is
    // still counted under the name of the target that was refused.
    if (inFlight(target.url) >= kMaxSendsPerTarget) {
      report(target.name, Error("too many requests in flight"));
      continue;
    }
    startSend(target, e, label);
  }
}

void Notifier::startSend(config::Notify target, Event e, std::string label) {
  // Copied because target is moved into the thread's function, and the handler for a failed start
  // still needs the name.
  const std::string name = target.name;
  // A list keeps its elements in place, so the reference to done held by the thread stays valid
  // while other entries are added or erased.
  Sending& s = sends_.emplace_back();
  s.url = target.url;
  try {
    s.thread = std::jthread([this, &done = s.done, target = std::move(target), e = std::move(e),
                             label = std::move(label)] {
      // An exception that left the thread's function would end the whole process.
      try {
        Status st = Send(http_, stop_.get_token(), target, e, label);
        if (!st.ok()) report(target.name, st);
      } catch (const std::exception& ex) {
        report(target.name, Error(ex.what()));
      }
      // Set last, after any report, so that the join in reap waits only for the thread's exit. It
      // pairs with the acquire loads in reap and inFlight.
      done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& ex) {
    // No thread could be started: the event is lost for this target.
    sends_.pop_back();
    report(name, Error(ex.what()));
  }
}

void Notifier::reap() {
  for (auto it = sends_.begin(); it != sends_.end();) {
    if (it->done.load(std::memory_order_acquire)) {
      it->thread.join();
      it = sends_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t Notifier::inFlight(std::string_view url) const {
  return static_cast<size_t>(std::count_if(sends_.begin(), sends_.end(), [&](const Sending& s) {
    // Requests that have ended but are not yet reaped take no place in the limit.
    return s.url == url && !s.done.load(std::memory_order_acquire);
  }));
}

void Notifier::report(std::string_view name, const Status& st) {
  hub_.Counts().CountNotifyFailure(name);
  // The whole line is built before the lock and written in one call, so lines from different
  // request threads do not mix.
  std::string line = fmt::format("notify {}: {}\n", name, st.message());
  MutexLock lock(out_mu_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

}  // namespace tw::manager
