/*
 * Tells Steam and EOS ids apart by length and character class alone and brings them to one stored
 * spelling. Both normalisers check the text first and only then call storedForm, which checks
 * nothing itself.
 */
#include "ark/player_id.h"

#include <algorithm>

#include "base/ascii.h"

namespace tw::ark {
namespace {

// A range test, unlike std::isdigit, is defined for negative char values, so bytes from 0x80 up
// are simply refused.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string storedForm(std::string_view text, IdKind kind) {
  return kind == IdKind::kEos ? AsciiLower(text) : std::string(text);
}

}  // namespace

bool ValidSteamID(std::string_view text) {
  return text.size() >= 15 && text.size() <= 20 && std::all_of(text.begin(), text.end(), isDigit);
}

bool ValidEosID(std::string_view text) {
  return text.size() == kEosIdDigits && std::all_of(text.begin(), text.end(), isHexDigit);
}

bool ValidPlayerId(std::string_view text, IdKind kind) {
  return kind == IdKind::kEos ? ValidEosID(text) : ValidSteamID(text);
}

std::optional<IdKind> IdKindOf(std::string_view text) {
  // At most 20 characters pass here and exactly 32 below, so the order is free; 32 decimal digits
  // make an EOS id.
  if (ValidSteamID(text)) return IdKind::kSteam;
  if (ValidEosID(text)) return IdKind::kEos;
  return std::nullopt;
}

std::string_view IdKindName(IdKind kind) { return kind == IdKind::kEos ? "eos" : "steam"; }

std::string_view NotIdError(IdKind kind) { return kind == IdKind::kEos ? kNotEosID : kNotSteamID; }

Result<std::string> NormalizePlayerId(std::string_view text, IdKind kind) {
  if (!ValidPlayerId(text, kind)) return Error(std::string(NotIdError(kind)));
  return storedForm(text, kind);
}

Result<std::string> NormalizeAnyPlayerId(std::string_view text) {
  const std::optional<IdKind> kind = IdKindOf(text);
  if (!kind) return Error(std::string(kNotPlayerID));
  return storedForm(text, *kind);
}

}  // namespace tw::ark
