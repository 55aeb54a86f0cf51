// The text of a server's health and of a player's id kind in the server view
// (declared in view.h).

#include "manager/view.h"

#include <array>
#include <optional>
#include <utility>

namespace tw::manager {
namespace {

// Converts health states to and from text through one table that is scanned in both directions, so
// a name changed here changes what is written and what is accepted alike. Id kinds are worked out
// from each player's Steam ID instead.
constexpr std::array<std::pair<Health, std::string_view>, 4> kHealthNames{{
    {Health::kOk, "ok"},
    {Health::kQueryDown, "query_down"},
    {Health::kRconDown, "rcon_down"},
    {Health::kDown, "down"},
}};

}  // namespace

std::string_view IdKindText(std::string_view id) {
  const std::optional<ark::IdKind> kind = ark::IdKindOf(id);
  // An id without a recognised kind gives empty text, not an error.
  return kind ? ark::IdKindName(*kind) : std::string_view();
}

void NameIdKinds(std::vector<PlayerView>& players) {
  for (PlayerView& p : players) p.id_kind = IdKindText(p.player.steam_id);
}

std::string_view HealthName(Health health) {
  for (const auto& [h, name] : kHealthNames) {
    if (h == health) return name;
  }
  // Reached only by a value missing from the table.
  return "down";
}

boost::json::value ToJsonValue(Health health) { return boost::json::string(HealthName(health)); }

// `health` is assigned only on an exact, case-sensitive match: "down" sets kDown, while "Down" or
// a number returns the error and leaves it untouched.
Status FromJsonValue(const boost::json::value& jv, Health& health) {
  const boost::json::string* text = jv.if_string();
  if (text != nullptr) {
    for (const auto& [h, name] : kHealthNames) {
      if (name == std::string_view(text->data(), text->size())) {
        health = h;
        return Status();
      }
    }
  }
  // This list is written out by hand, so it has to follow kHealthNames.
  return Error("a health must be one of ok, query_down, rcon_down and down");
}

}  // namespace tw::manager
