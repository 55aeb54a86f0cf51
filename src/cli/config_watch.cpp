/*
 * Runs two asio waits, a timer and a signal, on one thread; each handler calls check and then arms
 * its wait again. Sharing that thread keeps checks from overlapping, so check_failed_ needs no
 * lock. Exceptions end in check, or the handler would miss its re-arm.
 */
#include "cli/config_watch.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "base/platform/reload_signal.h"

namespace tw::cli {

ConfigWatch::ConfigWatch(config::Holder& holder, std::function<void()> changed)
    : holder_(holder), changed_(std::move(changed)), hup_(io_), timer_(io_) {
  if (platform::kReloadSignal != 0) hup_.add(platform::kReloadSignal);
  armSignal();
  armTimer();
  // Started after both waits are armed, since run() returns at once when it has no work.
  thread_ = std::jthread([this] {
    try {
      io_.run();
    } catch (const std::exception& e) {
      Logf(LogLevel::kError, "configuration watch stopped: {}", e.what());
    }
  });
}

ConfigWatch::~ConfigWatch() {
  // Must precede join(): the waits re-arm themselves, so run() would not return by itself.
  io_.stop();
  thread_.join();
}

void ConfigWatch::armTimer() {
  timer_.expires_after(kConfigPoll);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;  // Cancelled: the watch is ending.
    check();
    armTimer();
  });
}

void ConfigWatch::armSignal() {
  hup_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) return;
    check();
    armSignal();
  });
}

void ConfigWatch::check() {
  try {
    checkOnce();
    check_failed_ = false;
  } catch (const std::exception& e) {
    // Logs the first throw of a streak: throw, throw, success, throw gives two lines.
    if (!std::exchange(check_failed_, true)) {
      Logf(LogLevel::kError, kConfigCheckFailedLine, e.what());
    }
  } catch (...) {
    if (!std::exchange(check_failed_, true)) {
      Logf(LogLevel::kError, kConfigCheckFailedLine, "unknown exception");
    }
  }
}

void ConfigWatch::checkOnce() {
  Result<bool> changed = holder_.Reread();
  if (!changed) {
    Logf(LogLevel::kError, kConfigNotLoadedLine, changed.error().message());
    return;
  }
  if (*changed) changed_();
}

}  // namespace tw::cli
