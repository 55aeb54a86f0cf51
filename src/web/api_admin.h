#pragma once

// The players, bans, settings, users and tokens endpoints: the list of every
// player seen with staff notes and the watch mark, the ban list, the
// settings document (jobs, macros, notifications, the welcome message and
// the chat filter), and the dashboard's users and API tokens. Changes go
// through the configuration holder, which validates and writes the file
// before they take effect, and each successful change leaves an audit
// event. The routes are added by AddAdminRoutes (routes.h); every one runs
// inside `Guard` on a worker thread.
//
// The functions below are the pure parts, split out so that they can be
// tested without a server; call them from any thread.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_record.h"
#include "base/status.h"
#include "config/config.h"
#include "config/role.h"

namespace tw::web {

// Random bytes in a new job id; its text is their lower-case hex form.
inline constexpr size_t kJobIDBytes = 4;
// The shortest password a dashboard user may get, in bytes of UTF-8.
inline constexpr size_t kMinPasswordBytes = 8;

inline constexpr char kLastAdmin[] = "there must be at least one admin";
inline constexpr char kShortPassword[] = "the password must be at least 8 characters";

// The document of GET and PUT /api/settings: the parts of the configuration
// that need no reload, because their users read the configuration each time
// they act.
struct Settings {
  std::vector<config::Job> jobs{};
  std::vector<config::Macro> macros{};
  std::vector<config::Notify> notify{};
  config::Welcome welcome{};
  config::ChatFilter chat_filter{};
  std::vector<config::ChatRelay> chat_relay{};  // Left out when empty.

  friend bool operator==(const Settings&, const Settings&) = default;
};

inline auto JsonFields(const Settings*) {
  return std::make_tuple(json::Req("jobs", &Settings::jobs), json::Req("macros", &Settings::macros),
                         json::Req("notify", &Settings::notify),
                         json::Req("welcome", &Settings::welcome),
                         json::Req("chat_filter", &Settings::chat_filter),
                         json::Opt("chat_relay", &Settings::chat_relay));
}

// The settings part of a configuration.
Settings SettingsOf(const config::Config& cfg);
// Replaces every settings part of the configuration by the document's.
void ApplySettings(config::Config& cfg, Settings settings);

// A new job id: kJobIDBytes from the cryptographic random source as 8
// lower-case hexadecimal digits. Fails only when the random source does.
Result<std::string> NewJobID();

// One entry of the user list or the token list: never a hash or a token.
struct Account {
  std::string name{};
  config::Role role{};

  friend bool operator==(const Account&, const Account&) = default;
};

inline auto JsonFields(const Account*) {
  return std::make_tuple(json::Req("name", &Account::name), json::Req("role", &Account::role));
}

std::vector<Account> UsersOf(const config::Config& cfg);
std::vector<Account> TokensOf(const config::Config& cfg);

// The number of users whose role is exactly "admin".
int CountAdmins(const config::Config& cfg);

// The password of a user save, checked and hashed ahead of the change: the
// hash is slow to make, so it is made before the configuration is locked
// and used only when the change needs it.
struct PasswordChange {
  bool given = false;      // The request carried a password (not empty).
  bool too_short = false;  // Shorter than kMinPasswordBytes (the empty one too).
  Status error{};          // HashPassword's failure, if it failed.
  std::string hash{};      // The new hash when long enough and made.
};

// Checks and, when long enough, hashes the password of a user save.
PasswordChange PreparePassword(std::string_view password);

// Adds the user `name` or changes the first user of that name. An existing
// admin who is the only one cannot lose the role (kLastAdmin); a new user
// needs a password of kMinPasswordBytes or more (kShortPassword); an
// existing user saved without a password keeps the stored hash.
Status SaveUser(config::Config& cfg, const std::string& name, const config::Role& role,
                const PasswordChange& password);

// Removes every user of this name; fails with kLastAdmin when no admin
// would remain.
Status DeleteUser(config::Config& cfg, std::string_view name);

// Appends a token with this name, role and digest; fails when a token of
// exactly this name exists.
Status AddToken(config::Config& cfg, const std::string& name, const config::Role& role,
                const std::string& digest);

// Removes every token of this name.
void DeleteToken(config::Config& cfg, std::string_view name);

}  // namespace tw::web
