#include "config/holder.h"

#include <mutex>
#include <system_error>

#include <boost/json/value.hpp>

#include "base/atomic_file.h"
#include "base/json_record.h"

namespace tw::config {
namespace {

// An empty list in the record cannot be told from one that was never set;
// the file writes both as null, as it always has for lists never set.
void emptyListsToNull(boost::json::value& v) {
  if (auto* arr = v.if_array()) {
    if (arr->empty()) {
      v = nullptr;
      return;
    }
    for (auto& e : *arr) emptyListsToNull(e);
  } else if (auto* obj = v.if_object()) {
    for (auto& kv : *obj) emptyListsToNull(kv.value());
  }
}

Status save(const std::string& path, const Config& cfg) {
  std::string text = EncodeConfigFile(cfg);
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && dir != ".") {
    // A failure here shows up, more clearly, as the failed write below.
    (void)MakeDirs(dir);
  }
  return WriteFileAtomic(path, text);
}

}  // namespace

std::string EncodeConfigFile(const Config& cfg) {
  boost::json::value v = json::ToValue(cfg);
  emptyListsToNull(v);
  return json::Write(v, json::Indent::kTwo) + "\n";
}

Result<std::unique_ptr<Holder>> Holder::Load(const std::string& path) {
  Config cfg;
  auto text = ReadFile(path);
  if (!text && !text.error().IsNotFound()) return text.error();
  if (text) {
    if (auto st = json::Unmarshal(*text, cfg); !st.ok()) return Wrap(path, st);
  }
  Defaults(cfg);
  if (auto st = Validate(cfg); !st.ok()) return Wrap(path, st);
  return std::unique_ptr<Holder>(new Holder(path, std::move(cfg)));
}

Config Holder::Get() const { return *Snapshot(); }

std::shared_ptr<const Config> Holder::Snapshot() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

Status Holder::Update(const std::function<Status(Config&)>& change) {
  std::lock_guard update(update_mu_);
  // Only Update replaces cfg_, and it is serialised, so the record read here
  // stays current until the replacement below.
  Config next = *Snapshot();
  if (auto st = change(next); !st.ok()) return st;
  Defaults(next);
  if (auto st = Validate(next); !st.ok()) return st;
  if (auto st = save(path_, next); !st.ok()) return st;
  auto replacement = std::make_shared<const Config>(std::move(next));
  std::unique_lock lock(mu_);
  cfg_ = std::move(replacement);
  return {};
}

bool Holder::Exists() const {
  std::error_code ec;
  auto status = std::filesystem::status(path_, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace tw::config
