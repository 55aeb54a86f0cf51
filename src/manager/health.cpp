/*
 * Derives a health value from one poll's two answers, and event messages from two successive
 * values; nothing is stored, so the caller supplies the earlier health.
 */
#include "manager/health.h"

namespace tw::manager {

std::string_view HealthOf(bool online, bool has_query, bool query_answered) {
  // Without a query port query_answered is ignored, so a stray true cannot turn "down" into
  // "rcon_down".
  const bool query = has_query && query_answered;
  if (online) return has_query && !query_answered ? kHealthQueryDown : kHealthOk;
  return query ? kHealthRconDown : kHealthDown;
}

std::vector<std::string_view> HealthMessages(std::string_view before, std::string_view after) {
  std::vector<std::string_view> out;
  if (before == after) return out;
  // A source answers again when it was the deaf one and answers now.
  if (before == kHealthRconDown && (after == kHealthOk || after == kHealthQueryDown)) {
    out.push_back(kRconBackMessage);
  }
  if (before == kHealthQueryDown && (after == kHealthOk || after == kHealthRconDown)) {
    out.push_back(kQueryBackMessage);
  }
  // Recoveries come first: rcon_down to query_down yields kRconBackMessage, then
  // kQueryDownMessage.
  if (after == kHealthRconDown) out.push_back(kRconDownMessage);
  if (after == kHealthQueryDown) out.push_back(kQueryDownMessage);
  return out;
}

}  // namespace tw::manager
