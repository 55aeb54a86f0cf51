/*
 * Linear searches over the pairs in stored order, with names compared by Beast's iequals.
 */
#include "support/header_fields.h"

#include <boost/beast/core/string.hpp>

namespace tw::testing {

const std::string* FindField(const HttpFields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    // Points into `fields`, so it is valid only while that vector stays unchanged.
    if (boost::beast::iequals(n, name)) return &v;
  }
  return nullptr;
}

std::vector<std::string> FieldValues(const HttpFields& fields, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields) {
    if (boost::beast::iequals(n, name)) out.push_back(v);
  }
  return out;
}

}  // namespace tw::testing
