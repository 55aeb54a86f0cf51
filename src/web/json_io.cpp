#include "web/json_io.h"

#include <boost/json/parser.hpp>

namespace tw::web {

Result<boost::json::value> FirstValue(std::string_view body) {
  // Find where the first value ends, then let the shared parser read just
  // that much: it repairs invalid UTF-8 and words its errors the same way as
  // everywhere else. When the first value itself is faulty, parsing the
  // whole body stops at the same fault.
  // The record decoder's own limits: a deeper first value fails there with
  // its own text.
  boost::json::parser parser(boost::json::storage_ptr(), json::ParseOptions(true));
  boost::system::error_code ec;
  // The buffer is taken as the whole text: a value cut short is an error.
  size_t used = parser.write_some(body.data(), body.size(), ec);
  if (ec) {
    TW_RETURN_IF_ERROR(json::Parse(body));
    return Error("json: unexpected end of input");
  }
  return json::Parse(body.substr(0, used));
}

std::string JsonBytes(const boost::json::value& value) { return json::Write(value); }

}  // namespace tw::web
