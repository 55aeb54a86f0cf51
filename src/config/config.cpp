#include "config/config.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <re2/re2.h>
#include <utf8proc.h>

#include "base/duration.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace tw::config {
namespace {

constexpr const char* kWeekdays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// The error texts in Validate spell these words out, so a new kind or filter action has to be
// added there too.
constexpr const char* kNotifyKinds[] = {"discord", "ntfy", "json"};
constexpr const char* kFilterActions[] = {"warn", "kick", "ban"};
// The refusals in validJob write this bound and the two below as literal text, unlike the limits
// that are formatted into their messages; change both together.
constexpr std::chrono::minutes kMinJobInterval{1};
// The bounds of a restart job's wait for an empty server, in minutes.
constexpr int64_t kLeastJobWait = 1;
constexpr int64_t kMostJobWait = 1440;
// The longest timer period a setting may ask for: one day. Far below the
// point where seconds turned into a clock's nanoseconds overflow.
constexpr int64_t kMaxTimerSeconds = 86400;
// The most connections or live streams a setting may allow; a file
// descriptor table of that size is already far past any real fleet.
constexpr int64_t kMaxConnectionLimit = 1000000;
// The longest chat relay format, in code points.
constexpr size_t kMaxRelayFormat = 400;

// Compares contents, not pointers, and minds case: "Mon" is not a weekday here. N is deduced from
// the array, so a list can grow without a separate count.
template <size_t N>
bool oneOf(std::string_view value, const char* const (&options)[N]) {
  for (const char* option : options) {
    if (value == option) return true;
  }
  return false;
}

// White space as Unicode defines it: the ASCII blanks, NEL, and the
// separator categories (which hold exactly the other White_Space code points).
bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (cp < 0x100) return false;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// True when nothing is left of the text once white space is trimmed from both
// ends. Bytes that are not UTF-8 count as text.
bool isBlank(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // An invalid byte decodes as U+FFFD, which is not white space.
    if (!isSpace(utf8::Next(text, pos))) return false;
  }
  return true;
}

bool isHttpUrl(const std::string& text) {
  auto url = boost::urls::parse_uri(text);
  if (!url) return false;
  using boost::urls::grammar::ci_is_equal;
  if (!ci_is_equal(url->scheme(), "http") && !ci_is_equal(url->scheme(), "https")) return false;
  return url->has_authority() && !url->encoded_host().empty();
}

Status validJob(const std::set<std::string>& server_ids, std::set<std::string>& job_ids,
                const Job& job) {
  static const RE2 kTimeOfDay(R"(^([01]\d|2[0-3]):[0-5]\d$)");
  if (job.id.empty() || !job_ids.insert(job.id).second) return Error("missing or repeated id");
  if (isBlank(job.name)) return Error("needs a name");
  if (!oneOf(job.action, kJobActions)) return Errorf("unknown action {}", Quote(job.action));
  for (const auto& id : job.servers) {
    if (!server_ids.count(id)) return Errorf("unknown server {}", Quote(id));
  }
  bool has_every = !job.every.empty();
  bool has_at = !job.at.empty();
  if (has_every == has_at) return Error("set either every or at");
  if (has_every) {
    auto every = ParseDuration(job.every);
    if (!every || *every < kMinJobInterval) {
      return Error("every must be a duration of at least 1m, such as 30m or 6h");
    }
  }
  for (const auto& at : job.at) {
    if (!RE2::PartialMatch(at, kTimeOfDay)) {
      return Errorf("time {} must look like 04:30", Quote(at));
    }
  }
  for (const auto& day : job.days) {
    if (!oneOf(day, kWeekdays)) return Errorf("day {} must be mon, tue, ... sun", Quote(day));
  }
  if (!job.countdown.empty() && !ParseDuration(job.countdown)) {
    return Error("countdown must be a duration such as 10m");
  }
  if (job.when_empty && job.action != "restart")
    return Error("when_empty needs the restart action");
  if (job.latest_minutes != 0 && !job.when_empty) return Error("latest_minutes needs when_empty");
  if (job.when_empty && (job.latest_minutes < kLeastJobWait || job.latest_minutes > kMostJobWait)) {
    return Error("latest_minutes must be between 1 and 1440");
  }
  if (job.action == "command" && isBlank(job.command)) return Error("needs a command");
  if ((job.action == "broadcast" || job.action == "motd") && isBlank(job.message)) {
    return Error("needs a message");
  }
  return {};
}

// The settings that depend on the server's game, and its installation folder.
Status validGameSettings(const Server& server) {
  Result<ark::Game> game = ark::ParseGame(server.game);
  if (!game) return game.error();
  const ark::GameForms& forms = ark::FormsOf(*game);
  if (!forms.has_query_port && server.query_port != 0) {
    return Errorf("{} servers answer no query; leave query_port empty", forms.title);
  }
  // Relative to what would be Tidewatch's working folder, which a service
  // manager chooses; only a whole path names one folder for certain.
  if (!server.install_dir.empty() && !std::filesystem::path(server.install_dir).is_absolute()) {
    return Error("install_dir must be an absolute path");
  }
  return {};
}

// `names` is shared by all groups, while `members` starts afresh in each, so a server may belong
// to several groups but appear once in any one of them.
Status validRelay(const std::set<std::string>& server_ids, std::set<std::string>& names,
                  const ChatRelay& group) {
  if (isBlank(group.name) || !names.insert(group.name).second) {
    return Error("the name is empty or used twice");
  }
  std::set<std::string> members;
  for (const auto& id : group.servers) {
    if (!server_ids.count(id)) return Errorf("unknown server {}", Quote(id));
    if (!members.insert(id).second) return Errorf("server {} is listed twice", Quote(id));
  }
  // Counts code points, not bytes: 400 two-byte letters fit although they take 800 bytes.
  if (utf8::Count(group.format) > kMaxRelayFormat) {
    return Errorf("the format may hold at most {} characters", kMaxRelayFormat);
  }
  return {};
}

}  // namespace

void Defaults(Config& cfg) {
  if (cfg.listen.empty()) cfg.listen = kDefaultListen;
  if (cfg.data_dir.empty()) cfg.data_dir = kDefaultDataDir;
  if (cfg.poll_seconds < 1) cfg.poll_seconds = kDefaultPollSeconds;
  if (cfg.chat_seconds < 1) cfg.chat_seconds = kDefaultChatSeconds;
  if (cfg.chat_filter.action.empty()) cfg.chat_filter.action = kDefaultFilterAction;
  if (cfg.chat_filter.strikes < 1) cfg.chat_filter.strikes = kDefaultFilterStrikes;
  if (cfg.chat_filter.ban_minutes < 1) cfg.chat_filter.ban_minutes = kDefaultFilterBanMinutes;
  if (cfg.welcome.message.empty()) cfg.welcome.message = kDefaultWelcome;
  for (auto& server : cfg.servers) {
    if (server.name.empty()) server.name = server.id;
    if (server.rcon_port == 0) server.rcon_port = kDefaultRconPort;
    // The default game is left out of the file, so that a fleet of ARK:
    // Survival Evolved servers keeps the file older Tidewatch wrote.
    if (server.game == ark::GameName(ark::kDefaultGame)) server.game.clear();
  }
  for (auto& macro : cfg.macros) {
    if (macro.role.name.empty()) macro.role = kAdmin;
  }
}

Status Validate(const Config& cfg) {
  static const RE2 kServerId("^[a-z0-9][a-z0-9_-]{0,31}$");

  // Values below 1 are filled in by Defaults; only the top is checked.
  if (cfg.poll_seconds > kMaxTimerSeconds) {
    return Errorf("poll_seconds must be between 1 and {}", kMaxTimerSeconds);
  }
  if (cfg.chat_seconds > kMaxTimerSeconds) {
    return Errorf("chat_seconds must be between 1 and {}", kMaxTimerSeconds);
  }
  // 0 means the built-in default for both.
  if (cfg.max_connections < 0 || cfg.max_connections > kMaxConnectionLimit) {
    return Errorf("max_connections must be between 0 and {}", kMaxConnectionLimit);
  }
  if (cfg.max_streams < 0 || cfg.max_streams > kMaxConnectionLimit) {
    return Errorf("max_streams must be between 0 and {}", kMaxConnectionLimit);
  }

  std::set<std::string> server_ids;
  for (const auto& server : cfg.servers) {
    if (!RE2::PartialMatch(server.id, kServerId)) {
      return Errorf("server id {}: use lowercase letters, digits, - and _", Quote(server.id));
    }
    if (!server_ids.insert(server.id).second) {
      return Errorf("server id {} is used twice", Quote(server.id));
    }
    if (isBlank(server.host)) return Errorf("server {} needs a host", server.id);
    if (server.rcon_port < 1 || server.rcon_port > 65535 || server.query_port < 0 ||
        server.query_port > 65535) {
      return Errorf("server {}: ports must be 1-65535", server.id);
    }
    if (auto st = validGameSettings(server); !st.ok()) return Wrap("server " + server.id, st);
    // 0 or less means the default wait, as it always has.
    if (server.auto_start_sec > kMaxTimerSeconds) {
      return Errorf("server {}: auto_start_after must be between 0 and {}", server.id,
                    kMaxTimerSeconds);
    }
  }

  std::set<std::string> user_names;
  for (const auto& user : cfg.users) {
    if (user.name.empty() || !user_names.insert(user.name).second) {
      return Errorf("user {}: the name is empty or used twice", Quote(user.name));
    }
    if (!Known(user.role)) {
      return Errorf("user {}: role must be viewer, moderator or admin", user.name);
    }
  }

  for (const auto& token : cfg.tokens) {
    if (token.name.empty() || !Known(token.role) || token.hash.empty()) {
      return Errorf("token {} is incomplete", Quote(token.name));
    }
  }

  std::set<std::string> job_ids;
  for (const auto& job : cfg.jobs) {
    if (auto st = validJob(server_ids, job_ids, job); !st.ok()) {
      return Wrap("job " + Quote(job.name), st);
    }
  }

  for (const auto& macro : cfg.macros) {
    if (isBlank(macro.name) || macro.commands.empty()) {
      return Error("a macro needs a name and at least one command");
    }
    if (!Known(macro.role)) return Errorf("macro {}: unknown role", macro.name);
  }

  for (const auto& target : cfg.notify) {
    if (!isHttpUrl(target.url)) {
      return Errorf("notification {} needs an http(s) URL", Quote(target.name));
    }
    if (!oneOf(target.kind, kNotifyKinds)) {
      return Errorf("notification {}: kind must be discord, ntfy or json", Quote(target.name));
    }
  }

  if (!oneOf(cfg.chat_filter.action, kFilterActions)) {
    return Error("chat filter action must be warn, kick or ban");
  }

  std::set<std::string> group_names;
  for (const auto& group : cfg.chat_relay) {
    if (auto st = validRelay(server_ids, group_names, group); !st.ok()) {
      return Wrap("chat relay " + Quote(group.name), st);
    }
  }
  // Game servers send the key in a URL path: base64url text only.
  if (!cfg.ban_list_key.empty() && !RE2::FullMatch(cfg.ban_list_key, "[A-Za-z0-9_-]{16,128}")) {
    return Error("ban_list_key must be 16 to 128 characters of A-Z, a-z, 0-9, - and _");
  }
  return {};
}

ark::Game GameOf(const Server& server) {
  Result<ark::Game> game = ark::ParseGame(server.game);
  return game ? *game : ark::kDefaultGame;
}

// The stored field keeps its 0, which Defaults does not replace, so readers should ask here
// instead of using the field directly. A negative value also yields the default.
int64_t MaxConnections(const Config& cfg) {
  return cfg.max_connections > 0 ? cfg.max_connections : kDefaultMaxConnections;
}

int64_t MaxStreams(const Config& cfg) {
  return cfg.max_streams > 0 ? cfg.max_streams : kDefaultMaxStreams;
}

}  // namespace tw::config
