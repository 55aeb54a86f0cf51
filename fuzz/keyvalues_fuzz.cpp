// Feeds arbitrary texts to the KeyValues reader of Steam's manifests and
// steamcmd's output: it must never crash, overflow its stack or read out of
// bounds, must keep to its nesting limit, and every key and value it gives
// must be no longer than the text it came from.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ark/keyvalues.h"

namespace {

void check(const tw::ark::KeyValue& kv, size_t size, int depth) {
  if (depth > tw::ark::kMaxKeyValuesDepth + 1) std::abort();
  if (kv.key.size() > size || kv.value.size() > size) std::abort();
  if (!kv.section && !kv.children.empty()) std::abort();
  for (const tw::ark::KeyValue& child : kv.children) check(child, size, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto root = tw::ark::ParseKeyValues(text)) check(*root, size, 0);
  if (auto block = tw::ark::ParseLeadingKeyValue(text, 1)) check(*block, size, 1);
  return 0;
}
