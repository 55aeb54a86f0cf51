#include "base/newest_page.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tw {
namespace {

using std::chrono::seconds;
using ::testing::IsEmpty;

struct PageItem {
  int second;
  std::string id;
};

PageKey pageKeyOf(const PageItem& it) { return {WallTime(seconds(it.second)), it.id}; }

// Items in no particular order, with several at the same time.
const std::vector<PageItem> kPageItems = {
    {5, "b"}, {9, "a"}, {5, "d"}, {1, "z"}, {7, "c"}, {5, "a"}, {9, "b"}, {3, "e"},
};

std::vector<std::string> pageIds(std::optional<PageCursor> cursor, size_t limit) {
  NewestPage<PageItem> page(std::move(cursor), limit, pageKeyOf);
  for (const PageItem& it : kPageItems) page.Offer(it);
  std::vector<std::string> out;
  for (const PageItem* it : std::move(page).Take()) {
    out.push_back(std::to_string(it->second) + it->id);
  }
  return out;
}

PageCursor cursorAt(int second, std::string id) {
  return PageCursor{WallTime(seconds(second)), id};
}

TEST(NewestPageTest, PicksTheNewestPastTheCursor) {
  struct Case {
    std::string name;
    std::optional<PageCursor> cursor;
    size_t limit;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"everything", std::nullopt, 100, {"9b", "9a", "7c", "5d", "5b", "5a", "3e", "1z"}},
      {"the first three", std::nullopt, 3, {"9b", "9a", "7c"}},
      {"a page ending inside a time", std::nullopt, 4, {"9b", "9a", "7c", "5d"}},
      {"the rest of that time", cursorAt(5, "d"), 2, {"5b", "5a"}},
      {"a time alone leaves that time out", cursorAt(5, ""), 8, {"3e", "1z"}},
      {"a cursor between items", cursorAt(6, "q"), 8, {"5d", "5b", "5a", "3e", "1z"}},
      {"past the oldest", cursorAt(1, "z"), 8, {}},
      {"a cursor newer than everything", cursorAt(100, ""), 1, {"9b"}},
      {"no room", std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pageIds(c.cursor, c.limit), c.want);
  }
}

// Paging from the end of each page reaches every item once, whatever the
// page size.
TEST(NewestPageTest, PagesFromEachLastItemCoverTheListOnce) {
  const std::vector<std::string> all = pageIds(std::nullopt, kPageItems.size());
  for (size_t limit = 1; limit <= kPageItems.size(); ++limit) {
    SCOPED_TRACE(limit);
    std::vector<std::string> seen;
    std::optional<PageCursor> cursor;
    for (;;) {
      NewestPage<PageItem> page(cursor, limit, pageKeyOf);
      for (const PageItem& it : kPageItems) page.Offer(it);
      std::vector<const PageItem*> got = std::move(page).Take();
      for (const PageItem* it : got) seen.push_back(std::to_string(it->second) + it->id);
      if (got.size() < limit) break;
      cursor = cursorAt(got.back()->second, got.back()->id);
    }
    EXPECT_EQ(seen, all);
  }
}

TEST(NewestPageTest, NothingOffered) {
  NewestPage<PageItem> page(std::nullopt, 5, pageKeyOf);
  EXPECT_THAT(std::move(page).Take(), IsEmpty());
}

}  // namespace
}  // namespace tw
