#pragma once

// Keeps the running service in step with its configuration file when
// another process changes it (the user and token commands, an operator's
// editor): once a second, and at once on SIGHUP, it asks the holder to take
// in a newer file (Reread) and, when the configuration changed, calls
// `changed`, with which serve brings the watch loops in line (the manager's
// Reload, as after a server change from the dashboard). A file that fails to
// load or validate is logged once per version and the running configuration
// stays. A check that throws (the change handler, memory running out) is
// logged once until a check goes through again, and the watch goes on.
//
// Owned by the serve command, which creates it once the manager runs and
// drops it before stopping the manager. Everything runs on the watch's own
// thread; the destructor stops that thread and waits for it. From
// construction until destruction SIGHUP is caught and no longer ends the
// process.

#include <chrono>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "config/holder.h"

namespace tw::cli {

// How often the file is looked at; a change shows within twice this.
inline constexpr std::chrono::seconds kConfigPoll{1};

// The log line of a file that did not load: the error, which names the file.
inline constexpr char kConfigNotLoadedLine[] =
    "configuration not loaded: {}; the running configuration stays";

// The log line of a check that threw.
inline constexpr char kConfigCheckFailedLine[] =
    "configuration check failed: {}; the watch goes on";

class ConfigWatch {
 public:
  ConfigWatch(config::Holder& holder, std::function<void()> changed);
  ~ConfigWatch();
  ConfigWatch(const ConfigWatch&) = delete;
  ConfigWatch& operator=(const ConfigWatch&) = delete;

 private:
  void armTimer();
  void armSignal();
  void check();
  void checkOnce();

  config::Holder& holder_;
  const std::function<void()> changed_;
  boost::asio::io_context io_;
  boost::asio::signal_set hup_;
  boost::asio::steady_timer timer_;
  bool check_failed_ = false;  // The last check threw; logged once.
  std::jthread thread_;
};

}  // namespace tw::cli
