#pragma once

// Who is calling the dashboard's API, and the pieces of sign-in that do not
// need the web Server itself: the credential a request presents (an API
// token as a bearer token, or the session cookie), what it stands for in the
// current configuration, the client's address for throttling, whether the
// session cookie gets Secure, and the cookie texts.
//
// Pure functions apart from the session lookups in Sessions (thread-safe)
// and the configuration reads through the Holder; call them from any thread
// that may block briefly (a configuration read waits while a change is being
// written).

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/holder.h"
#include "config/role.h"
#include "web/http_types.h"
#include "web/sessions.h"

namespace tw::web {

inline constexpr char kSessionCookie[] = "tidewatch_session";
// The header a browser session must send, with the value "1", on every
// method but GET. A cross-site form cannot set it.
inline constexpr char kDashboardHeader[] = "X-Tidewatch";
inline constexpr char kBearerPrefix[] = "Bearer ";
// The caller name of an API token: this prefix and the token's name.
inline constexpr char kTokenActorPrefix[] = "token:";
// A failed sign-in's audit message shows at most this many code points of
// the name given.
inline constexpr size_t kAuditNameLength = 40;

// How a caller proved itself. A live stream keeps it to check again, before
// each message, that the proof still holds.
struct Grant {
  enum class Kind { kToken, kSession };
  Kind kind = Kind::kSession;
  // The digest (HashToken) of the token presented, or the session id.
  std::string credential;

  friend bool operator==(const Grant&, const Grant&) = default;
};

// The caller of an endpoint.
struct Principal {
  std::string name;   // The user's name, or "token:" and the token's name.
  config::Role role;  // As configured now.
  bool api = false;   // True for an API token, false for a browser session.
  Grant grant;

  friend bool operator==(const Principal&, const Principal&) = default;
};

// The credential the request presents. An Authorization header that begins
// with exactly "Bearer " (capital B, one space) presents the token after it,
// and then the session cookie is not looked at; otherwise the first
// tidewatch_session cookie presents that session; otherwise nothing.
std::optional<Grant> PresentedGrant(const Request& r);

// Whom the grant stands for now, or nullopt. A token grant matches the
// first configured token with that digest (compared in constant time). A
// session grant needs a live session (an expired one is removed) whose user
// is configured; the role is the user's role of this moment.
std::optional<Principal> ResolveGrant(const Grant& grant, const config::Holder& cfg,
                                      Sessions& sessions);

// PresentedGrant and then ResolveGrant: the caller, or nullopt when nobody
// is signed in.
std::optional<Principal> Authenticate(const Request& r, const config::Holder& cfg,
                                      Sessions& sessions);

// Whether two digests are equal, in a time that depends only on their
// lengths.
bool SameDigest(std::string_view a, std::string_view b);

// The last comma-separated element, without surrounding white space, of the
// request's header fields called `name` (several fields count as one list in
// their order), or nullopt when no such field has a value. Behind a proxy the
// last element is the one the trusted proxy appended; the ones before it are
// whatever the client sent.
std::optional<std::string_view> LastForwarded(const Request& r, std::string_view name);

// The client's address: with trust_proxy and a non-empty X-Forwarded-For,
// its last element (LastForwarded); otherwise the host part of the
// connection's remote address, or the whole remote address when it has no
// port.
std::string ClientIP(const Request& r, const config::Config& cfg);

// Whether the session cookie gets Secure: cookie_secure or a TLS connection;
// otherwise, with trust_proxy, exactly when the last element of
// X-Forwarded-Proto is "https".
bool SecureCookie(const Request& r, const config::Config& cfg);

// The Set-Cookie value of a new session: Path /, Max-Age of the session's
// lifetime, HttpOnly, Secure when asked, SameSite Strict.
std::string SessionCookie(std::string_view id, bool secure);

// The Set-Cookie value that makes the browser delete the session cookie.
std::string ClearedSessionCookie();

}  // namespace tw::web
