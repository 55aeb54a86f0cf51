#include "web/json_io.h"

#include <utility>

#include <boost/json/parser.hpp>

namespace tw::web {

void writeJSON(Response& w, const boost::json::value& value) {
  w.status = 200;
  w.Set("Content-Type", "application/json");
  w.shared_body.reset();
  w.body = json::Write(value);
  w.body += '\n';
}

void writeEncoded(Response& w, std::shared_ptr<const std::string> encoded) {
  w.status = 200;
  w.Set("Content-Type", "application/json");
  w.body.clear();
  w.shared_body = std::move(encoded);
}

void fail(Response& w, int status, std::string_view message) { WriteError(w, status, message); }

Result<boost::json::value> firstValue(std::string_view body) {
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
    auto whole = json::Parse(body);
    if (!whole.ok()) return whole.error();
    return Error("json: unexpected end of input");
  }
  return json::Parse(body.substr(0, used));
}

std::string jsonBytes(const boost::json::value& value) { return json::Write(value); }

}  // namespace tw::web
