#pragma once

// The paging query of the endpoints that answer long lists a page at a time
// (GET /api/players, GET /api/sessions): `limit`, how many items at most,
// and `before` with `before_id`, where the previous page ended. Such a list
// is read newest first (base/newest_page.h): a client asks the next page
// with the time and the id of the last item of the page it has.
//
// Pure functions; call them from any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/newest_page.h"
#include "base/status.h"
#include "base/time_text.h"
#include "web/http_types.h"

namespace tw::web {

// The page size when the query names none.
inline constexpr size_t kDefaultPageLimit = 1000;
// The largest page; a larger `limit` is cut to it.
inline constexpr size_t kMaxPageLimit = 5000;

struct PageQuery {
  std::optional<PageCursor> cursor;  // nullopt: the first page.
  size_t limit = kDefaultPageLimit;
};

// Reads `limit`, `before` and `before_id`. Fails with the message of a 400
// when `limit` is not a whole number of at least 1, `before` is not a time
// or `before_id` comes without `before`.
Result<PageQuery> ParsePageQuery(const Request& r);

// An optional time parameter: nullopt when missing or empty, an error when
// it is not RFC 3339 text.
Result<std::optional<WallTime>> TimeParam(const Request& r, std::string_view name);

}  // namespace tw::web
