#include "web/api_servers.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "manager/action.h"

namespace tw::web {
namespace {

// The actions a moderator may take; every other name needs an admin.
constexpr std::array<std::string_view, 9> kModeratorActions = {
    manager::kActionBan,     manager::kActionSay,      manager::kActionKick,
    manager::kActionSave,    manager::kActionAllow,    manager::kActionUnban,
    manager::kActionWhisper, manager::kActionDisallow, manager::kActionBroadcast,
};

bool idChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

config::Role ActionRole(std::string_view action) {
  for (std::string_view name : kModeratorActions) {
    if (action == name) return config::Role(config::kModerator);
  }
  return config::Role(config::kAdmin);
}

bool minutesInRange(double minutes) { return minutes >= 0 && minutes <= kMaxActionMinutes; }

std::string serverIDFromName(std::string_view name) {
  // A character outside a-z and 0-9 is one or more bytes that are all
  // outside that set, so working on bytes gives the same runs.
  std::string lower = utf8::Lower(name);
  std::string id;
  bool dash = false;
  for (char c : lower) {
    if (idChar(c)) {
      if (dash && !id.empty()) id += '-';
      dash = false;
      id += c;
    } else {
      dash = true;
    }
  }
  return id;
}

bool replaceServer(config::Config& cfg, const config::Server& edited) {
  bool found = false;
  for (config::Server& stored : cfg.servers) {
    if (stored.id != edited.id) continue;
    config::Server next = edited;
    if (next.password.empty()) next.password = stored.password;
    stored = std::move(next);
    found = true;
  }
  return found;
}

void removeServer(config::Config& cfg, std::string_view id) {
  std::erase_if(cfg.servers, [&](const config::Server& s) { return s.id == id; });
  for (config::Job& job : cfg.jobs) {
    if (job.servers.empty()) continue;
    std::erase(job.servers, id);
    if (job.servers.empty()) job.enabled = false;
  }
}

}  // namespace tw::web
