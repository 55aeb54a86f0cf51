/*
 * Reads and changes the players, bans, settings, users and tokens that the dashboard administers.
 * Reads of the configuration copy what they need out of a snapshot, while each configuration
 * change is a function handed to ChangeConfig as `apply`, with follow-up work in `written` and the
 * reply in `answer`. Anything slow or able to fail without the configuration (decoding, hashing,
 * random bytes) is done before ChangeConfig is called. The lambdas capture the handlers' locals by
 * reference, so they are valid only until the handler returns. Player notes and bans bypass this
 * path and go to the fleet manager directly.
 */
#include "web/api_admin.h"

#include <algorithm>

#include <boost/json/object.hpp>

#include "base/quote.h"
#include "base/random_bytes.h"
#include "base/utf8.h"
#include "config/credentials.h"
#include "config/first_admin.h"
#include "web/config_change.h"
#include "web/id_kinds.h"
#include "web/json_io.h"
#include "web/page_query.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {

Settings SettingsOf(const config::Config& cfg) {
  return Settings{.jobs = cfg.jobs,
                  .macros = cfg.macros,
                  .notify = cfg.notify,
                  .welcome = cfg.welcome,
                  .chat_filter = cfg.chat_filter,
                  .chat_relay = cfg.chat_relay};
}

// Nothing is merged: a list that is empty in `settings` empties the stored one. That includes
// chat_relay, which a document may omit, so leaving it out removes the stored relay groups. A
// field added to Settings has to be added here and in SettingsOf, or it is lost between reading
// and saving.
void ApplySettings(config::Config& cfg, Settings settings) {
  cfg.jobs = std::move(settings.jobs);
  cfg.macros = std::move(settings.macros);
  cfg.notify = std::move(settings.notify);
  cfg.welcome = std::move(settings.welcome);
  cfg.chat_filter = std::move(settings.chat_filter);
  cfg.chat_relay = std::move(settings.chat_relay);
}

Result<std::string> NewJobID() {
  TW_ASSIGN_OR_RETURN(const std::string bytes, RandomBytes(kJobIDBytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // The loop variable is unsigned because a plain char may be signed, and shifting a negative
  // value would give an index outside kHex. The high half comes first: byte 0xA7 becomes "a7", so
  // four bytes give eight digits.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

// Copies name and role alone, in configuration order, so that the hash never enters a value that
// gets encoded as JSON.
std::vector<Account> UsersOf(const config::Config& cfg) {
  std::vector<Account> out;
  for (const config::User& u : cfg.users) out.push_back(Account{u.name, u.role});
  return out;
}

std::vector<Account> TokensOf(const config::Config& cfg) {
  std::vector<Account> out;
  for (const config::Token& t : cfg.tokens) out.push_back(Account{t.name, t.role});
  return out;
}

int CountAdmins(const config::Config& cfg) {
  return static_cast<int>(std::count_if(cfg.users.begin(), cfg.users.end(), [](const auto& u) {
    return u.role.name == config::kAdmin;
  }));
}

// Never fails itself; the outcome is kept in the fields for SaveUser to judge, since only there is
// it known whether the user exists. An empty password gives given = false and too_short = true,
// seven bytes give true and true, and eight bytes are hashed.
PasswordChange PreparePassword(std::string_view password) {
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
  // The length is tested first because a short password was never hashed: its `error` is still OK
  // and its `hash` empty, so the later lines would hand out an empty hash as if it were good.
  if (password.too_short) return Error(kShortPassword);
  if (!password.error.ok()) return password.error;
  return password.hash;
}

}  // namespace

// On an error `cfg` may already be partly changed, as the role is set before the password is
// looked at, so the caller must discard it then.
Status SaveUser(config::Config& cfg, const std::string& name, const config::Role& role,
                const PasswordChange& password) {
  for (config::User& user : cfg.users) {
    if (user.name != name) continue;
    // Only taking the admin role away from an admin can lower the count, so saving the last admin
    // again as admin, perhaps with a new password, passes.
    if (user.role.name == config::kAdmin && role.name != config::kAdmin && CountAdmins(cfg) == 1) {
      return Error(kLastAdmin);
    }
    user.role = role;
    // Without this test an existing user saved with an empty password would be refused, because
    // newHash treats the empty one as too short.
    if (password.given) {
      TW_ASSIGN_OR_RETURN(user.hash, newHash(password));
    }
    return {};
  }
  // No user has this name, so a hash is required here: a missing password is refused with
  // kShortPassword just as a short one is.
  TW_ASSIGN_OR_RETURN(std::string hash, newHash(password));
  cfg.users.push_back(config::User{.name = name, .role = role, .hash = std::move(hash)});
  return {};
}

// The removal comes first and the count is taken on what is left, so after an error `cfg` already
// lacks the user and must be discarded. A name that nobody has is no error as long as an admin
// exists.
Status DeleteUser(config::Config& cfg, std::string_view name) {
  std::erase_if(cfg.users, [&](const config::User& u) { return u.name == name; });
  if (CountAdmins(cfg) == 0) return Error(kLastAdmin);
  return {};
}

// The comparison is exact, so names that differ in case or spaces are different tokens. Only the
// digest is stored.
Status AddToken(config::Config& cfg, const std::string& name, const config::Role& role,
                const std::string& digest) {
  for (const config::Token& t : cfg.tokens) {
    if (t.name == name) return Errorf("a token named {} already exists", Quote(name));
  }
  cfg.tokens.push_back(config::Token{.name = name, .role = role, .hash = digest});
  return {};
}

// A name that matches nothing leaves the list as it was, and the caller is not told.
void DeleteToken(config::Config& cfg, std::string_view name) {
  std::erase_if(cfg.tokens, [&](const config::Token& t) { return t.name == name; });
}

namespace {

// The body of PUT /api/players/{id}.
struct AnnotateBody {
  std::string notes;
  bool watch = false;
};

// Both keys are required, so a request replaces the notes and the watch mark together; to change
// one, the client sends the other back unchanged.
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

// The password key must be present even when it is not to change; the empty string then means
// "keep the stored one" for an existing user.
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

// Every player seen, a page at a time (web/page_query.h), the most recently
// seen first; viewers get the records without staff notes.
Answer players(Server& s, const Request& r, const Principal& caller) {
  Result<PageQuery> page = ParsePageQuery(r);
  if (!page) return Answer::Fail(400, page.error().message());
  std::vector<manager::PlayerRecord> list =
      s.FleetManager().Players().Page(page->cursor, page->limit);
  // The list is this request's own, so clearing the notes does not touch the stored records. It
  // has to happen before the list is encoded below.
  if (!config::Allows(caller.role, config::kModerator)) {
    for (manager::PlayerRecord& p : list) p.notes.clear();
  }
  boost::json::value answer = json::ToValue(list);
  AddIdKinds(answer);
  return Answer::Json(answer);
}

Answer annotate(Server& s, const Request& r, const Principal&) {
  TW_ASSIGN_OR_RETURN(AnnotateBody body, Decode<AnnotateBody>(r));
  // A change that was accepted but could not be saved is the service's failure and gives 500; any
  // other refusal is put down to the request and gives 400.
  if (Status st = s.FleetManager().Annotate(r.Param("id"), body.notes, body.watch); !st.ok()) {
    return Answer::Fail(st.IsNotSaved() ? 500 : 400, st.message());
  }
  return OkAnswer();
}

Answer listBans(Server& s, const Request&, const Principal&) {
  boost::json::value answer = json::ToValue(s.FleetManager().Bans().List());
  AddIdKinds(answer);
  return Answer::Json(answer);
}

Answer getSettings(Server& s, const Request&, const Principal&) {
  return Answer::Json(SettingsOf(*s.ConfigHolder().Snapshot()));
}

Answer putSettings(Server& s, const Request& r, const Principal& caller) {
  TW_ASSIGN_OR_RETURN(Settings next, Decode<Settings>(r));
  // New jobs arrive without an id and get one here, before ChangeConfig, so a failing random
  // source ends the request with the configuration untouched. Ids that the client sent are kept.
  for (config::Job& job : next.jobs) {
    if (!job.id.empty()) continue;
    auto id = NewJobID();
    if (!id.ok()) return Answer::Fail(500, id.error().message());
    job.id = std::move(*id);
  }
  return ChangeConfig(
      s, caller,
      {.apply =
           [&](config::Config& cfg) {
             // `next` is moved from here, so `apply` can run only once, and the answer below must
             // read the settings back from a snapshot instead of from `next`.
             ApplySettings(cfg, std::move(next));
             return Status();
           },
       .audit = "changed schedules, macros, notifications or filters",
       .answer = [&s] { return Answer::Json(SettingsOf(*s.ConfigHolder().Snapshot())); }});
}

Answer listUsers(Server& s, const Request&, const Principal&) {
  return Answer::Json(UsersOf(*s.ConfigHolder().Snapshot()));
}

Answer saveUserRoute(Server& s, const Request& r, const Principal& caller) {
  TW_ASSIGN_OR_RETURN(UserBody body, Decode<UserBody>(r));
  // Trimmed once here, so the stored name, the first-admin comparison and the audit text all use
  // the same form.
  const std::string name(utf8::TrimSpace(body.name));
  const config::Role& role = body.role;
  const PasswordChange password = PreparePassword(body.password);
  return ChangeConfig(
      s, caller,
      {.apply = [&](config::Config& cfg) { return SaveUser(cfg, name, role, password); },
       .written = [&]() -> std::optional<Answer> {
         // The first run's password no longer signs in.
         if (name == config::kFirstAdmin && password.given) {
           // Skipped when only the role was saved, since the password of the first run then still
           // works.
           config::ForgetFirstAdminPassword(*s.ConfigHolder().Snapshot());
         }
         // No answer of its own: the reply is left to ChangeConfig.
         return std::nullopt;
       },
       .audit = "saved user " + name + " (" + role.name + ")"});
}

Answer deleteUserRoute(Server& s, const Request& r, const Principal& caller) {
  const std::string name(r.Param("name"));
  return ChangeConfig(s, caller,
                      {.apply = [&](config::Config& cfg) { return DeleteUser(cfg, name); },
                       .written = [&]() -> std::optional<Answer> {
                         // Only once the change has been written, and outside the
                         // holder's lock, since the session table's lock is a leaf. A
                         // sign-in racing with the change cannot outlive it: a session
                         // whose user is gone authenticates nobody.
                         s.SessionTable().EndUser(name);
                         if (name == config::kFirstAdmin) {
                           config::ForgetFirstAdminPassword(*s.ConfigHolder().Snapshot());
                         }
                         return std::nullopt;
                       },
                       .audit = "deleted user " + name});
}

Answer listTokens(Server& s, const Request&, const Principal&) {
  return Answer::Json(TokensOf(*s.ConfigHolder().Snapshot()));
}

// Creates the token before the configuration is involved. The configuration receives only the
// digest and the audit text only the name and role.
Answer newTokenRoute(Server& s, const Request& r, const Principal& caller) {
  TW_ASSIGN_OR_RETURN(TokenBody body, Decode<TokenBody>(r));
  auto token = config::NewToken();
  if (!token.ok()) return Answer::Fail(400, token.error().message());
  return ChangeConfig(
      s, caller,
      {.apply =
           [&](config::Config& cfg) { return AddToken(cfg, body.name, body.role, token->digest); },
       .audit = "created API token " + body.name + " (" + body.role.name + ")",
       .answer =
           [&] {
             // The one place where the token's text is sent: the token list shows names and roles,
             // so a client that loses this answer has to create another token.
             return Answer::Json(boost::json::object{{"token", token->token}});
           }});
}

Answer deleteTokenRoute(Server& s, const Request& r, const Principal& caller) {
  const std::string name(r.Param("name"));
  return ChangeConfig(s, caller,
                      {.apply =
                           [&](config::Config& cfg) {
                             DeleteToken(cfg, name);
                             return Status();
                           },
                       .audit = "deleted API token " + name});
}

}  // namespace

// The role given with each route is the only role check for these handlers, except that `players`
// also looks at the caller to hide staff notes. Lowering a role here therefore opens the whole
// endpoint. POST /api/users both adds and changes users, as SaveUser decides by name.
void AddAdminRoutes(Server& s) {
  using config::kAdmin;
  using config::kModerator;
  using config::kViewer;
  s.Api("GET", "/api/players", kViewer, players);
  s.Api("PUT", "/api/players/{id}", kModerator, annotate);
  s.Api("GET", "/api/bans", kModerator, listBans);
  s.Api("GET", "/api/settings", kAdmin, getSettings);
  s.Api("PUT", "/api/settings", kAdmin, putSettings);
  s.Api("GET", "/api/users", kAdmin, listUsers);
  s.Api("POST", "/api/users", kAdmin, saveUserRoute);
  s.Api("DELETE", "/api/users/{name}", kAdmin, deleteUserRoute);
  s.Api("GET", "/api/tokens", kAdmin, listTokens);
  s.Api("POST", "/api/tokens", kAdmin, newTokenRoute);
  s.Api("DELETE", "/api/tokens/{name}", kAdmin, deleteTokenRoute);
}

}  // namespace tw::web
