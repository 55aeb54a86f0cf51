#pragma once

// Notifications: events pushed to outside services over HTTP. Each entry of
// the configuration's notify list is one target (a Discord webhook, an ntfy
// topic, or any endpoint that takes a JSON document); the notifier hands
// every event of the hub to each target that wants it, one POST request per
// event and target, and writes a line to its output stream for each request
// that fails. Nothing is retried or queued: an event that cannot be delivered
// to a target is lost for that target.
//
// The free functions are pure (send apart, which only calls the HTTP client)
// and may be called from any thread.

#include <atomic>
#include <cstddef>
#include <iostream>
#include <list>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/status.h"
#include "config/config.h"
#include "manager/event.h"
#include "manager/http_client.h"

namespace tw::config {
class Holder;
}  // namespace tw::config

namespace tw::manager {

class Hub;
class Subscription;

// The kinds of target, as the configuration names them.
inline constexpr char kNotifyDiscord[] = "discord";
inline constexpr char kNotifyNtfy[] = "ntfy";
inline constexpr char kNotifyJson[] = "json";

// The entry of a target's event list that stands for every event type.
inline constexpr char kAllEvents[] = "*";
// Discord content is cut to this many code points, below Discord's own
// limit of 2000 for a message.
inline constexpr size_t kDiscordMaxContent = 1900;
inline constexpr char kDiscordUsername[] = "Tidewatch";
// The User-Agent of every notification request.
inline constexpr char kNotifyUserAgent[] = "tidewatch";
// The message of the event TestNotify sends.
inline constexpr char kTestMessage[] = "This is a test message from Tidewatch.";
// The most requests to one URL that may be in flight at once. An event for
// a URL that already has this many is dropped (and the drop reported like a
// failed send), so that an endpoint that never answers cannot pile up
// threads without end; a live endpoint is never near it.
inline constexpr size_t kMaxSendsPerTarget = 64;

// Whether `target` wants `e`: the server filter first (an event without a
// server always passes it), then the event list (empty meaning the default
// notification set, "*" meaning every type; entries compared exactly).
bool Wants(const config::Notify& target, const Event& e);

// The part of a URL that may be shown in messages: a leading "https://" or
// else "http://" removed (lower case only), the rest cut at the first "/" or
// "?", then everything up to and including the last "@" dropped. What is
// left is the host with its port, if any.
std::string HostOf(std::string_view url);

// The label of the event's server in `cfg`: the display name of the server
// with the event's ID; the ID itself when no configured server has it; empty
// when the event concerns no server.
std::string ServerLabel(const config::Config& cfg, const Event& e);

// The request that carries `e` to `target`: a POST to the target's URL with
// Content-Type, then User-Agent, then the kind's own headers, and the body of
// the target's kind. `label` is ServerLabel of the event. Fails only for a
// kind other than discord, ntfy and json (which validation rules out).
Result<HttpRequest> BuildRequest(const config::Notify& target, const Event& e,
                                 std::string_view label);

// Builds and sends one request through `http` and judges the answer: a
// status below 300 is success, any other is the error "HOST answered 404 Not
// Found" (HOST being HostOf the URL). A failure to reach the target is the
// client's error, which names no more of the URL than its scheme and host.
// A stop request on `stop` ends the request.
Status Send(HttpDoer& http, std::stop_token stop, const config::Notify& target, const Event& e,
            std::string_view label);

// The background task that delivers the hub's events, and the test message
// of the dashboard.
//
// The manager owns the one notifier of the service and runs Run on one of
// its background threads; the holder, hub, HTTP client and output stream
// outlive it. The notifier subscribes to the hub when constructed, so that
// no event published before Run starts is missed, and unsubscribes when Run
// ends.
//
// Threads: Run is called once, by one thread. Each request Run starts runs
// on a thread of its own, so one slow or dead endpoint delays no other
// target and no later event; Run alone keeps the list of those threads
// (sends_), reaps the finished ones as it goes and joins the rest before it
// returns. TestNotify may be called from any thread at any time. The one
// stop source stop_ fires when Run's stop is requested; every request, those
// of TestNotify included, ends with it. out_mu_ guards writes to out_ and is
// a leaf lock.
class Notifier {
 public:
  // Failure lines go to `out`; the test event takes its time from `clock`.
  Notifier(config::Holder& cfg, Hub& hub, HttpDoer& http, std::ostream& out = std::cout,
           Clock& clock = Clock::Real());
  // Ends any request still running (only possible when Run never ran) and
  // leaves the hub. Run must have returned.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Delivers events until `stop` is requested: for each event, reads the
  // configuration afresh and starts one request per target that wants it,
  // without waiting for any. A failed request writes "notify NAME: ERROR"
  // and a line feed to the output stream. On stop the requests in flight are
  // cancelled; Run returns once all of them have ended.
  void Run(std::stop_token stop);

  // Sends the test event (id 0, type audit, the time now, kTestMessage, no
  // server, no actor) to the first target named exactly `name`, waits for
  // the answer and returns send's outcome. Fails with "no such notification"
  // when no target has the name. The event is not published.
  Status TestNotify(std::string_view name);

 private:
  // One request in flight, or one that has ended and awaits reaping.
  struct Sending {
    std::string url;  // The target's URL, for the in-flight limit.
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  void dispatch(const Event& e);
  void startSend(config::Notify target, Event e, std::string label);
  // Joins and forgets the requests that have ended.
  void reap();
  size_t inFlight(std::string_view url) const;
  void report(std::string_view name, const Status& st) TW_EXCLUDES(out_mu_);

  config::Holder& cfg_;
  Hub& hub_;
  HttpDoer& http_;
  std::ostream& out_ TW_GUARDED_BY(out_mu_);
  Clock& clock_;
  const std::shared_ptr<Subscription> sub_;
  std::stop_source stop_;

  std::list<Sending> sends_;  // Run's thread only.

  Mutex out_mu_;
};

}  // namespace tw::manager
