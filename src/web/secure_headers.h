#pragma once

// The security headers that every answer of the dashboard carries: static
// files, /healthz, errors and the router's own answers included.
//
// Pure functions; call them from any thread.

#include <string_view>

#include "web/http_types.h"

namespace tw::web {

inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Sets Content-Security-Policy, X-Content-Type-Options "nosniff",
// X-Frame-Options "DENY" and Referrer-Policy "no-referrer", and, when the
// decoded path begins with "/api/", Cache-Control "no-store"; each replaces
// any earlier value. `path` is the request's path as sent (still encoded).
void ApplySecureHeaders(std::string_view path, Response& resp);

// A handler that applies the security headers and then runs `next`, which
// may still replace them.
Handler Secure(Handler next);

}  // namespace tw::web
