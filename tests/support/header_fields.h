#pragma once

// Look-ups in header fields kept as (name, value) pairs in the order they
// came, the form in which the test HTTP server records requests and the test
// HTTP client keeps answers. Names compare without regard to ASCII letter
// case, as HTTP has them.
//
// Pure functions; call them from any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::testing {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name`, or nullptr when there is none.
const std::string* FindField(const HttpFields& fields, std::string_view name);

// The values of every field named `name`, in order (Set-Cookie, ...).
std::vector<std::string> FieldValues(const HttpFields& fields, std::string_view name);

}  // namespace tw::testing
