#pragma once

// The answer of GET /api/servers, kept between requests. The dashboard of
// every signed-in user asks for it every few seconds and scripts poll it, so
// encoding every server's view per request would cost far more than the
// request itself. The list keeps the encoded view of each watch loop with
// the loop's StateVersion and re-encodes only the loops whose state has
// changed since; the whole body is joined again only then, and handed out
// shared, without a copy.
//
// An answer is never older than the request: the loops and their versions
// are read when the request asks, and whatever changed before that is in it.
//
// Owned by web::Server; borrows the manager, which must outlive it. Any
// thread may call Body. mu_ guards everything below it and is taken before
// an instance's own lock (never the other way).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "manager/manager.h"

namespace tw::web {

class ServerList {
 public:
  explicit ServerList(manager::Manager& m);
  ServerList(const ServerList&) = delete;
  ServerList& operator=(const ServerList&) = delete;

  // The JSON array of every server's view (Manager::Views) and a line feed.
  // Players' staff notes are left out unless `with_notes`.
  std::shared_ptr<const std::string> Body(bool with_notes) TW_EXCLUDES(mu_);

 private:
  // One loop's view, encoded with and without the players' notes.
  struct Part {
    std::weak_ptr<const manager::Instance> loop;
    uint64_t version = 0;
    std::string with_notes;
    std::string without_notes;
  };

  // Whether parts_ were made from exactly these loops at their current
  // versions.
  bool current(const std::vector<std::shared_ptr<manager::Instance>>& loops) const TW_REQUIRES(mu_);
  // Makes parts_ and the bodies from these loops, keeping the parts whose
  // loop and version are unchanged.
  void rebuild(const std::vector<std::shared_ptr<manager::Instance>>& loops) TW_REQUIRES(mu_);

  manager::Manager& m_;

  Mutex mu_;
  std::vector<Part> parts_ TW_GUARDED_BY(mu_);  // In the order of the loops.
  // parts_ joined; never null.
  std::shared_ptr<const std::string> with_notes_ TW_GUARDED_BY(mu_);
  std::shared_ptr<const std::string> without_notes_ TW_GUARDED_BY(mu_);  // Never null.
};

}  // namespace tw::web
