#include "manager/relay_sender.h"

#include <utility>

namespace tw::manager {
namespace {

// How long an idle sender waits for a command before it looks at its stop
// again; the stop itself wakes it at once.
constexpr std::chrono::seconds kIdleWait{10};

}  // namespace

RelaySender::RelaySender(std::string addr, std::string password)
    : addr_(std::move(addr)), password_(std::move(password)), client_(addr_, password_) {
  client_.SetTimeout(kRelaySendTimeout);
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

RelaySender::~RelaySender() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool RelaySender::Serves(std::string_view addr, std::string_view password) const {
  return addr_ == addr && password_ == password;
}

bool RelaySender::Offer(std::string command) {
  {
    MutexLock lock(mu_);
    if (queue_.size() >= kRelayQueueLines) return false;
    queue_.push_back(std::move(command));
  }
  cv_.NotifyOne();
  return true;
}

void RelaySender::run(std::stop_token stop) {
  try {
    while (!stop.stop_requested()) {
      std::string command;
      {
        MutexLock lock(mu_);
        const bool ready = cv_.WaitFor(mu_, stop, kIdleWait, [&] {
          mu_.AssertHeld();
          return !queue_.empty();
        });
        if (!ready || stop.stop_requested()) continue;
        command = std::move(queue_.front());
        queue_.pop_front();
      }
      // A relay that fails is not reported; the next line tries again.
      (void)client_.Exec(command);
    }
  } catch (...) {
    // A sender that throws just ends; its target hears no more relayed lines.
  }
}

}  // namespace tw::manager
