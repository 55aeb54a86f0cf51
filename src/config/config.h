#pragma once

// The configuration record: everything an operator sets, stored as one JSON
// file (see holder.h). Field order here is the order of the keys in the file;
// fields marked "omitted when empty" are left out of the file when empty,
// zero or false. Lists keep their order.
//
// A freshly constructed record is the empty configuration; Defaults fills in
// what an operator left out and Validate checks the whole, returning the first
// problem as a short message for people.
//
// Plain values, copied deeply; use from any thread. Every member has a
// default initializer so that designated initializers may leave any out.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_record.h"
#include "ark/game.h"
#include "base/status.h"
#include "config/role.h"

namespace tw::config {

inline constexpr char kDefaultListen[] = "127.0.0.1:8480";
inline constexpr char kDefaultDataDir[] = "data";
inline constexpr int64_t kDefaultPollSeconds = 10;
inline constexpr int64_t kDefaultChatSeconds = 3;
inline constexpr int64_t kDefaultRconPort = 27020;
inline constexpr char kDefaultWelcome[] = "Welcome to {server}, {name}! {players} online.";
inline constexpr char kDefaultFilterAction[] = "warn";
inline constexpr int64_t kDefaultFilterStrikes = 3;
inline constexpr int64_t kDefaultFilterBanMinutes = 60;
// What max_connections and max_streams of 0 stand for.
inline constexpr int64_t kDefaultMaxConnections = 10000;
inline constexpr int64_t kDefaultMaxStreams = 5000;

// One watched game server.
struct Server {
  std::string id{};             // stable identifier: events, routes, file names
  std::string name{};           // display name; defaults to the id
  std::string host{};           // game server host name or address
  int64_t rcon_port = 0;        // RCON TCP port; 0 becomes 27020
  std::string password{};       // RCON password; omitted when empty
  int64_t query_port = 0;       // Steam query UDP port; 0 means no query (always, on ASA)
  std::string start_command{};  // command line that starts the server; omitted when empty
  bool auto_start = false;      // start it again when it stays offline; omitted when false
  int64_t auto_start_sec = 0;   // "auto_start_after": seconds offline before that; 0 or
                                // less means the default; omitted when 0
  std::string game{};           // "asa", or empty for ARK: Survival Evolved ("ase" becomes
                                // empty); omitted when empty
  std::string install_dir{};    // absolute path of the folder that holds ShooterGame/;
                                // omitted when empty

  friend bool operator==(const Server&, const Server&) = default;
};

// A dashboard account.
struct User {
  std::string name{};
  Role role{};
  std::string hash{};  // password hash (credentials.h)

  friend bool operator==(const User&, const User&) = default;
};

// An API token; only its digest is kept.
struct Token {
  std::string name{};  // a label; need not be unique
  Role role{};
  std::string hash{};  // HashToken of the token

  friend bool operator==(const Token&, const Token&) = default;
};

// A scheduled job.
struct Job {
  std::string id{};  // unique among jobs
  std::string name{};
  bool enabled = false;
  std::vector<std::string> servers{};  // server ids; empty means every server
  std::string action{};                // one of kJobActions
  std::string every{};                 // interval as a duration text ("30m")
  std::vector<std::string> at{};       // times of day, "HH:MM"
  std::vector<std::string> days{};     // "mon" ... "sun"; empty means every day
  std::string message{};               // for broadcast and motd
  std::string command{};               // for command
  std::string countdown{};             // warning time before a restart (duration text)
  std::string reason{};                // shown with a restart
  bool when_empty = false;             // a restart waits for an empty server; omitted when false
  int64_t latest_minutes = 0;          // with when_empty: the longest wait, 1 to 1440 minutes;
                                       // omitted when 0

  friend bool operator==(const Job&, const Job&) = default;
};

// The only accepted values of Job::action.
inline constexpr const char* kJobActions[] = {"save",    "broadcast",          "restart",
                                              "command", "destroy_wild_dinos", "motd"};

// A named list of console commands.
struct Macro {
  std::string name{};
  std::vector<std::string> commands{};  // run in order
  Role role{};                          // least role allowed to run it; empty becomes admin

  friend bool operator==(const Macro&, const Macro&) = default;
};

// A webhook target.
struct Notify {
  std::string name{};
  std::string kind{};  // "discord", "ntfy" or "json"
  std::string url{};   // http or https
  std::vector<std::string> events{};
  std::vector<std::string> servers{};

  friend bool operator==(const Notify&, const Notify&) = default;
};

// The welcome whisper for joining players.
struct Welcome {
  bool enabled = false;
  std::string message{};  // with {server}, {name} and {players} filled in

  friend bool operator==(const Welcome&, const Welcome&) = default;
};

// The bad-language filter.
struct ChatFilter {
  bool enabled = false;
  std::vector<std::string> words{};
  std::string action{};  // "warn", "kick" or "ban"
  int64_t strikes = 0;
  int64_t ban_minutes = 0;

  friend bool operator==(const ChatFilter&, const ChatFilter&) = default;
};

// A group of servers whose players' chat is relayed to one another.
struct ChatRelay {
  std::string name{};
  std::vector<std::string> servers{};  // Server ids.
  // The relayed line, with {server}, {name} and {text} filled in; empty
  // means kDefaultRelayFormat.
  std::string format{};

  friend bool operator==(const ChatRelay&, const ChatRelay&) = default;
};

// The relayed line's form when a group sets none.
inline constexpr char kDefaultRelayFormat[] = "[{server}] {name}: {text}";

struct Config {
  std::string listen{};    // host:port of the dashboard
  std::string data_dir{};  // directory of the data files
  bool trust_proxy = false;
  bool cookie_secure = false;
  // Connections the dashboard's HTTP server holds at once; 0 means
  // kDefaultMaxConnections. Read when serve starts. Omitted when 0.
  int64_t max_connections = 0;
  // Live streams open at once; 0 means kDefaultMaxStreams. Omitted when 0.
  int64_t max_streams = 0;
  int64_t poll_seconds = 0;
  int64_t chat_seconds = 0;
  std::vector<Server> servers{};
  std::vector<User> users{};
  std::vector<Token> tokens{};
  std::vector<Job> jobs{};
  std::vector<Macro> macros{};
  std::vector<Notify> notify{};
  Welcome welcome{};
  ChatFilter chat_filter{};
  // Chat relay groups; omitted when empty.
  std::vector<ChatRelay> chat_relay{};
  // The secret part of the ban list's address (/banlist/KEY.txt); empty
  // turns the ban list off. Omitted when empty.
  std::string ban_list_key{};

  friend bool operator==(const Config&, const Config&) = default;
};

// Fills in defaults in place: empty texts, counts below 1, a server's port of
// exactly 0, a macro's empty role. Never fails.
void Defaults(Config& cfg);

// The first problem of the configuration, or ok. Changes nothing.
Status Validate(const Config& cfg);

// The game of a server: its `game` text read with ark::ParseGame, the
// default game for a text that Validate would refuse.
ark::Game GameOf(const Server& server);

// max_connections and max_streams with 0 read as their defaults.
int64_t MaxConnections(const Config& cfg);
int64_t MaxStreams(const Config& cfg);

// JSON field tables, found by argument-dependent lookup.
inline auto JsonFields(const Server*) {
  return std::make_tuple(
      json::Req("id", &Server::id), json::Req("name", &Server::name),
      json::Req("host", &Server::host), json::Req("rcon_port", &Server::rcon_port),
      json::Opt("password", &Server::password), json::Req("query_port", &Server::query_port),
      json::Opt("start_command", &Server::start_command),
      json::Opt("auto_start", &Server::auto_start),
      json::Opt("auto_start_after", &Server::auto_start_sec), json::Opt("game", &Server::game),
      json::Opt("install_dir", &Server::install_dir));
}

inline auto JsonFields(const User*) {
  return std::make_tuple(json::Req("name", &User::name), json::Req("role", &User::role),
                         json::Req("hash", &User::hash));
}

inline auto JsonFields(const Token*) {
  return std::make_tuple(json::Req("name", &Token::name), json::Req("role", &Token::role),
                         json::Req("hash", &Token::hash));
}

inline auto JsonFields(const Job*) {
  return std::make_tuple(
      json::Req("id", &Job::id), json::Req("name", &Job::name), json::Req("enabled", &Job::enabled),
      json::Req("servers", &Job::servers), json::Req("action", &Job::action),
      json::Req("every", &Job::every), json::Req("at", &Job::at), json::Req("days", &Job::days),
      json::Req("message", &Job::message), json::Req("command", &Job::command),
      json::Req("countdown", &Job::countdown), json::Req("reason", &Job::reason),
      json::Opt("when_empty", &Job::when_empty), json::Opt("latest_minutes", &Job::latest_minutes));
}

inline auto JsonFields(const Macro*) {
  return std::make_tuple(json::Req("name", &Macro::name), json::Req("commands", &Macro::commands),
                         json::Req("role", &Macro::role));
}

inline auto JsonFields(const Notify*) {
  return std::make_tuple(json::Req("name", &Notify::name), json::Req("kind", &Notify::kind),
                         json::Req("url", &Notify::url), json::Req("events", &Notify::events),
                         json::Req("servers", &Notify::servers));
}

inline auto JsonFields(const Welcome*) {
  return std::make_tuple(json::Req("enabled", &Welcome::enabled),
                         json::Req("message", &Welcome::message));
}

inline auto JsonFields(const ChatFilter*) {
  return std::make_tuple(
      json::Req("enabled", &ChatFilter::enabled), json::Req("words", &ChatFilter::words),
      json::Req("action", &ChatFilter::action), json::Req("strikes", &ChatFilter::strikes),
      json::Req("ban_minutes", &ChatFilter::ban_minutes));
}

inline auto JsonFields(const ChatRelay*) {
  return std::make_tuple(json::Req("name", &ChatRelay::name),
                         json::Req("servers", &ChatRelay::servers),
                         json::Opt("format", &ChatRelay::format));
}

inline auto JsonFields(const Config*) {
  return std::make_tuple(
      json::Req("listen", &Config::listen), json::Req("data_dir", &Config::data_dir),
      json::Req("trust_proxy", &Config::trust_proxy),
      json::Req("cookie_secure", &Config::cookie_secure),
      json::Opt("max_connections", &Config::max_connections),
      json::Opt("max_streams", &Config::max_streams),
      json::Req("poll_seconds", &Config::poll_seconds),
      json::Req("chat_seconds", &Config::chat_seconds), json::Req("servers", &Config::servers),
      json::Req("users", &Config::users), json::Req("tokens", &Config::tokens),
      json::Req("jobs", &Config::jobs), json::Req("macros", &Config::macros),
      json::Req("notify", &Config::notify), json::Req("welcome", &Config::welcome),
      json::Req("chat_filter", &Config::chat_filter), json::Opt("chat_relay", &Config::chat_relay),
      json::Opt("ban_list_key", &Config::ban_list_key));
}

}  // namespace tw::config
