#pragma once

// The newest versions of ARK: Survival Evolved mods, which are Steam
// Workshop items: their time_updated as the Steam Web API's
// ISteamRemoteStorage/GetPublishedFileDetails/v1/ tells it (a POST of
// itemcount=N&publishedfileids[i]=ID; no key needed). What a server has
// installed comes from its Workshop manifest (ark/steam_manifest.h).
//
// Thread-safe: the client keeps only its constant base address, and the
// HttpDoer it is given serves any number of threads. A call blocks for as
// long as its requests take (each bounded by the HttpDoer's time limit).

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "manager/http_client.h"

namespace tw::manager {

// Where the Steam Web API answers; tests give a fake's address.
inline constexpr std::string_view kSteamWebApi = "https://api.steampowered.com";
// Items asked in one request: Steam answers with each item's description (up
// to 8,000 characters), and HttpClient keeps at most kMaxResponseBody bytes
// of an answer.
inline constexpr size_t kWorkshopItemsPerRequest = 4;

// One Workshop item as Steam describes it.
struct WorkshopItem {
  std::string id{};
  std::string title{};
  int64_t time_updated = 0;  // Unix seconds.
  // Ok when Steam knows the item; else "workshop item ID: not available
  // (result N)", N being Steam's result code (9: no such item), "workshop
  // item ID: no time_updated", or "workshop item ID: not in the answer".
  Status status{};
};

class WorkshopClient {
 public:
  // `base_url` is scheme://host[:port] without a final slash.
  explicit WorkshopClient(HttpDoer& http, std::string base_url = std::string(kSteamWebApi));

  // The items of `ids`, in the order given. Errors, for the whole call:
  // "steam workshop: item id \"X\" is not a number", the HttpDoer's error
  // after "steam workshop: ", "steam workshop: answer 503 Service
  // Unavailable" for any answer but 200, "steam workshop: answer larger than
  // 65536 bytes", "steam workshop: answer is not JSON" and "steam workshop:
  // answer without response.publishedfiledetails".
  Result<std::vector<WorkshopItem>> Items(const std::vector<std::string>& ids,
                                          std::stop_token stop) const;

 private:
  Result<std::vector<WorkshopItem>> itemsOnce(const std::vector<std::string>& ids,
                                              std::stop_token stop) const;

  HttpDoer& http_;
  const std::string base_url_;
};

}  // namespace tw::manager
