// The ban list that game servers fetch themselves (the BanListURL of their
// GameUserSettings.ini), so that a ban holds even while Tidewatch is down or
// between two polls. GET /banlist/KEY.txt answers, without sign-in, the
// player ids (Steam IDs and EOS ids alike) of the active bans that cover
// every server, one per line; GET /banlist/KEY/SERVER_ID.txt those of the
// active bans covering that one server whose ids are of its game's kind (a
// ban limited to some servers must not reach a list that every server
// reads, and no server is handed ids of the other game).
//
// A right key is always answered: its 256 random bits need no throttle, and
// game servers behind one address with somebody who mistypes must keep
// their list. A wrong or missing key answers 404, and past
// kMaxBanListMisses of them 429, counted per address apart from sign-ins
// (BanList) and in tidewatch_ban_list_refused_total. An answer carries the
// list kept encoded by BanList, sent from the I/O thread without a copy;
// only a fetch that finds its list stale goes to a worker, which builds it.
// At most kMaxBanListFetches answers are sent at once; past them 503.
//
// Admins manage the key with GET, POST and DELETE /api/banlist/key: POST
// makes a new one (replacing the old), DELETE turns the list off.

#include "web/ban_list_cache.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "ark/game.h"
#include "base/random_bytes.h"
#include "config/base64.h"
#include "config/config.h"
#include "config/credentials.h"
#include "web/answer.h"
#include "web/auth.h"
#include "web/json_io.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

// Random bytes of a ban list key; its text is their base64url form.
constexpr size_t kBanListKeyBytes = 32;
constexpr char kTextSuffix[] = ".txt";
constexpr char kNotFound[] = "not found";
constexpr char kListType[] = "text/plain; charset=utf-8";

struct KeyAnswer {
  std::string key;
};

inline auto JsonFields(const KeyAnswer*) {
  return std::make_tuple(json::Req("key", &KeyAnswer::key));
}

Result<std::string> newBanListKey() {
  auto bytes = RandomBytes(kBanListKeyBytes);
  if (!bytes) return Wrap("ban list key", bytes.error());
  return config::EncodeBase64(*bytes, config::Base64Alphabet::kUrl);
}

// Whether `given` is the key, in a time that depends on neither text: the
// two digests have one length, and every byte of them is compared.
bool rightKey(std::string_view given, std::string_view key) {
  return SameDigest(config::HashToken(given), config::HashToken(key));
}

// The list a request asks for: "" for /banlist/KEY.txt, the server's ID
// for /banlist/KEY/SERVER_ID.txt; nullopt when the path names no list.
// The key is not judged here.
std::optional<std::string> listOf(const Request& r) {
  std::string_view file = r.Param("file");
  if (!file.ends_with(kTextSuffix)) return std::nullopt;
  file.remove_suffix(std::string_view(kTextSuffix).size());
  if (r.Param("key").empty()) return std::string();
  if (file.empty()) return std::nullopt;  // "/banlist/KEY/.txt"
  return std::string(file);
}

// The kind of ids in the list `list` names: its server's game's, both kinds
// (nullopt) for the list of every server or a server not configured.
std::optional<ark::IdKind> idKindOfList(const config::Config& cfg, std::string_view list) {
  if (list.empty()) return std::nullopt;
  for (const config::Server& c : cfg.servers) {
    if (c.id == list) return ark::FormsOf(config::GameOf(c)).id_kind;
  }
  return std::nullopt;
}

// The key a request presents; a path that names no list presents none, so
// that no guess is free.
std::string_view keyOf(const Request& r) {
  if (!r.Param("key").empty()) return r.Param("key");
  std::string_view file = r.Param("file");
  if (!file.ends_with(kTextSuffix)) return {};
  file.remove_suffix(std::string_view(kTextSuffix).size());
  return file;
}

// Whether a request must go to a worker: it has the right key and its list
// has to be built first. Every other one, wrong keys included, is answered
// on the I/O thread.
bool mustBuild(Server& s, const Request& head) {
  std::optional<std::string> list = listOf(head);
  if (!list) return false;
  const std::shared_ptr<const config::Config> cfg = s.ConfigHolder().Snapshot();
  if (!s.BanListCache().Stale(*list, idKindOfList(*cfg, *list))) return false;
  return !cfg->ban_list_key.empty() && rightKey(keyOf(head), cfg->ban_list_key);
}

// A list's `bytes` for an answer that holds `place` until it has been sent
// (the HTTP server drops the bytes then): the very bytes BanList keeps, not
// a copy.
std::shared_ptr<const std::string> holding(std::shared_ptr<const std::string> bytes,
                                           std::shared_ptr<void> place) {
  struct Held {
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<void> place;
  };
  const std::string* raw = bytes.get();
  auto held = std::make_shared<const Held>(Held{std::move(bytes), std::move(place)});
  return std::shared_ptr<const std::string>(held, raw);
}

// A wrong key: counted for the address, apart from its sign-ins.
Answer refuse(Server& s, const std::string& addr) {
  ++s.RequestCounters().ban_list_refused;
  if (s.BanListCache().Refused(addr)) {
    return Answer::Fail(429, "too many wrong ban list keys; wait a few minutes");
  }
  s.BanListCache().Missed(addr);
  return Answer::Fail(404, kNotFound);
}

Answer serveList(Server& s, const Request& r) {
  const std::shared_ptr<const config::Config> cfg = s.ConfigHolder().Snapshot();
  if (cfg->ban_list_key.empty()) return Answer::Fail(404, kNotFound);
  if (!rightKey(keyOf(r), cfg->ban_list_key)) return refuse(s, ClientIP(r, *cfg));
  std::optional<std::string> list = listOf(r);
  if (!list) return Answer::Fail(404, kNotFound);
  if (!list->empty()) {
    const bool known = std::any_of(cfg->servers.begin(), cfg->servers.end(),
                                   [&](const config::Server& c) { return c.id == *list; });
    if (!known) return Answer::Fail(404, kNotFound);
  }
  std::shared_ptr<void> place = s.BanListCache().EnterFetch();
  if (!place) {
    return Answer::Fail(503, "too many ban list fetches at once; try again")
        .WithHeader("Retry-After", kBanListRetryAfter);
  }
  // On the I/O thread the list was at hand when the request was planned; a
  // change since then is in the next fetch.
  const std::optional<ark::IdKind> kind = idKindOfList(*cfg, *list);
  std::shared_ptr<const std::string> bytes =
      r.may_block ? s.BanListCache().Current(*list, kind) : s.BanListCache().LastBuilt(*list, kind);
  if (!bytes) {
    return Answer::Fail(503, "the ban list is being built; try again")
        .WithHeader("Retry-After", kBanListRetryAfter);
  }
  return Answer::Text(kListType, holding(std::move(bytes), std::move(place)))
      .WithHeader("Cache-Control", "no-store");
}

Answer getKey(Server& s, const Request&, const Principal&) {
  return Answer::Json(KeyAnswer{s.ConfigHolder().Snapshot()->ban_list_key});
}

Answer createKey(Server& s, const Request&, const Principal& caller) {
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

Answer deleteKey(Server& s, const Request&, const Principal& caller) {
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
  const RouteOptions options{
      .max_body = kDefaultMaxBody, .blocking = false, .blocks_now = [&s](const Request& head) {
        return mustBuild(s, head);
      }};
  s.Route("GET", "/banlist/{file}", serveList, options);
  s.Route("GET", "/banlist/{key}/{file}", serveList, options);
  s.Api("GET", "/api/banlist/key", config::kAdmin, getKey);
  s.Api("POST", "/api/banlist/key", config::kAdmin, createKey);
  s.Api("DELETE", "/api/banlist/key", config::kAdmin, deleteKey);
}

}  // namespace tw::web
