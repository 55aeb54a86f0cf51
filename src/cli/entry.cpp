/*
 * Looks up the first word in a fixed table and calls the matching function with the words after
 * it. Help and version are rows like the other commands, so they share one signature and Entry
 * needs no special cases.
 */
#include "cli/entry.h"

#include <array>
#include <fmt/format.h>

#include "base/quote.h"
#include "cli/commands.h"
#include "cli/version.h"

namespace tw::cli {
namespace {

int printUsage(Args, Io& io) {
  io.out << kUsage;
  io.out.flush();
  return kExitOk;
}

int printVersion(Args, Io& io) {
  io.out << "tidewatch " << kVersion << '\n';
  io.out.flush();
  return kExitOk;
}

struct Command {
  std::string_view word;  // Matched exactly, case included.
  int (*run)(Args, Io&);
};

// The usage text is written separately, so a row added here does not show up in kUsage.
constexpr std::array kCommands = {
    Command{"-h", printUsage},         Command{"--help", printUsage},
    Command{"help", printUsage},       Command{"-v", printVersion},
    Command{"-version", printVersion}, Command{"--version", printVersion},
    Command{"version", printVersion},  Command{"serve", RunServe},
    Command{"user", RunUser},          Command{"token", RunToken},
    Command{"rcon", RunRcon},          Command{"service", RunService},
    Command{"audit", RunAudit},
};

}  // namespace

int Entry(Args args, Io& io) {
  if (args.empty()) {
    io.err << kUsage;
    io.err.flush();
    return kExitUsage;
  }
  for (const Command& c : kCommands) {
    if (args[0] == c.word) return c.run(args.subspan(1), io);
  }
  // Unlike requested help, which goes to io.out with status 0, this usage text goes to io.err with
  // status 2.
  io.err << fmt::format("unknown command {}\n\n{}", Quote(args[0]), kUsage);
  io.err.flush();
  return kExitUsage;
}

}  // namespace tw::cli
