// Sign-in and sign-out: POST /api/login (its own checks, a 4 KiB body, the
// throttle of failed attempts per client address, one sign-in in flight per
// address and a bounded queue ranked by recent failures) and POST
// /api/logout (inside `Guard`, for viewers and up).

#include <string>
#include <tuple>

#include <fmt/format.h>

#include "base/log.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "config/credentials.h"
#include "web/auth.h"
#include "web/json_io.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

// The body limit of a sign-in.
constexpr size_t kLoginMaxBody = 4096;
// The answers to sign-ins that cannot wait: a second one from an address
// whose first is still in flight, and one past the full queue.
constexpr char kSignInInFlight[] = "another sign-in from this address is in progress; try again";
constexpr char kSignInsBusy[] = "too many sign-ins at once; try again";
constexpr char kSignInRetryAfter[] = "1";

struct LoginBody {
  std::string username;
  std::string password;
};

inline auto JsonFields(const LoginBody*) {
  return std::make_tuple(json::Req("username", &LoginBody::username),
                         json::Req("password", &LoginBody::password));
}

struct SignedInAnswer {
  std::string name;
  config::Role role;
};

inline auto JsonFields(const SignedInAnswer*) {
  return std::make_tuple(json::Req("name", &SignedInAnswer::name),
                         json::Req("role", &SignedInAnswer::role));
}

// Decides on the I/O thread, before any hashing, whether a sign-in may wait
// for its password check: one per address at a time, ranked by the
// address's failures in its current window and the sign-ins it was refused
// while this one waits, so that clean addresses go first.
SlowTicket admitSignIn(Server& s, const Request& r, Response& w) {
  const std::string addr = ClientIP(r, *s.ConfigHolder().Snapshot());
  std::shared_ptr<void> place = s.SignIns().Enter(addr);
  if (!place) {
    WriteError(w, 429, kSignInInFlight);
    w.Set("Retry-After", kSignInRetryAfter);
    return {};
  }
  return SlowTicket{.hold = std::move(place), .rank = [&s, addr] {
                      return s.SessionTable().RecentFailures(addr) + s.SignIns().Refusals(addr);
                    }};
}

Answer login(Server& s, const Request& r) {
  const std::string* header = r.FindHeader(kDashboardHeader);
  if (header == nullptr || *header != "1") return Answer::Fail(403, "missing X-Tidewatch header");
  LoginBody body;
  if (r.body_too_large) return Answer::Fail(400, "bad request");
  auto value = FirstValue(r.body);
  if (!value.ok() || !json::FromValue(*value, body).ok()) return Answer::Fail(400, "bad request");

  const std::shared_ptr<const config::Config> snapshot = s.ConfigHolder().Snapshot();
  const config::Config& cfg = *snapshot;
  const std::string addr = ClientIP(r, cfg);
  if (s.SessionTable().Blocked(addr)) {
    return Answer::Fail(429, "too many failed attempts; wait a few minutes");
  }

  // The last user of that exact name, as a later entry would shadow an
  // earlier one.
  const config::User* user = nullptr;
  for (const config::User& u : cfg.users) {
    if (u.name == body.username) user = &u;
  }
  // Without the session table's lock: the check is slow on purpose, and an
  // unknown name costs the same as a known one.
  const std::string& hash = user != nullptr ? user->hash : s.DummyHash();
  const bool match = config::CheckPassword(hash, body.password);

  if (user != nullptr && match) {
    auto id = NewSessionID();
    if (!id.ok()) return Answer::Fail(500, id.error().message());
    s.SessionTable().SignedIn(addr, user->name, *id);
    s.FleetManager().Audit("", user->name, "signed in from " + addr);
    return Answer::Json(SignedInAnswer{user->name, user->role})
        .WithHeader("Set-Cookie", SessionCookie(*id, SecureCookie(r, cfg)));
  }

  s.SessionTable().Failed(addr);
  const std::string name = Quote(utf8::Prefix(body.username, kAuditNameLength));
  s.FleetManager().Audit("", "", fmt::format("failed sign-in for {} from {}", name, addr));
  // In the one fixed form that packaging/fail2ban's filter matches.
  Logf(LogLevel::kWarn, "sign-in failed for user {} from {}", name, addr);
  return Answer::Fail(401, "wrong username or password");
}

Answer logout(Server& s, const Request& r, const Principal&) {
  if (auto id = r.Cookie(kSessionCookie)) s.SessionTable().End(*id);
  return OkAnswer().WithHeader("Set-Cookie", ClearedSessionCookie());
}

}  // namespace

void AddAuthRoutes(Server& s) {
  s.Route(
      "POST", "/api/login", login,
      RouteOptions{.max_body = kLoginMaxBody,
                   .blocking = true,
                   .slow = true,
                   .admit = [&s](const Request& r, Response& w) { return admitSignIn(s, r, w); },
                   .busy_message = kSignInsBusy});
  s.Api("POST", "/api/logout", config::kViewer, logout);
}

}  // namespace tw::web
