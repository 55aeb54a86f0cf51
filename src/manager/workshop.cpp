/*
 * Asks the Steam Web API for the details of Workshop items and returns one WorkshopItem per
 * requested id, in the order asked. Items checks the ids and splits them into batches; itemsOnce
 * posts one batch, finds the item array in the JSON and matches its entries back to the ids. A
 * failed request or an answer without that array fails the whole call, while trouble with a single
 * item is kept in that item's status.
 */
#include "manager/workshop.h"

#include <algorithm>
#include <map>
#include <utility>

#include <boost/json/value.hpp>

#include "ark/steam_manifest.h"
#include "base/quote.h"
#include "manager/api_answer.h"

namespace tw::manager {

namespace {

namespace bjson = boost::json;

constexpr std::string_view kWorkshopContext = "steam workshop";
constexpr std::string_view kDetailsPath = "/ISteamRemoteStorage/GetPublishedFileDetails/v1/";
// Steam's result code of an item it has.
constexpr int64_t kSteamResultOk = 1;

// The ids go into the form unescaped, which relies on Items having passed each one through
// IsSteamNumber. The ids 11 and 22 give itemcount=2&publishedfileids[0]=11&publishedfileids[1]=22.
std::string formBody(const std::vector<std::string>& ids) {
  std::string body = fmt::format("itemcount={}", ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    body += fmt::format("&publishedfileids[{}]={}", i, ids[i]);
  return body;
}

const bjson::value* field(const bjson::object& o, std::string_view key) {
  return o.if_contains(key);
}

// Absent or non-integer values read as 0, which readItem then reports as an unavailable item or a
// missing update time. Boost.JSON parses to uint64 only numbers above the int64 range, so those
// turn negative here and fail the same checks.
int64_t intField(const bjson::object& o, std::string_view key) {
  const bjson::value* v = field(o, key);
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->as_uint64());
  return 0;
}

std::string stringField(const bjson::object& o, std::string_view key) {
  const bjson::value* v = field(o, key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

WorkshopItem readItem(const bjson::object& o) {
  WorkshopItem item{.id = stringField(o, "publishedfileid")};
  const int64_t result = intField(o, "result");
  if (result != kSteamResultOk) {
    item.status = Errorf("workshop item {}: not available (result {})", item.id, result);
    return item;
  }
  item.title = stringField(o, "title");
  item.time_updated = intField(o, "time_updated");
  if (item.time_updated <= 0) item.status = Errorf("workshop item {}: no time_updated", item.id);
  return item;
}

}  // namespace

WorkshopClient::WorkshopClient(HttpDoer& http, std::string base_url)
    : http_(http), base_url_(std::move(base_url)) {}

Result<std::vector<WorkshopItem>> WorkshopClient::Items(const std::vector<std::string>& ids,
                                                        std::stop_token stop) const {
  // All ids are checked before the first request, so a bad one costs no network traffic.
  for (const std::string& id : ids) {
    if (!ark::IsSteamNumber(id))
      return Errorf("steam workshop: item id {} is not a number", Quote(id));
  }
  std::vector<WorkshopItem> items;
  // Ten ids make batches of 4, 4 and 2; an empty list sends nothing and returns an empty vector.
  for (size_t start = 0; start < ids.size(); start += kWorkshopItemsPerRequest) {
    const size_t end = std::min(ids.size(), start + kWorkshopItemsPerRequest);
    auto some = itemsOnce({ids.begin() + start, ids.begin() + end}, stop);
    if (!some) return some.error();
    for (WorkshopItem& item : *some) items.push_back(std::move(item));
  }
  return items;
}

Result<std::vector<WorkshopItem>> WorkshopClient::itemsOnce(const std::vector<std::string>& ids,
                                                            std::stop_token stop) const {
  HttpRequest req{.method = "POST",
                  .url = base_url_ + std::string(kDetailsPath),
                  .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                  .body = formBody(ids)};
  auto answer = JsonAnswer(http_.Do(req, std::move(stop)));
  if (!answer) return Wrap(kWorkshopContext, answer.error());
  const bjson::value* details = nullptr;
  if (const bjson::object* root = answer->if_object()) {
    if (const bjson::value* response = root->if_contains("response");
        response && response->is_object()) {
      details = response->as_object().if_contains("publishedfiledetails");
    }
  }
  if (details == nullptr || !details->is_array()) {
    return Error("steam workshop: answer without response.publishedfiledetails");
  }
  std::map<std::string, WorkshopItem> by_id;
  for (const bjson::value& v : details->as_array()) {
    if (!v.is_object()) continue;
    WorkshopItem item = readItem(v.as_object());
    // If the answer repeats an id, emplace keeps the first entry.
    by_id.emplace(item.id, std::move(item));
  }
  std::vector<WorkshopItem> items;
  for (const std::string& id : ids) {
    auto it = by_id.find(id);
    if (it != by_id.end()) {
      // Copied, not moved, since ids may name the same item twice and the second lookup needs it
      // intact.
      items.push_back(it->second);
    } else {
      items.push_back(
          WorkshopItem{.id = id, .status = Errorf("workshop item {}: not in the answer", id)});
    }
  }
  return items;
}

}  // namespace tw::manager
