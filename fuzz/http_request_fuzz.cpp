// Feeds arbitrary requests to the layer below the HTTP library: the router
// with the dashboard's own route patterns, path decoding, query parameters,
// cookies, the client address behind a proxy, the bearer token and the
// security headers. The input is lines: the method, the request target, then
// header fields "name: value".
//
// Checks: the router answers every request with its handler, 400, 404 or 405
// (with an Allow header naming GET when it names HEAD); a handler's path
// parameters are the decoded segments of the path and never empty; a path
// that the router decodes is the same path once encoded again and decoded;
// query values and cookies never crash, and a value read back is a decoded
// text; the security headers always add a Content-Security-Policy.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "web/auth.h"
#include "web/http_types.h"
#include "web/router.h"
#include "web/secure_headers.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The answer a routed handler gives: 299, so that it cannot be confused with
// one of the router's own.
constexpr int kRouted = 299;

// Every pattern the dashboard serves, with the method it is served under.
constexpr std::pair<std::string_view, std::string_view> kRoutes[] = {
    {"DELETE", "/api/servers/{id}"},
    {"DELETE", "/api/tokens/{name}"},
    {"DELETE", "/api/users/{name}"},
    {"GET", "/api/bans"},
    {"GET", "/api/events"},
    {"GET", "/api/me"},
    {"GET", "/api/players"},
    {"GET", "/api/servers/{id}/samples"},
    {"GET", "/api/settings"},
    {"GET", "/api/stream"},
    {"GET", "/api/tokens"},
    {"GET", "/api/users"},
    {"GET", "/metrics"},
    {"POST", "/api/actions"},
    {"POST", "/api/jobs/{id}/run"},
    {"POST", "/api/logout"},
    {"POST", "/api/notify/test"},
    {"POST", "/api/servers"},
    {"POST", "/api/servers/{id}/action"},
    {"POST", "/api/servers/{id}/macro"},
    {"POST", "/api/tokens"},
    {"POST", "/api/users"},
    {"PUT", "/api/players/{id}"},
    {"PUT", "/api/servers/{id}"},
    {"PUT", "/api/settings"},
    {"GET", "/healthz"},
    {"POST", "/api/login"},
    {"GET", "/"},
    {"GET", "/app.js"},
    {"GET", "/style.css"},
    {"GET", "/servers/{id}"},
};

// The query keys the endpoints read.
constexpr std::string_view kQueryKeys[] = {"server", "q", "type", "before", "limit", ""};

const tw::web::Router& router() {
  static const tw::web::Router* r = [] {
    auto* made = new tw::web::Router();
    for (const auto& [method, pattern] : kRoutes) {
      made->Handle(method, pattern,
                   [](tw::web::Request&, tw::web::Response& resp) { resp.status = kRouted; });
    }
    return made;
  }();
  return *r;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string percentEncodeAll(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void checkParams(const tw::web::Request& req) {
  std::vector<std::string> segments;
  std::string_view rest = std::string_view(req.path).substr(1);
  while (true) {
    size_t slash = rest.find('/');
    auto decoded = tw::web::PercentDecode(rest.substr(0, slash));
    check(decoded.has_value());
    segments.push_back(*decoded);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (const auto& [name, value] : req.params) {
    check(!name.empty() && !value.empty());
    bool seen = false;
    for (const std::string& s : segments) seen = seen || s == value;
    check(seen);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> in =
      lines(std::string_view(reinterpret_cast<const char*>(data), size));
  tw::web::Request req;
  req.method = in.empty() ? "GET" : std::string(in[0]);
  req.target = in.size() < 2 ? "/" : std::string(in[1]);
  const size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (size_t i = 2; i < in.size(); ++i) {
    const size_t colon = in[i].find(':');
    std::string_view value = colon == std::string_view::npos ? "" : in[i].substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(in[i].substr(0, colon), value);
  }
  req.remote_addr = "127.0.0.1:40000";

  const tw::web::RouteOptions plan = router().Plan(req);
  check(plan.max_body > 0);
  tw::web::Response resp;
  router().Serve(req, resp);
  switch (resp.status) {
    case kRouted:
      checkParams(req);
      break;
    case 400:
      check(!tw::web::PercentDecode(req.path).has_value());
      break;
    case 405: {
      const std::string_view allow = resp.Header("Allow");
      check(!allow.empty());
      if (allow.find("HEAD") != std::string_view::npos) {
        check(allow.find("GET") != std::string_view::npos);
      }
      break;
    }
    case 404:
      break;
    default:
      std::abort();
  }

  // A decodable path decodes to the same text once every byte is escaped.
  if (auto decoded = tw::web::PercentDecode(req.path)) {
    auto again = tw::web::PercentDecode(percentEncodeAll(*decoded));
    check(again.has_value() && *again == *decoded);
  }

  for (std::string_view key : kQueryKeys) {
    if (auto value = req.QueryValue(key)) check(value->size() <= req.query.size());
  }
  if (auto session = req.Cookie(tw::web::kSessionCookie)) check(session->size() <= size);
  (void)tw::web::PresentedGrant(req);

  tw::config::Config cfg;
  cfg.trust_proxy = true;
  (void)tw::web::ClientIP(req, cfg);
  (void)tw::web::SecureCookie(req, cfg);

  tw::web::ApplySecureHeaders(req.path, resp);
  check(resp.FindHeader("Content-Security-Policy") != nullptr);
  return 0;
}
