#pragma once

// Fakes on 127.0.0.1 of the outside services that tell Tidewatch the newest
// versions of mods, answering in the services' own shapes:
//
// FakeWorkshop is the Steam Web API's
// POST /ISteamRemoteStorage/GetPublishedFileDetails/v1/ (a form of
// itemcount=N&publishedfileids[i]=ID): the items set with SetItem come back
// with result 1 and their details, every other id with result 9, as Steam
// answers for an item it does not have; a form without its fields is
// answered 400.
//
// FakeCurseForge is CurseForge's GET /v1/mods/{id}: a request without the
// fake's key in x-api-key is answered 403, an unknown mod 404, a mod set with
// SetMod its data.
//
// Either answers every request with one set answer after FailWith (hang
// included). Thread-safe: the server thread answers while the test sets
// items; one mutex inside each fake guards its items and its failure.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/capture_http.h"

namespace tw::testing {

namespace internal {
struct WorkshopItems;
struct CurseForgeMods;
}  // namespace internal

class FakeWorkshop {
 public:
  FakeWorkshop();
  ~FakeWorkshop();

  // "http://127.0.0.1:PORT", the base address in place of
  // https://api.steampowered.com.
  std::string BaseURL() const;
  void SetItem(const std::string& id, const std::string& title, int64_t time_updated,
               const std::string& description = "");
  void FailWith(CaptureAnswer answer);
  std::vector<CapturedRequest> Requests() const;

 private:
  std::unique_ptr<internal::WorkshopItems> items_;
  std::unique_ptr<CaptureHttp> http_;  // After items_: stops before it goes.
};

class FakeCurseForge {
 public:
  explicit FakeCurseForge(std::string api_key);
  ~FakeCurseForge();

  // "http://127.0.0.1:PORT", the base address in place of
  // https://api.curseforge.com.
  std::string BaseURL() const;
  void SetMod(int64_t id, const std::string& name, int64_t main_file_id,
              const std::string& date_modified);
  void FailWith(CaptureAnswer answer);
  std::vector<CapturedRequest> Requests() const;

 private:
  std::unique_ptr<internal::CurseForgeMods> mods_;
  std::unique_ptr<CaptureHttp> http_;  // After mods_: stops before it goes.
};

}  // namespace tw::testing
