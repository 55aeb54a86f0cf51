/*
 * Finds the caller in two steps, taking a credential from the request and then looking it up, so
 * that a kept Grant can be resolved again without the request. Tokens are matched by digest
 * against the configuration; a session id leads through Sessions to a user name, which must still
 * be configured. The configuration also decides whether proxy headers count for the client's
 * address and the cookie's Secure flag.
 */
#include "web/auth.h"

#include <openssl/crypto.h>

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "base/net.h"
#include "base/utf8.h"
#include "config/credentials.h"

namespace tw::web {

std::optional<Grant> PresentedGrant(const Request& r) {
  std::string_view auth = r.Header("Authorization");
  if (auth.starts_with(kBearerPrefix)) {
    auth.remove_prefix(std::string_view(kBearerPrefix).size());
    // Only the digest enters the Grant, so the plain token is not kept with the caller.
    return Grant{Grant::Kind::kToken, config::HashToken(auth)};
  }
  if (auto id = r.Cookie(kSessionCookie)) return Grant{Grant::Kind::kSession, std::move(*id)};
  return std::nullopt;
}

std::optional<Principal> ResolveGrant(const Grant& grant, const config::Holder& cfg,
                                      Sessions& sessions) {
  if (grant.kind == Grant::Kind::kToken) {
    const std::shared_ptr<const config::Config> c = cfg.Snapshot();
    for (const config::Token& t : c->tokens) {
      if (SameDigest(grant.credential, t.hash)) {
        return Principal{kTokenActorPrefix + t.name, t.role, true, grant};
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> user = sessions.User(grant.credential);
  if (!user) return std::nullopt;
  // The session holds no role: a changed role applies at the next call, and a removed user
  // resolves to nobody although the session still lives.
  const std::shared_ptr<const config::Config> c = cfg.Snapshot();
  for (const config::User& u : c->users) {
    if (u.name == *user) return Principal{u.name, u.role, false, grant};
  }
  return std::nullopt;
}

std::optional<Principal> Authenticate(const Request& r, const config::Holder& cfg,
                                      Sessions& sessions) {
  auto grant = PresentedGrant(r);
  if (!grant) return std::nullopt;
  return ResolveGrant(*grant, cfg, sessions);
}

bool SameDigest(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be
  // turned away first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string_view> LastForwarded(const Request& r, std::string_view name) {
  // Several fields of one name read as one list, joined in order, so the
  // last element is the last one of the last non-empty field.
  std::optional<std::string_view> last;
  for (const auto& [field, value] : r.headers) {
    if (!HeaderNameEqual(field, name) || value.empty()) continue;
    std::string_view v = value;
    const size_t comma = v.rfind(',');
    // Later fields overwrite earlier ones: "a, b" followed by "c, d" gives "d". The result views
    // the request's headers and is valid only as long as they are.
    last = utf8::TrimSpace(comma == std::string_view::npos ? v : v.substr(comma + 1));
  }
  return last;
}

std::string ClientIP(const Request& r, const config::Config& cfg) {
  if (cfg.trust_proxy) {
    if (auto forwarded = LastForwarded(r, "X-Forwarded-For")) return std::string(*forwarded);
  }
  std::string host, port;
  if (!net::SplitHostPort(r.remote_addr, host, port).ok()) return r.remote_addr;
  return host;
}

bool SecureCookie(const Request& r, const config::Config& cfg) {
  if (cfg.cookie_secure || r.tls) return true;
  // A missing header gives nullopt, which compares unequal to "https" and so yields false.
  if (cfg.trust_proxy) return LastForwarded(r, "X-Forwarded-Proto") == "https";
  return false;
}

std::string SessionCookie(std::string_view id, bool secure) {
  const auto max_age = std::chrono::duration_cast<std::chrono::seconds>(kSessionLifetime);
  return fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly;{} SameSite=Strict", kSessionCookie, id,
                     max_age.count(), secure ? " Secure;" : "");
}

std::string ClearedSessionCookie() {
  return fmt::format("{}=; Path=/; Max-Age=0; HttpOnly", kSessionCookie);
}

}  // namespace tw::web
