// Feeds arbitrary text to the configuration file's reader as Holder::Load
// uses it: decode, fill in defaults, validate. Nothing may crash; refusals
// are short texts. A configuration that passes is written as the file would
// be, and that file reads back, passes again and is written the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "config/config.h"
#include "config/holder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tw::config::Config cfg;
  if (tw::Status st = tw::json::Unmarshal(text, cfg); !st.ok()) {
    check(!st.message().empty());
    return 0;
  }
  tw::config::Defaults(cfg);
  if (tw::Status st = tw::config::Validate(cfg); !st.ok()) {
    check(!st.message().empty());
    return 0;
  }
  const std::string file = tw::config::EncodeConfigFile(cfg);
  check(!file.empty() && file.back() == '\n');
  tw::config::Config back;
  check(tw::json::Unmarshal(file, back).ok());
  tw::config::Defaults(back);
  check(tw::config::Validate(back).ok());
  check(tw::config::EncodeConfigFile(back) == file);
  return 0;
}
