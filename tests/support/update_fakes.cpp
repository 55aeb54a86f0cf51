/*
 * Answers a mod update checker's requests from records the test has set, in place of the two
 * outside services. A request reaches the CaptureHttp callback, which passes it with the fake's
 * state to answerWorkshop or answerCurseForge; these turn it into a CaptureAnswer. Test calls
 * change that same state, so both sides take its mutex. The state lives on the heap, so the
 * pointer held by the callback stays good for as long as the fake owns it.
 */
#include "support/update_fakes.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/mutex.h"
#include "support/capture_http.h"

namespace tw::testing {

namespace json = boost::json;

namespace internal {

struct WorkshopItems {
  Mutex mu;
  // Keyed by the id as text, exactly as it comes in the form: "7" and "07" would be two items.
  std::map<std::string, json::object> items TW_GUARDED_BY(mu);
  // While set, it is the answer to every request, whatever the items hold.
  std::optional<CaptureAnswer> failure TW_GUARDED_BY(mu);
};

struct CurseForgeMods {
  // Read without the mutex: it is written once, in the constructor, before a test can ask for the
  // address.
  std::string key;  // Constant.
  Mutex mu;
  std::map<int64_t, json::object> mods TW_GUARDED_BY(mu);
  std::optional<CaptureAnswer> failure TW_GUARDED_BY(mu);
};

}  // namespace internal

namespace {

constexpr std::string_view kWorkshopPath = "/ISteamRemoteStorage/GetPublishedFileDetails/v1/";
constexpr std::string_view kModsPath = "/v1/mods/";

// Sets no status, so the default of CaptureAnswer stands.
CaptureAnswer jsonAnswer(const json::value& v) {
  return CaptureAnswer{.headers = {{"Content-Type", "application/json; charset=utf-8"}},
                       .body = json::serialize(v)};
}

CaptureAnswer plainAnswer(int status, std::string reason) {
  return CaptureAnswer{.status = status, .reason = std::move(reason)};
}

// The fields of a form body, by name.
std::map<std::string, std::string> formFields(std::string_view body) {
  // Names and values are kept as sent, without percent-decoding, so an id field must arrive with
  // literal brackets. "itemcount=1&publishedfileids[0]=42" gives two entries. A part without "="
  // is dropped, and a repeated name keeps its last value.
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop; substr(0, npos) above has
    // then taken the whole last part.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos) fields[std::string(pair.substr(0, eq))] = pair.substr(eq + 1);
  }
  return fields;
}

// The set failure comes first, so it also covers requests that would be answered 404 or 400.
CaptureAnswer answerWorkshop(internal::WorkshopItems& state, const CapturedRequest& req) {
  MutexLock lock(state.mu);
  if (state.failure) return *state.failure;
  if (req.method != "POST" || req.target != kWorkshopPath) return plainAnswer(404, "Not Found");
  auto fields = formFields(req.body);
  int count = 0;
  // A missing count stays 0 and text that is no number reads as 0; both end in the 400 below.
  if (auto it = fields.find("itemcount"); it != fields.end()) count = std::atoi(it->second.c_str());
  json::array details;
  for (int i = 0; i < count; ++i) {
    // The ids must be numbered from 0 without gaps: with itemcount=2, a form that has only
    // publishedfileids[0] is answered 400. Details follow this numbering, and an id sent twice
    // gets two entries.
    auto it = fields.find(fmt::format("publishedfileids[{}]", i));
    if (it == fields.end()) return plainAnswer(400, "Bad Request");
    auto item = state.items.find(it->second);
    if (item == state.items.end()) {
      details.push_back(json::object{{"publishedfileid", it->second}, {"result", 9}});
    } else {
      details.push_back(item->second);
    }
  }
  if (count == 0) return plainAnswer(400, "Bad Request");
  return jsonAnswer(
      json::object{{"response", json::object{{"result", 1},
                                             {"resultcount", details.size()},
                                             {"publishedfiledetails", std::move(details)}}}});
}

// The key is checked before method and path, so a request with a wrong key gets 403 even for a
// path that does not exist.
CaptureAnswer answerCurseForge(internal::CurseForgeMods& state, const CapturedRequest& req) {
  MutexLock lock(state.mu);
  if (state.failure) return *state.failure;
  if (req.Header("x-api-key") != state.key) return plainAnswer(403, "Forbidden");
  std::string_view target = req.target;
  if (req.method != "GET" || !target.starts_with(kModsPath)) return plainAnswer(404, "Not Found");
  target.remove_prefix(kModsPath.size());
  int64_t id = 0;
  auto [end, ec] = std::from_chars(target.data(), target.data() + target.size(), id);
  // The whole rest of the target must be one number that fits: "12" passes, while "12/files", an
  // empty id and an overflowing one are answered 400.
  if (ec != std::errc() || end != target.data() + target.size()) {
    return plainAnswer(400, "Bad Request");
  }
  auto mod = state.mods.find(id);
  if (mod == state.mods.end()) return plainAnswer(404, "Not Found");
  return jsonAnswer(json::object{{"data", mod->second}});
}

}  // namespace

FakeWorkshop::FakeWorkshop()
    : items_(std::make_unique<internal::WorkshopItems>()),
      http_(std::make_unique<CaptureHttp>([items = items_.get()](const CapturedRequest& req) {
        return answerWorkshop(*items, req);
      })) {}

// Defined here because unique_ptr needs the complete state type to delete it, and the header only
// declares that type.
FakeWorkshop::~FakeWorkshop() = default;

std::string FakeWorkshop::BaseURL() const { return http_->URL(""); }

void FakeWorkshop::SetItem(const std::string& id, const std::string& title, int64_t time_updated,
                           const std::string& description) {
  MutexLock lock(items_->mu);
  // Replaces the whole record of an earlier call with this id. Only the id, title, description and
  // update time vary; the other fields are the same for each item.
  items_->items[id] = json::object{
      {"publishedfileid", id},
      {"result", 1},
      {"creator", "76561198000000001"},
      {"creator_app_id", 346110},
      {"consumer_app_id", 346110},
      {"filename", ""},
      {"file_size", 1288000},
      {"file_url", ""},
      {"hcontent_file", "5310939395683516215"},
      {"preview_url", "https://steamuserimages-a.akamaihd.net/ugc/1/2/"},
      {"hcontent_preview", "1"},
      {"title", title},
      {"description", description},
      {"time_created", 1469416010},
      {"time_updated", time_updated},
      {"visibility", 0},
      {"banned", 0},
      {"ban_reason", ""},
      {"subscriptions", 123456},
      {"favorited", 789},
      {"lifetime_subscriptions", 234567},
      {"lifetime_favorited", 890},
      {"views", 345678},
      {"tags", json::array{json::object{{"tag", "Mod"}}}},
  };
}

// Stays in force until another FailWith replaces it; a later SetItem stores its item but does not
// bring normal answers back.
void FakeWorkshop::FailWith(CaptureAnswer answer) {
  MutexLock lock(items_->mu);
  items_->failure = std::move(answer);
}

std::vector<CapturedRequest> FakeWorkshop::Requests() const { return http_->Requests(); }

FakeCurseForge::FakeCurseForge(std::string api_key)
    : mods_(std::make_unique<internal::CurseForgeMods>()),
      http_(std::make_unique<CaptureHttp>([mods = mods_.get()](const CapturedRequest& req) {
        return answerCurseForge(*mods, req);
      })) {
  // The callback already holds the state's address, but no test can learn the port before this
  // constructor returns.
  mods_->key = std::move(api_key);
}

FakeCurseForge::~FakeCurseForge() = default;

std::string FakeCurseForge::BaseURL() const { return http_->URL(""); }

void FakeCurseForge::SetMod(int64_t id, const std::string& name, int64_t main_file_id,
                            const std::string& date_modified) {
  MutexLock lock(mods_->mu);
  // The file id and the date each go to several places, so the mod's own fields and its single
  // latestFiles entry agree. To play a new release, call again with the same mod id, a new file id
  // and a new date.
  mods_->mods[id] = json::object{
      {"id", id},
      {"gameId", 83374},
      {"name", name},
      {"slug", "a-mod"},
      {"links",
       json::object{{"websiteUrl", "https://www.curseforge.com/ark-survival-ascended/mods/a-mod"}}},
      {"summary", "A mod."},
      {"status", 4},
      {"downloadCount", 100000},
      {"isFeatured", false},
      {"primaryCategoryId", 4},
      {"classId", 4},
      {"authors", json::array{json::object{{"id", 1}, {"name", "someone"}}}},
      {"mainFileId", main_file_id},
      {"latestFiles", json::array{json::object{{"id", main_file_id},
                                               {"modId", id},
                                               {"displayName", name + " 1.0"},
                                               {"fileDate", date_modified}}}},
      {"dateCreated", "2023-10-26T12:00:00.000Z"},
      {"dateModified", date_modified},
      {"dateReleased", date_modified},
      {"allowModDistribution", true},
      {"isAvailable", true},
  };
}

void FakeCurseForge::FailWith(CaptureAnswer answer) {
  MutexLock lock(mods_->mu);
  mods_->failure = std::move(answer);
}

std::vector<CapturedRequest> FakeCurseForge::Requests() const { return http_->Requests(); }

}  // namespace tw::testing
