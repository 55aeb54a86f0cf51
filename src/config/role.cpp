/*
 * Ranks roles by exact name, grants access by comparing ranks, and writes and reads roles as plain
 * text.
 */
#include "config/role.h"

#include <boost/json/string.hpp>

namespace tw::config {

int Rank(const Role& role) {
  if (role.name == kViewer) return 1;
  if (role.name == kModerator) return 2;
  if (role.name == kAdmin) return 3;
  return 0;
}

bool Allows(const Role& role, const Role& need) {
  int rank = Rank(role);
  // Without the first test an unknown role would pass for an unknown need, as both rank 0 and 0 >=
  // 0 holds.
  return rank > 0 && rank >= Rank(need);
}

std::ostream& operator<<(std::ostream& out, const Role& role) { return out << role.name; }

boost::json::value ToJsonValue(const Role& role) { return boost::json::value(role.name); }

Status FromJsonValue(const boost::json::value& jv, Role& role) {
  const boost::json::string* text = jv.if_string();
  if (text == nullptr) return Error("a role must be a string");
  role.name.assign(text->data(), text->size());
  return {};
}

}  // namespace tw::config
