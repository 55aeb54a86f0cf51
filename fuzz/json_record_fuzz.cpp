// Decodes arbitrary bytes into a small record with texts, integers, a flag,
// a double, a map and a list of nested records. Whatever decodes must encode,
// in every layout, to text that decodes back to the same record; nothing may
// crash on the way.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_record.h"

namespace fuzzrec {

struct Item {
  std::string id;
  int64_t count = 0;
  bool on = false;
  std::vector<std::string> tags;
  friend bool operator==(const Item&, const Item&) = default;
};

inline auto JsonFields(const Item*) {
  using tw::json::Opt;
  using tw::json::Req;
  return std::make_tuple(Req("id", &Item::id), Opt("count", &Item::count), Opt("on", &Item::on),
                         Opt("tags", &Item::tags));
}

struct Doc {
  std::string name;
  int32_t port = 0;
  uint16_t small = 0;
  double ratio = 0;
  bool enabled = false;
  std::vector<Item> items;
  std::optional<Item> main;
  std::map<std::string, int64_t> counts;
  friend bool operator==(const Doc&, const Doc&) = default;
};

inline auto JsonFields(const Doc*) {
  using tw::json::Opt;
  using tw::json::Req;
  return std::make_tuple(Req("name", &Doc::name), Req("port", &Doc::port),
                         Opt("small", &Doc::small), Opt("ratio", &Doc::ratio),
                         Opt("enabled", &Doc::enabled), Req("items", &Doc::items),
                         Opt("main", &Doc::main), Opt("counts", &Doc::counts));
}

}  // namespace fuzzrec

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tw::json::Parse(text);
  if (!parsed.ok()) {
    if (parsed.error().message().rfind("json: ", 0) != 0) std::abort();
    return 0;
  }
  // Any parsed value can be written.
  for (auto indent : {tw::json::Indent::kCompact, tw::json::Indent::kOne}) {
    if (tw::json::Write(*parsed, indent).empty()) std::abort();
  }

  fuzzrec::Doc doc;
  if (!tw::json::FromValue(*parsed, doc).ok()) return 0;
  for (auto indent : {tw::json::Indent::kCompact, tw::json::Indent::kOne, tw::json::Indent::kTwo}) {
    std::string again = tw::json::Marshal(doc, indent);
    fuzzrec::Doc back;
    if (!tw::json::Unmarshal(again, back).ok()) std::abort();
    if (!(back == doc)) std::abort();
    if (tw::json::Marshal(back, indent) != again) std::abort();
  }
  return 0;
}
