#include "web/server_list.h"

#include <utility>

#include "web/json_io.h"

namespace tw::web {
namespace {

// Whether the weak and the shared pointer name the same object (they share
// one control block, which the weak pointer keeps, so an address cannot be
// reused behind its back).
bool sameLoop(const std::weak_ptr<const manager::Instance>& a,
              const std::shared_ptr<manager::Instance>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

bool hasNotes(const manager::View& v) {
  for (const manager::PlayerView& p : v.state.players) {
    if (!p.notes.empty()) return true;
  }
  return false;
}

}  // namespace

ServerList::ServerList(manager::Manager& m) : m_(m) {
  MutexLock lock(mu_);
  rebuild({});
}

std::shared_ptr<const std::string> ServerList::Body(bool with_notes) {
  const std::vector<std::shared_ptr<manager::Instance>> loops = m_.Instances();
  MutexLock lock(mu_);
  if (!current(loops)) rebuild(loops);
  return with_notes ? with_notes_ : without_notes_;
}

bool ServerList::current(const std::vector<std::shared_ptr<manager::Instance>>& loops) const {
  if (loops.size() != parts_.size()) return false;
  for (size_t i = 0; i < loops.size(); ++i) {
    if (!sameLoop(parts_[i].loop, loops[i])) return false;
    if (loops[i]->StateVersion() != parts_[i].version) return false;
  }
  return true;
}

void ServerList::rebuild(const std::vector<std::shared_ptr<manager::Instance>>& loops) {
  std::vector<Part> next;
  next.reserve(loops.size());
  for (size_t i = 0; i < loops.size(); ++i) {
    const std::shared_ptr<manager::Instance>& loop = loops[i];
    // Loops keep their places unless servers were added, removed or moved.
    Part* kept = i < parts_.size() && sameLoop(parts_[i].loop, loop) ? &parts_[i] : nullptr;
    for (size_t j = 0; !kept && j < parts_.size(); ++j) {
      if (sameLoop(parts_[j].loop, loop)) kept = &parts_[j];
    }
    if (kept && kept->version == loop->StateVersion()) {
      next.push_back(std::move(*kept));
      continue;
    }
    auto [view, version] = loop->VersionedView();
    Part part{.loop = loop, .version = version, .with_notes = JsonBytes(view), .without_notes = {}};
    if (hasNotes(view)) {
      for (manager::PlayerView& p : view.state.players) p.notes.clear();
      part.without_notes = JsonBytes(view);
    } else {
      part.without_notes = part.with_notes;
    }
    next.push_back(std::move(part));
  }
  parts_ = std::move(next);

  // parts_ is bound here, under mu_: the lock analysis does not carry the
  // caller's locks into a lambda's body.
  auto join = [&parts = std::as_const(parts_)](std::string Part::*text) {
    size_t size = 3;
    for (const Part& p : parts) size += (p.*text).size() + 1;
    std::string body;
    body.reserve(size);
    body += '[';
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) body += ',';
      body += parts[i].*text;
    }
    body += "]\n";
    return std::make_shared<const std::string>(std::move(body));
  };
  with_notes_ = join(&Part::with_notes);
  without_notes_ = join(&Part::without_notes);
}

}  // namespace tw::web
