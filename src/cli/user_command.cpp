#include "cli/user_command.h"

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/platform/environment.h"
#include "base/quote.h"
#include "base/status.h"
#include "cli/config_flag.h"
#include "config/credentials.h"
#include "config/first_admin.h"
#include "config/holder.h"
#include "config/role.h"

namespace tw::cli {
namespace {

constexpr char kTokenNotice[] =
    "this is the only time the token is shown; send it as 'Authorization: Bearer <token>'";

struct NameAndRole {
  std::string name;
  config::Role role;
};

// NAME and ROLE from the positional words; ROLE is `default_role` when left
// out and must be one of the three roles.
Result<NameAndRole> nameAndRole(const std::vector<std::string>& words,
                                const config::Role& default_role) {
  if (words.empty() || words.size() > 2) return Error("expected NAME [ROLE]");
  NameAndRole out{words[0], words.size() == 2 ? config::Role(words[1]) : default_role};
  if (!config::Known(out.role)) return Error("ROLE must be viewer, moderator or admin");
  return out;
}

// The password from the environment or, after a prompt, from the first line
// of standard input without its trailing carriage returns and line feeds.
// Leading and trailing blanks belong to the password.
Result<std::string> readPassword(Io& io) {
  std::optional<std::string> env = platform::GetEnv(kPasswordEnv);
  if (env && !env->empty()) return *env;
  io.err << "password: ";
  io.err.flush();
  std::string line;
  // getline fails only when not even a line feed could be read; a last line
  // without one is accepted.
  if (!std::getline(io.in, line)) return Error("no password given");
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

Status userCmd(const std::string& path, const std::vector<std::string>& words, Io& io) {
  auto who = nameAndRole(words, config::Role());
  // With NAME alone the empty role means "keep the existing user's role",
  // so only the word count can be wrong.
  if (!who && words.size() != 1) return who.error();
  std::string name = words[0];
  config::Role role = who ? who->role : config::Role();

  TW_ASSIGN_OR_RETURN(const std::string password, readPassword(io));
  if (password.size() < kMinPasswordBytes) {
    return Error("the password must be at least 8 characters");
  }
  TW_ASSIGN_OR_RETURN(const std::string hash, config::HashPassword(password));

  TW_ASSIGN_OR_RETURN(std::unique_ptr<config::Holder> holder, config::Holder::Load(path));
  Status st = holder->Update([&](config::Config& cfg) -> Status {
    for (auto& user : cfg.users) {
      if (user.name != name) continue;
      user.hash = hash;
      if (!role.name.empty()) user.role = role;
      return {};
    }
    if (role.name.empty()) return Errorf("no user {}: give a ROLE to create one", Quote(name));
    cfg.users.push_back(config::User{name, role, hash});
    return {};
  });
  if (!st.ok()) return st;
  // The first run's password no longer signs in.
  if (name == config::kFirstAdmin) config::ForgetFirstAdminPassword(holder->Get());
  io.out << "saved user " << name << '\n';
  io.out.flush();
  return {};
}

Status tokenCmd(const std::string& path, const std::vector<std::string>& words, Io& io) {
  TW_ASSIGN_OR_RETURN(const NameAndRole who, nameAndRole(words, config::Role(config::kViewer)));
  TW_ASSIGN_OR_RETURN(const config::NewTokenResult token, config::NewToken());

  TW_ASSIGN_OR_RETURN(std::unique_ptr<config::Holder> holder, config::Holder::Load(path));
  Status st = holder->Update([&](config::Config& cfg) -> Status {
    cfg.tokens.push_back(config::Token{who.name, who.role, token.digest});
    return {};
  });
  if (!st.ok()) return st;
  io.out << token.token << '\n';
  io.out.flush();
  io.err << kTokenNotice << '\n';
  io.err.flush();
  return {};
}

// Parses the options of command `name`, then runs `body` with the
// configuration path and the positional words.
int run(const char* name, Args args, Io& io,
        Status (*body)(const std::string&, const std::vector<std::string>&, Io&)) {
  FlagSet flags(name);
  std::string* path = ConfigFlag(flags);
  if (std::optional<int> code = flags.Parse(args, io.err)) return *code;
  return ExitWith(io, body(*path, flags.Args(), io));
}

}  // namespace

int RunUser(Args args, Io& io) { return run("user", args, io, userCmd); }

int RunToken(Args args, Io& io) { return run("token", args, io, tokenCmd); }

}  // namespace tw::cli
