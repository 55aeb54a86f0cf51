/*
 * Builds the default notification set in a function-local static, so concurrent first calls still
 * construct it just once.
 */
#include "manager/event.h"

namespace tw::manager {

const std::set<std::string, std::less<>>& DefaultEvents() {
  static const std::set<std::string, std::less<>> kDefault = {
      kEventJoin, kEventLeave, kEventOnline, kEventOffline, kEventRestart, kEventStart,
      kEventBan,  kEventUnban, kEventKick,   kEventFilter,  kEventWatch,   kEventError,
  };
  return kDefault;
}

}  // namespace tw::manager
