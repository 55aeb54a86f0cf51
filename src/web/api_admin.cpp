#include "web/api_admin.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "base/quote.h"
#include "config/credentials.h"

namespace tw::web {

Settings settingsOf(const config::Config& cfg) {
  return Settings{.jobs = cfg.jobs,
                  .macros = cfg.macros,
                  .notify = cfg.notify,
                  .welcome = cfg.welcome,
                  .chat_filter = cfg.chat_filter};
}

void applySettings(config::Config& cfg, Settings settings) {
  cfg.jobs = std::move(settings.jobs);
  cfg.macros = std::move(settings.macros);
  cfg.notify = std::move(settings.notify);
  cfg.welcome = std::move(settings.welcome);
  cfg.chat_filter = std::move(settings.chat_filter);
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

}  // namespace tw::web
