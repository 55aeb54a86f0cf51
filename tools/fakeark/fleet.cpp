// Many simulated servers on one runtime.

#include <algorithm>

#include "base/platform/file_limit.h"
#include "fakeark/fakeark.h"
#include "fakeark/internal.h"
#include "fakeark/runtime.h"

namespace tw::fakeark {

namespace {

// Descriptors each server needs (listener, query socket) plus a few client
// connections each, and some for the rest of the process.
constexpr uint64_t kFilesPerServer = 4;
constexpr uint64_t kFilesSpare = 256;

// A fleet of a thousand servers needs more descriptors than the usual soft
// limit of 1024; the hard limit is ours to take.
void raiseFileLimit(size_t servers) {
  platform::RaiseOpenFileLimit(static_cast<uint64_t>(servers) * kFilesPerServer + kFilesSpare);
}

int portFor(int base, size_t i) {
  if (base == kNoQuery) return kNoQuery;
  if (base <= 0) return 0;
  return base + static_cast<int>(i);
}

}  // namespace

Result<std::unique_ptr<Fleet>> Fleet::Start(FleetOptions options) {
  raiseFileLimit(options.count);
  std::unique_ptr<Fleet> fleet(new Fleet());
  fleet->runtime_ = std::make_shared<Runtime>(options.threads);
  fleet->servers_.reserve(options.count);
  for (size_t i = 0; i < options.count; ++i) {
    Options o = options.server;
    o.rcon_port = portFor(options.rcon_base, i);
    o.query_port = portFor(options.query_base, i);
    if (options.count > 1) {
      o.name.append(" ").append(std::to_string(i + 1));
      if (!o.install_dir.empty()) o.install_dir /= std::to_string(i + 1);
    }
    auto s = StartOn(*fleet->runtime_, std::move(o));
    if (!s) return s.error();  // ~Fleet closes the servers started so far
    fleet->servers_.push_back(std::move(*s));
  }
  return fleet;
}

Fleet::~Fleet() {
  servers_.clear();  // each closes its sockets on the still running runtime
  runtime_.reset();
}

}  // namespace tw::fakeark
