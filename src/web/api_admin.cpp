#include "web/api_admin.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include <boost/json/object.hpp>

#include "base/quote.h"
#include "base/utf8.h"
#include "config/credentials.h"
#include "config/first_admin.h"
#include "web/json_io.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {

Settings settingsOf(const config::Config& cfg) {
  return Settings{.jobs = cfg.jobs,
                  .macros = cfg.macros,
                  .notify = cfg.notify,
                  .welcome = cfg.welcome,
                  .chat_filter = cfg.chat_filter,
                  .chat_relay = cfg.chat_relay};
}

void applySettings(config::Config& cfg, Settings settings) {
  cfg.jobs = std::move(settings.jobs);
  cfg.macros = std::move(settings.macros);
  cfg.notify = std::move(settings.notify);
  cfg.welcome = std::move(settings.welcome);
  cfg.chat_filter = std::move(settings.chat_filter);
  cfg.chat_relay = std::move(settings.chat_relay);
}

Result<std::string> newJobID() {
  std::array<unsigned char, kJobIDBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Error("random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

std::vector<Account> usersOf(const config::Config& cfg) {
  std::vector<Account> out;
  for (const config::User& u : cfg.users) out.push_back(Account{u.name, u.role});
  return out;
}

std::vector<Account> tokensOf(const config::Config& cfg) {
  std::vector<Account> out;
  for (const config::Token& t : cfg.tokens) out.push_back(Account{t.name, t.role});
  return out;
}

int countAdmins(const config::Config& cfg) {
  return static_cast<int>(std::count_if(cfg.users.begin(), cfg.users.end(), [](const auto& u) {
    return u.role.name == config::kAdmin;
  }));
}

PasswordChange preparePassword(std::string_view password) {
  PasswordChange out;
  out.given = !password.empty();
  out.too_short = password.size() < kMinPasswordBytes;
  if (!out.too_short) {
    auto hash = config::HashPassword(password);
    if (hash.ok()) {
      out.hash = std::move(*hash);
    } else {
      out.error = hash.error();
    }
  }
  return out;
}

namespace {

// The stored hash of a password that the change needs, or its refusal.
Result<std::string> newHash(const PasswordChange& password) {
  if (password.too_short) return Error(kShortPassword);
  if (!password.error.ok()) return password.error;
  return password.hash;
}

}  // namespace

Status saveUser(config::Config& cfg, const std::string& name, const config::Role& role,
                const PasswordChange& password) {
  for (config::User& user : cfg.users) {
    if (user.name != name) continue;
    if (user.role.name == config::kAdmin && role.name != config::kAdmin &&
        countAdmins(cfg) == 1) {
      return Error(kLastAdmin);
    }
    user.role = role;
    if (password.given) {
      auto hash = newHash(password);
      if (!hash.ok()) return hash.error();
      user.hash = std::move(*hash);
    }
    return {};
  }
  auto hash = newHash(password);
  if (!hash.ok()) return hash.error();
  cfg.users.push_back(config::User{.name = name, .role = role, .hash = std::move(*hash)});
  return {};
}

Status deleteUser(config::Config& cfg, std::string_view name) {
  std::erase_if(cfg.users, [&](const config::User& u) { return u.name == name; });
  if (countAdmins(cfg) == 0) return Error(kLastAdmin);
  return {};
}

Status addToken(config::Config& cfg, const std::string& name, const config::Role& role,
                const std::string& digest) {
  for (const config::Token& t : cfg.tokens) {
    if (t.name == name) return Errorf("a token named {} already exists", Quote(name));
  }
  cfg.tokens.push_back(config::Token{.name = name, .role = role, .hash = digest});
  return {};
}

void deleteToken(config::Config& cfg, std::string_view name) {
  std::erase_if(cfg.tokens, [&](const config::Token& t) { return t.name == name; });
}

namespace {

const boost::json::value& okAnswer() {
  static const boost::json::value kOk = boost::json::object{{"ok", true}};
  return kOk;
}

// The body of PUT /api/players/{id}.
struct AnnotateBody {
  std::string notes;
  bool watch = false;
};

inline auto JsonFields(const AnnotateBody*) {
  return std::make_tuple(json::Req("notes", &AnnotateBody::notes),
                         json::Req("watch", &AnnotateBody::watch));
}

// The body of POST /api/users.
struct UserBody {
  std::string name;
  config::Role role;
  std::string password;
};

inline auto JsonFields(const UserBody*) {
  return std::make_tuple(json::Req("name", &UserBody::name), json::Req("role", &UserBody::role),
                         json::Req("password", &UserBody::password));
}

// The body of POST /api/tokens.
struct TokenBody {
  std::string name;
  config::Role role;
};

inline auto JsonFields(const TokenBody*) {
  return std::make_tuple(json::Req("name", &TokenBody::name), json::Req("role", &TokenBody::role));
}

// Every player seen; viewers get the records without staff notes.
void players(Server& s, Response& w, const Principal& caller) {
  std::vector<manager::PlayerRecord> list = s.Manager().Players().List();
  if (!config::Allows(caller.role, config::kModerator)) {
    for (manager::PlayerRecord& p : list) p.notes.clear();
  }
  writeJSON(w, list);
}

void annotate(Server& s, Response& w, Request& r) {
  AnnotateBody body;
  if (!decode(w, r, body)) return;
  if (Status st = s.Manager().Annotate(r.Param("id"), body.notes, body.watch); !st.ok()) {
    fail(w, st.IsNotSaved() ? 500 : 400, st.message());
    return;
  }
  writeJSON(w, okAnswer());
}

void putSettings(Server& s, Response& w, Request& r, const Principal& caller) {
  Settings next;
  if (!decode(w, r, next)) return;
  for (config::Job& job : next.jobs) {
    if (!job.id.empty()) continue;
    auto id = newJobID();
    if (!id.ok()) {
      fail(w, 500, id.error().message());
      return;
    }
    job.id = std::move(*id);
  }
  Status st = s.Holder().Update([&](config::Config& cfg) {
    applySettings(cfg, std::move(next));
    return Status();
  });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  s.Manager().Audit("", caller.name, "changed schedules, macros, notifications or filters");
  writeJSON(w, settingsOf(*s.Holder().Snapshot()));
}

void saveUserRoute(Server& s, Response& w, Request& r, const Principal& caller) {
  UserBody body;
  if (!decode(w, r, body)) return;
  const std::string name(utf8::TrimSpace(body.name));
  const PasswordChange password = preparePassword(body.password);
  Status st = s.Holder().Update(
      [&](config::Config& cfg) { return saveUser(cfg, name, body.role, password); });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  // The first run's password no longer signs in.
  if (name == config::kFirstAdmin && password.given) {
    config::ForgetFirstAdminPassword(*s.Holder().Snapshot());
  }
  s.Manager().Audit("", caller.name, "saved user " + name + " (" + body.role.name + ")");
  writeJSON(w, okAnswer());
}

void deleteUserRoute(Server& s, Response& w, Request& r, const Principal& caller) {
  const std::string name(r.Param("name"));
  Status st = s.Holder().Update([&](config::Config& cfg) { return deleteUser(cfg, name); });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  // Only once the change has been written, and outside the holder's lock,
  // since the session table's lock is a leaf. A sign-in racing with the
  // change cannot outlive it: a session whose user is gone authenticates
  // nobody.
  s.sessions().EndUser(name);
  if (name == config::kFirstAdmin) config::ForgetFirstAdminPassword(*s.Holder().Snapshot());
  s.Manager().Audit("", caller.name, "deleted user " + name);
  writeJSON(w, okAnswer());
}

void newTokenRoute(Server& s, Response& w, Request& r, const Principal& caller) {
  TokenBody body;
  if (!decode(w, r, body)) return;
  auto token = config::NewToken();
  if (!token.ok()) {
    fail(w, 400, token.error().message());
    return;
  }
  Status st = s.Holder().Update(
      [&](config::Config& cfg) { return addToken(cfg, body.name, body.role, token->digest); });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  s.Manager().Audit("", caller.name,
                    "created API token " + body.name + " (" + body.role.name + ")");
  writeJSON(w, boost::json::object{{"token", token->token}});
}

void deleteTokenRoute(Server& s, Response& w, Request& r, const Principal& caller) {
  const std::string name(r.Param("name"));
  Status st = s.Holder().Update([&](config::Config& cfg) {
    deleteToken(cfg, name);
    return Status();
  });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  s.Manager().Audit("", caller.name, "deleted API token " + name);
  writeJSON(w, okAnswer());
}

}  // namespace

void AddAdminRoutes(Server& s) {
  using config::kAdmin;
  using config::kModerator;
  using config::kViewer;
  s.Api("GET", "/api/players", kViewer,
        [&s](Response& w, Request&, const Principal& caller) { players(s, w, caller); });
  s.Api("PUT", "/api/players/{id}", kModerator,
        [&s](Response& w, Request& r, const Principal&) { annotate(s, w, r); });
  s.Api("GET", "/api/bans", kModerator, [&s](Response& w, Request&, const Principal&) {
    writeJSON(w, s.Manager().Bans().List());
  });
  s.Api("GET", "/api/settings", kAdmin, [&s](Response& w, Request&, const Principal&) {
    writeJSON(w, settingsOf(*s.Holder().Snapshot()));
  });
  s.Api("PUT", "/api/settings", kAdmin, [&s](Response& w, Request& r, const Principal& caller) {
    putSettings(s, w, r, caller);
  });
  s.Api("GET", "/api/users", kAdmin, [&s](Response& w, Request&, const Principal&) {
    writeJSON(w, usersOf(*s.Holder().Snapshot()));
  });
  s.Api("POST", "/api/users", kAdmin, [&s](Response& w, Request& r, const Principal& caller) {
    saveUserRoute(s, w, r, caller);
  });
  s.Api("DELETE", "/api/users/{name}", kAdmin,
        [&s](Response& w, Request& r, const Principal& caller) {
          deleteUserRoute(s, w, r, caller);
        });
  s.Api("GET", "/api/tokens", kAdmin, [&s](Response& w, Request&, const Principal&) {
    writeJSON(w, tokensOf(*s.Holder().Snapshot()));
  });
  s.Api("POST", "/api/tokens", kAdmin, [&s](Response& w, Request& r, const Principal& caller) {
    newTokenRoute(s, w, r, caller);
  });
  s.Api("DELETE", "/api/tokens/{name}", kAdmin,
        [&s](Response& w, Request& r, const Principal& caller) {
          deleteTokenRoute(s, w, r, caller);
        });
}

}  // namespace tw::web
