#pragma once

// The newest versions of ARK: Survival Ascended mods, which are CurseForge
// projects: CurseForge's GET /v1/mods/{modId} with the operator's API key in
// x-api-key gives each mod's main file and the time it last changed. Without
// a key there are no such checks: the client says so (ChecksOn), and every
// call gives the distinguished kNoCurseForgeKey error.
//
// The key is a secret: it goes into the request's header and nowhere else,
// never into an error text or a log line.
//
// Thread-safe: the client keeps only constants, and the HttpDoer it is given
// serves any number of threads. A call blocks for as long as its request
// takes (bounded by the HttpDoer's time limit).

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/status.h"
#include "manager/http_client.h"

namespace tw::manager {

// Where CurseForge's API answers; tests give a fake's address.
inline constexpr std::string_view kCurseForgeApi = "https://api.curseforge.com";
// The error of every call without an API key.
inline constexpr std::string_view kNoCurseForgeKey =
    "no CurseForge API key: ARK: Survival Ascended mod checks are off";

// Whether `st` is the kNoCurseForgeKey error.
bool IsNoCurseForgeKey(const Status& st);

// One CurseForge mod as CurseForge describes it.
struct CurseForgeMod {
  int64_t id = 0;
  std::string name;
  int64_t main_file_id = 0;   // Changes with every release of the mod.
  std::string date_modified;  // RFC 3339, as CurseForge writes it.
};

class CurseForgeClient {
 public:
  // An empty `api_key` turns the checks off. `base_url` is
  // scheme://host[:port] without a final slash.
  CurseForgeClient(HttpDoer& http, std::string api_key,
                   std::string base_url = std::string(kCurseForgeApi));

  // Whether there is a key to check mods with.
  bool ChecksOn() const { return !api_key_.empty(); }

  // The mod `mod_id`. Errors: kNoCurseForgeKey without a key, "curseforge:
  // mod id \"X\" is not a number", and after "curseforge mod ID: " the
  // HttpDoer's error, "answer 403 Forbidden" (a key CurseForge refuses) and
  // any other answer but 200 (404 with code kNotFound), "answer larger than
  // 65536 bytes", "answer is not JSON", "answer without data.id, data.name,
  // data.mainFileId and data.dateModified".
  Result<CurseForgeMod> Mod(std::string_view mod_id, std::stop_token stop) const;

 private:
  HttpDoer& http_;
  const std::string api_key_;
  const std::string base_url_;
};

}  // namespace tw::manager
