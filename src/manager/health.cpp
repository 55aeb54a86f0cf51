/*
 * Reduces a poll's answers to one Health value and turns a change between two values into event
 * texts, keeping nothing between calls.
 */
#include "manager/health.h"

namespace tw::manager {

Health HealthOf(bool online, bool has_query, bool query_answered) {
  // Without a query port this is false whatever query_answered says, leaving just kOk or kDown.
  const bool query = has_query && query_answered;
  if (online) return has_query && !query_answered ? Health::kQueryDown : Health::kOk;
  return query ? Health::kRconDown : Health::kDown;
}

Health HealthByLog(bool online, bool log_running) {
  if (online) return Health::kOk;
  return log_running ? Health::kRconDown : Health::kDown;
}

std::vector<std::string_view> HealthMessages(Health before, Health after,
                                             std::string_view rcon_down) {
  std::vector<std::string_view> out;
  if (before == after) return out;
  // A source answers again when it was the deaf one and answers now.
  if (before == Health::kRconDown && (after == Health::kOk || after == Health::kQueryDown)) {
    out.push_back(kRconBackMessage);
  }
  if (before == Health::kQueryDown && (after == Health::kOk || after == Health::kRconDown)) {
    out.push_back(kQueryBackMessage);
  }
  // Follows the recovery texts, so kRconDown to kQueryDown yields kRconBackMessage, then
  // kQueryDownMessage. The text behind rcon_down must outlive the result, which holds views.
  if (after == Health::kRconDown) out.push_back(rcon_down);
  if (after == Health::kQueryDown) out.push_back(kQueryDownMessage);
  return out;
}

}  // namespace tw::manager
