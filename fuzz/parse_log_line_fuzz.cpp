// Feeds arbitrary lines to the server log reader: it must never crash, and
// each line it recognises carries its fields in their forms: a version word
// without blanks, a non-negative player count, stored-form player ids and
// cut player names.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "ark/console.h"
#include "ark/player_id.h"
#include "ark/server_log.h"
#include "base/utf8.h"

namespace {

void checkPlayer(const tw::ark::LogPlayer& p) {
  if (tw::ark::NormalizeAnyPlayerId(p.player_id).value() != p.player_id) std::abort();
  if (tw::utf8::Count(p.name) > tw::ark::kMaxPlayerNameCodePoints) std::abort();
  if (p.platform.find_first_of(" \t]") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const tw::ark::LogLine got = tw::ark::ParseLogLine(line);
  if (const auto* v = std::get_if<tw::ark::LogVersion>(&got)) {
    if (v->version.empty() || v->version.find_first_of(" \t") != std::string::npos) std::abort();
  }
  if (const auto* c = std::get_if<tw::ark::LogCommandLine>(&got)) {
    if (c->max_players && *c->max_players < 0) std::abort();
    if (c->session_name.find('"') != std::string::npos) std::abort();
  }
  if (const auto* j = std::get_if<tw::ark::LogJoin>(&got)) checkPlayer(*j);
  if (const auto* l = std::get_if<tw::ark::LogLeave>(&got)) checkPlayer(*l);
  return 0;
}
