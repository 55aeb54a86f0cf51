#pragma once

// One page of a list read newest first, for the stores that answer a long
// list a page at a time. Such a list is ordered by a time, newest first, and
// among equal times by an id, highest first: every item has one place, so a
// page that ends between two items of the same time neither skips nor repeats
// one. PageCursor is where the previous page ended; NewestPage picks the
// items of the next page from a store kept in any order.
//
// A store fills a NewestPage under its own lock and copies only the items
// picked, so answering one page never copies the whole store. Not
// thread-safe: one caller owns each NewestPage.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time_text.h"

namespace tw {

// The place of an item in a list read newest first.
using PageKey = std::pair<WallTime, std::string_view>;

// Where the previous page ended: the next page holds the items that come
// after (time, id), that is older ones and, at the same time, lower ids.
// With an empty id every item at `time` is left out too.
struct PageCursor {
  WallTime time;
  std::string id;

  bool Passed(const PageKey& key) const { return key < PageKey(time, id); }
};

// Picks the `limit` newest items past the cursor from items offered in any
// order. It keeps pointers only, in a heap bounded by `limit`: picking from n
// items costs O(n log limit) time and `limit` pointers of memory.
template <class T>
class NewestPage {
 public:
  using KeyOf = PageKey (*)(const T&);

  NewestPage(std::optional<PageCursor> cursor, size_t limit, KeyOf key)
      : cursor_(std::move(cursor)), limit_(limit), key_(key) {
    picked_.reserve(limit);
  }

  // Takes `item` into the page when it is past the cursor and among the
  // `limit` newest offered so far. The pointer is kept: `item` must outlive
  // the page (the store's lock is held until its items are copied).
  void Offer(const T& item) {
    const PageKey key = key_(item);
    if (cursor_ && !cursor_->Passed(key)) return;
    if (picked_.size() < limit_) {
      picked_.push_back(&item);
      std::push_heap(picked_.begin(), picked_.end(), newer_);
      return;
    }
    if (limit_ == 0 || !(key > key_(*picked_.front()))) return;
    std::pop_heap(picked_.begin(), picked_.end(), newer_);
    picked_.back() = &item;
    std::push_heap(picked_.begin(), picked_.end(), newer_);
  }

  // The items picked, newest first.
  std::vector<const T*> Take() && {
    std::sort_heap(picked_.begin(), picked_.end(), newer_);
    return std::move(picked_);
  }

 private:
  // The heap's order: its front is the oldest item picked, the first to
  // give way to a newer one.
  struct Newer {
    KeyOf key;
    bool operator()(const T* a, const T* b) const { return key(*a) > key(*b); }
  };

  const std::optional<PageCursor> cursor_;
  const size_t limit_;
  const KeyOf key_;
  const Newer newer_{key_};
  std::vector<const T*> picked_;
};

}  // namespace tw
