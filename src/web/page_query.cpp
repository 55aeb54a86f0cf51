/*
 * Parses the paging parameters of a request into a page size and an optional cursor.
 * ParsePageQuery checks the limit first, then the time, then that an id does not come alone, and
 * returns the first error it meets.
 */
#include "web/page_query.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace tw::web {
namespace {

constexpr char kBadLimit[] = "limit must be a whole number of at least 1";

// The page size of the query's `limit`; a number beyond kMaxPageLimit,
// however long, is cut to it.
Result<size_t> limitParam(const Request& r) {
  const std::string text = r.QueryValue("limit").value_or("");
  if (text.empty()) return kDefaultPageLimit;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error(kBadLimit);
  }
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The text is all digits here, so overflow is the only way parsing can fail; a number of 30
  // digits gives 5000, as 7000 does below.
  if (ec == std::errc::result_out_of_range) return kMaxPageLimit;
  // Also catches "000", which passes the digit check.
  if (n == 0) return Error(kBadLimit);
  return static_cast<size_t>(std::min<uint64_t>(n, kMaxPageLimit));
}

}  // namespace

Result<std::optional<WallTime>> TimeParam(const Request& r, std::string_view name) {
  std::optional<std::string> text = r.QueryValue(name);
  if (!text || text->empty()) return std::optional<WallTime>();
  Result<WallTime> t = ParseRFC3339(*text);
  if (!t) return Errorf("{} must be a time such as 2024-05-01T20:00:00Z", name);
  return std::optional<WallTime>(*t);
}

Result<PageQuery> ParsePageQuery(const Request& r) {
  TW_ASSIGN_OR_RETURN(const size_t limit, limitParam(r));
  TW_ASSIGN_OR_RETURN(const std::optional<WallTime> before, TimeParam(r, "before"));
  std::string before_id = r.QueryValue("before_id").value_or("");
  if (!before_id.empty() && !before) return Error("before_id needs before");
  PageQuery q;
  q.limit = limit;
  // `before` without `before_id` is accepted and gives a cursor with an empty id.
  if (before) q.cursor = PageCursor{.time = *before, .id = std::move(before_id)};
  return q;
}

}  // namespace tw::web
