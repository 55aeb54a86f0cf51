#pragma once

// The chat relay's sender for one target server: a short queue of ServerChat
// commands and a thread of its own that sends them, one after another, over
// its own RCON connection with a short time-out. The watch loop that read a
// line only hands the command over and never waits, so a target that is slow
// or deaf to ServerChat costs its own relayed lines, never the source's
// polls, nor the target watch loop's use of its RCON client. A command that
// finds the queue full is refused (the relayer counts it as dropped); one
// whose send fails is not sent again, and counts against the target.
//
// Owned by the ChatRelayer, one per target server. Offer and Serves may be
// called from any thread; the sending thread is the only user of the RCON
// client. mu_ guards the queue and is a leaf lock, never held across a send.
// The destructor stops the thread and waits for it: a send in progress ends
// within its time-out, and what is still queued is dropped.

#include <chrono>
#include <cstddef>
#include <deque>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "manager/metrics_counters.h"
#include "rcon/client.h"

namespace tw::manager {

// The commands one target's queue holds besides the one being sent.
inline constexpr size_t kRelayQueueLines = 16;
// The time allowed for each relayed line's connect, sign-in and exchange.
inline constexpr std::chrono::seconds kRelaySendTimeout{2};

class RelaySender {
 public:
  // Starts the sending thread for the RCON listener at `addr` ("host:port")
  // of server `server`, whose failed exchanges it counts in `counts`
  // (tidewatch_rcon_errors_total, as Instance::Send counts the watch loop's).
  // No connection is made before the first command.
  RelaySender(std::string server, std::string addr, std::string password, Counters& counts);
  ~RelaySender();
  RelaySender(const RelaySender&) = delete;
  RelaySender& operator=(const RelaySender&) = delete;

  // Whether this sender talks to `addr` with `password`: a server whose
  // connection settings changed needs a new sender.
  bool Serves(std::string_view addr, std::string_view password) const;

  // Queues `command` for sending; false, with nothing queued, when
  // kRelayQueueLines commands are already waiting. Never waits for a send.
  bool Offer(std::string command) TW_EXCLUDES(mu_);

  // Asks the thread to end without waiting for it; the destructor waits.
  void RequestStop() { thread_.request_stop(); }

 private:
  // Sends queued commands until `stop`.
  void run(std::stop_token stop) TW_EXCLUDES(mu_);

  const std::string server_;
  const std::string addr_;
  const std::string password_;
  Counters& counts_;     // Thread-safe itself.
  rcon::Client client_;  // Used by the sending thread only.

  Mutex mu_;
  CondVar cv_;
  std::deque<std::string> queue_ TW_GUARDED_BY(mu_);

  std::jthread thread_;  // Last: it is joined before anything above goes.
};

}  // namespace tw::manager
