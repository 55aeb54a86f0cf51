// The ban list that game servers fetch themselves (the BanListURL of their
// GameUserSettings.ini), so that a ban holds even while Tidewatch is down or
// between two polls. GET /banlist/KEY.txt answers, without sign-in, the
// Steam IDs of the active bans that cover every server, one per line;
// GET /banlist/KEY/SERVER_ID.txt those of the active bans covering that one
// server (a ban limited to some servers must not reach a list that every
// server reads). A wrong or missing key answers 404 and counts as a failed
// sign-in of the address, so guessing is throttled like passwords.
//
// Admins manage the key with GET, POST and DELETE /api/banlist/key: POST
// makes a new one (replacing the old), DELETE turns the list off.

#include <algorithm>
#include <array>
#include <string>
#include <tuple>

#include <openssl/rand.h>

#include "config/base64.h"
#include "config/credentials.h"
#include "manager/ban_db.h"
#include "web/auth.h"
#include "web/answer.h"
#include "web/json_io.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

// Random bytes of a ban list key; its text is their base64url form.
constexpr size_t kBanListKeyBytes = 32;
constexpr char kTextSuffix[] = ".txt";
constexpr char kNotFound[] = "not found";

struct KeyAnswer {
  std::string key;
};

inline auto JsonFields(const KeyAnswer*) {
  return std::make_tuple(json::Req("key", &KeyAnswer::key));
}

Result<std::string> newBanListKey() {
  std::array<unsigned char, kBanListKeyBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Error("ban list key: the random source failed");
  }
  return config::EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      config::Base64Alphabet::kUrl);
}

// Whether `given` is the key, in a time that depends on neither text: the
// two digests have one length, and every byte of them is compared.
bool rightKey(std::string_view given, std::string_view key) {
  return SameDigest(config::HashToken(given), config::HashToken(key));
}

// Answers the list for `key_text` and `server_file` ("SERVER_ID.txt", or
// empty for the list of bans on every server).
Answer serveList(Server& s, const Request& r, std::string_view key_text,
                 std::string_view server_file) {
  const std::shared_ptr<const config::Config> cfg = s.ConfigHolder().Snapshot();
  if (cfg->ban_list_key.empty()) return Answer::Fail(404, kNotFound);
  const std::string addr = ClientIP(r, *cfg);
  if (s.SessionTable().Blocked(addr)) {
    return Answer::Fail(429, "too many failed attempts; wait a few minutes");
  }
  if (!rightKey(key_text, cfg->ban_list_key)) {
    s.SessionTable().Failed(addr);
    return Answer::Fail(404, kNotFound);
  }
  std::string server;
  if (!server_file.empty()) {
    if (!server_file.ends_with(kTextSuffix)) return Answer::Fail(404, kNotFound);
    server = server_file.substr(0, server_file.size() - std::string_view(kTextSuffix).size());
    const bool known = std::any_of(cfg->servers.begin(), cfg->servers.end(),
                                   [&](const config::Server& c) { return c.id == server; });
    if (!known) return Answer::Fail(404, kNotFound);
  }
  std::string body;
  const WallTime now = s.SessionClock().Now();
  for (const manager::Ban& b : s.FleetManager().Bans().List()) {
    if (!b.Active(now)) continue;
    if (server.empty() ? !b.servers.empty() : !b.Covers(server)) continue;
    body += b.steam_id;
    body += '\n';
  }
  return Answer::Text("text/plain; charset=utf-8", std::move(body));
}

Answer createKey(Server& s, const Principal& caller) {
  auto key = newBanListKey();
  if (!key) return Answer::Fail(500, key.error().message());
  Status st = s.ConfigHolder().Update([&](config::Config& cfg) {
    cfg.ban_list_key = *key;
    return Status();
  });
  if (!st.ok()) return Answer::Fail(400, st.message());
  s.FleetManager().Audit("", caller.name, "created a new ban list link");
  return Answer::Json(KeyAnswer{*key});
}

Answer deleteKey(Server& s, const Principal& caller) {
  Status st = s.ConfigHolder().Update([](config::Config& cfg) {
    cfg.ban_list_key.clear();
    return Status();
  });
  if (!st.ok()) return Answer::Fail(400, st.message());
  s.FleetManager().Audit("", caller.name, "turned the ban list link off");
  return Answer::Json(boost::json::value(boost::json::object{{"ok", true}}));
}

}  // namespace

void AddBanListRoutes(Server& s) {
  const RouteOptions options{.max_body = kDefaultMaxBody, .blocking = true};
  s.Route(
      "GET", "/banlist/{file}",
      [&s](const Request& r) {
        std::string_view file = r.Param("file");
        // Not a list's name: as a wrong key, so that no guess is free.
        if (!file.ends_with(kTextSuffix)) return serveList(s, r, "", "");
        return serveList(s, r, file.substr(0, file.size() - std::string_view(kTextSuffix).size()),
                         "");
      },
      options);
  s.Route(
      "GET", "/banlist/{key}/{file}",
      [&s](const Request& r) { return serveList(s, r, r.Param("key"), r.Param("file")); },
      options);
  s.Api("GET", "/api/banlist/key", config::kAdmin, [&s](const Request&, const Principal&) {
    return Answer::Json(KeyAnswer{s.ConfigHolder().Snapshot()->ban_list_key});
  });
  s.Api("POST", "/api/banlist/key", config::kAdmin,
        [&s](const Request&, const Principal& caller) { return createKey(s, caller); });
  s.Api("DELETE", "/api/banlist/key", config::kAdmin,
        [&s](const Request&, const Principal& caller) { return deleteKey(s, caller); });
}

}  // namespace tw::web
