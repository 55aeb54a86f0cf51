/*
 * Fetches one mod from CurseForge and turns the JSON answer into a CurseForgeMod. Mod checks the
 * key and the id before any request goes out, JsonAnswer gives the parsed answer or an error, and
 * readMod picks out the fields. Nothing is kept between calls.
 */
#include "manager/curseforge.h"

#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "ark/steam_manifest.h"
#include "base/quote.h"
#include "manager/api_answer.h"

namespace tw::manager {

namespace {

namespace bjson = boost::json;

// Needs both slashes: the base URL ends without one and the id is appended directly, so id 12
// gives BASE/v1/mods/12.
constexpr std::string_view kModsPath = "/v1/mods/";
constexpr std::string_view kKeyHeader = "x-api-key";

// The mod of a `data` object with every field Tidewatch uses; nullopt when
// one is missing or of another type.
std::optional<CurseForgeMod> readMod(const bjson::value& answer) {
  const bjson::object* root = answer.if_object();
  const bjson::value* data = root != nullptr ? root->if_contains("data") : nullptr;
  if (data == nullptr || !data->is_object()) return std::nullopt;
  const bjson::object& o = data->as_object();
  const bjson::value* id = o.if_contains("id");
  const bjson::value* name = o.if_contains("name");
  const bjson::value* file = o.if_contains("mainFileId");
  const bjson::value* modified = o.if_contains("dateModified");
  // Numbers must be held as int64: 12 passes, while 12.0 or "12" makes the whole mod unreadable.
  if (id == nullptr || !id->is_int64() || name == nullptr || !name->is_string() ||
      file == nullptr || !file->is_int64() || modified == nullptr || !modified->is_string()) {
    return std::nullopt;
  }
  return CurseForgeMod{.id = id->as_int64(),
                       .name = std::string(name->as_string()),
                       .main_file_id = file->as_int64(),
                       .date_modified = std::string(modified->as_string())};
}

}  // namespace

// Compares the whole message, so the error matches only while unwrapped; a caller that adds
// context first gets false.
bool IsNoCurseForgeKey(const Status& st) {
  return st.code() == Status::Code::kError && st.message() == kNoCurseForgeKey;
}

CurseForgeClient::CurseForgeClient(HttpDoer& http, std::string api_key, std::string base_url)
    : http_(http), api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}

Result<CurseForgeMod> CurseForgeClient::Mod(std::string_view mod_id, std::stop_token stop) const {
  if (!ChecksOn()) return Error(std::string(kNoCurseForgeKey));
  // The id goes into the URL path unescaped, so it must be checked before the request is built.
  if (!ark::IsSteamNumber(mod_id))
    return Errorf("curseforge: mod id {} is not a number", Quote(mod_id));
  const std::string context = fmt::format("curseforge mod {}", mod_id);
  HttpRequest req{.method = "GET",
                  .url = base_url_ + std::string(kModsPath) + std::string(mod_id),
                  .headers = {{std::string(kKeyHeader), api_key_}, {"Accept", "application/json"}}};
  auto answer = JsonAnswer(http_.Do(req, std::move(stop)));
  if (!answer) return Wrap(context, answer.error());
  auto mod = readMod(*answer);
  if (!mod) {
    return Errorf("{}: answer without data.id, data.name, data.mainFileId and data.dateModified",
                  context);
  }
  return *mod;
}

}  // namespace tw::manager
