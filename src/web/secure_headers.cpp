#include "web/secure_headers.h"

#include <optional>
#include <string>
#include <utility>

namespace tw::web {

void ApplySecureHeaders(std::string_view path, Response& resp) {
  resp.Set("Content-Security-Policy", kContentSecurityPolicy);
  resp.Set("X-Content-Type-Options", "nosniff");
  resp.Set("X-Frame-Options", "DENY");
  resp.Set("Referrer-Policy", "no-referrer");
  // Judged on the decoded path, the form the router matches, so that an
  // escaped "/%61pi/" answer is not cached either.
  std::optional<std::string> decoded = PercentDecode(path);
  std::string_view p = decoded ? std::string_view(*decoded) : path;
  if (p.starts_with("/api/")) resp.Set("Cache-Control", "no-store");
}

Handler Secure(Handler next) {
  return [next = std::move(next)](Request& req, Response& resp) {
    ApplySecureHeaders(req.path, resp);
    next(req, resp);
  };
}

}  // namespace tw::web
