/*
 * Looks up and decodes what a request holds and edits the headers and body of an answer. Every
 * lookup scans the stored lists or text afresh, with nothing cached. Header lookups on both sides
 * share one scan that ignores letter case, while path parameters, query keys and cookie names must
 * match exactly. Pointers and views returned here point into the request or response, so changing
 * its headers can leave them dangling; QueryValue and Cookie return copies.
 */
#include "web/http_types.h"

#include <boost/json/value.hpp>
#include <boost/url/pct_string_view.hpp>

#include "base/ascii.h"
#include "base/json_record.h"
#include "base/utf8.h"

namespace tw::web {
namespace {

const std::string* findIn(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (HeaderNameEqual(n, name)) return &v;
  }
  return nullptr;
}

// Decodes one key or value of a query: '+' is a space.
std::optional<std::string> decodeQueryPart(std::string_view part) {
  // Only the escapes are checked here; once they are known to be well formed, the decode below has
  // no malformed case left to handle.
  auto pct = boost::urls::make_pct_string_view(part);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

}  // namespace

bool HeaderNameEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  auto pct = boost::urls::make_pct_string_view(text);
  if (!pct) return std::nullopt;
  return pct->decode();
}

const std::string* Request::FindHeader(std::string_view name) const {
  return findIn(headers, name);
}

std::string_view Request::Header(std::string_view name) const {
  const std::string* v = FindHeader(name);
  // A header sent with an empty value looks the same as a missing one here; FindHeader tells them
  // apart.
  return v ? std::string_view(*v) : std::string_view();
}

std::string_view Request::Param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

std::optional<std::string> Request::QueryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Moves past the pair before any continue below, so that the loop ends.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Without '=', eq is npos and the whole pair is the key: "flag" gives key "flag" and an empty
    // value.
    auto key = decodeQueryPart(pair.substr(0, eq));
    if (!key || *key != name) continue;
    auto value =
        decodeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A malformed value does not end the search: for "a=%zz&a=1" the answer for "a" is "1".
    if (value) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (!HeaderNameEqual(n, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = TrimAscii(rest.substr(0, semi), " \t");
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      // The size check keeps a lone quote, which is both front and back, from counting as a quoted
      // pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

void Response::Set(std::string_view name, std::string value) {
  bool placed = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!HeaderNameEqual(it->first, name)) {
      ++it;
    } else if (!placed) {
      it->second = std::move(value);
      placed = true;
      ++it;
    } else {
      // erase returns the next element, so the iterator is not advanced again.
      it = headers.erase(it);
    }
  }
  if (!placed) headers.emplace_back(std::string(name), std::move(value));
}

void Response::Add(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::Remove(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return HeaderNameEqual(h.first, name); });
}

const std::string* Response::FindHeader(std::string_view name) const {
  return findIn(headers, name);
}

std::string_view Response::Header(std::string_view name) const {
  const std::string* v = FindHeader(name);
  return v ? std::string_view(*v) : std::string_view();
}

std::shared_ptr<EventStream> Response::StartStream() {
  // A null result is not remembered, so a later call asks the factory again.
  if (!stream_ && stream_factory_) stream_ = stream_factory_();
  return stream_;
}

void WriteError(Response& resp, int status, std::string_view message) {
  boost::json::object obj;
  obj["error"] = utf8::UpperFirst(message);
  resp.status = status;
  resp.Set("Content-Type", "application/json");
  // A shared body would be written instead of the error text set below.
  resp.shared_body.reset();
  resp.body = json::Write(obj);
  resp.body += '\n';
}

}  // namespace tw::web
