// Sign-in and sign-out: POST /api/login (its own checks, a 4 KiB body, the
// throttle of failed attempts per client address, one sign-in in flight per
// address and a bounded queue ranked by recent failures) and POST
// /api/logout (inside `api`, for viewers and up).

#include <string>
#include <tuple>

#include <fmt/format.h>

#include "base/quote.h"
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

struct OkAnswer {
  bool ok = true;
};

inline auto JsonFields(const OkAnswer*) { return std::make_tuple(json::Req("ok", &OkAnswer::ok)); }

// Decides on the I/O thread, before any hashing, whether a sign-in may wait
// for its password check: one per address at a time, ranked by the
// address's failures in its current window and the sign-ins it was refused
// while this one waits, so that clean addresses go first.
SlowTicket admitSignIn(Server& s, const Request& r, Response& w) {
  const std::string addr = clientIP(r, *s.Holder().Snapshot());
  std::shared_ptr<void> place = s.signIns().Enter(addr);
  if (!place) {
    fail(w, 429, kSignInInFlight);
    w.Set("Retry-After", kSignInRetryAfter);
    return {};
  }
  return SlowTicket{.hold = std::move(place), .rank = [&s, addr] {
                      return s.sessions().RecentFailures(addr) + s.signIns().Refusals(addr);
                    }};
}

void login(Server& s, Request& r, Response& w) {
  const std::string* header = r.FindHeader(kDashboardHeader);
  if (header == nullptr || *header != "1") {
    fail(w, 403, "missing X-Tidewatch header");
    return;
  }
  LoginBody body;
  if (r.body_too_large) {
    fail(w, 400, "bad request");
    return;
  }
  auto value = firstValue(r.body);
  if (!value.ok() || !json::FromValue(*value, body).ok()) {
    fail(w, 400, "bad request");
    return;
  }

  const std::shared_ptr<const config::Config> snapshot = s.Holder().Snapshot();
  const config::Config& cfg = *snapshot;
  const std::string addr = clientIP(r, cfg);
  if (s.sessions().Blocked(addr)) {
    fail(w, 429, "too many failed attempts; wait a few minutes");
    return;
  }

  // The last user of that exact name, as a later entry would shadow an
  // earlier one.
  const config::User* user = nullptr;
  for (const config::User& u : cfg.users) {
    if (u.name == body.username) user = &u;
  }
  // Without mu_: the check is slow on purpose, and an unknown name costs the
  // same as a known one.
  const std::string& hash = user != nullptr ? user->hash : s.dummyHash();
  const bool match = config::CheckPassword(hash, body.password);

  if (user != nullptr && match) {
    auto id = NewSessionID();
    if (!id.ok()) {
      fail(w, 500, id.error().message());
      return;
    }
    s.sessions().SignedIn(addr, user->name, *id);
    w.Add("Set-Cookie", sessionCookie(*id, secureCookie(r, cfg)));
    s.Manager().Audit("", user->name, "signed in from " + addr);
    writeJSON(w, SignedInAnswer{user->name, user->role});
    return;
  }

  s.sessions().Failed(addr);
  s.Manager().Audit("", "",
                    fmt::format("failed sign-in for {} from {}",
                                Quote(truncate(body.username, kAuditNameLength)), addr));
  fail(w, 401, "wrong username or password");
}

void logout(Server& s, Response& w, Request& r) {
  if (auto id = r.Cookie(kSessionCookie)) s.sessions().End(*id);
  w.Add("Set-Cookie", clearedSessionCookie());
  writeJSON(w, OkAnswer{});
}

}  // namespace

void AddAuthRoutes(Server& s) {
  s.Route(
      "POST", "/api/login", [&s](Request& r, Response& w) { login(s, r, w); },
      RouteOptions{.max_body = kLoginMaxBody,
                   .blocking = true,
                   .slow = true,
                   .admit = [&s](const Request& r,
                                 Response& w) { return admitSignIn(s, r, w); },
                   .busy_message = kSignInsBusy});
  s.Api("POST", "/api/logout", config::kViewer,
        [&s](Response& w, Request& r, const Principal&) { logout(s, w, r); });
}

}  // namespace tw::web
