/*
 * Checks the audit trail's hash chain from the command line. RunAudit insists on the word "verify"
 * and hands the words after it to verify, which loads the configuration to learn the data
 * directory and has the log there checked.
 */
#include "cli/audit_command.h"

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/flags.h"
#include "cli/commands.h"
#include "cli/config_flag.h"
#include "cli/entry.h"
#include "config/holder.h"
#include "manager/audit_log.h"

namespace tw::cli {
namespace {

constexpr char kVerifyWord[] = "verify";

int verify(Args args, Io& io) {
  FlagSet flags("audit verify");
  std::string* path = ConfigFlag(flags);
  if (std::optional<int> code = flags.Parse(args, io.err)) return *code;
  if (!flags.Args().empty())
    return ExitWith(io, Error("audit verify takes no words after its options"));

  auto holder = config::Holder::Load(*path);
  if (!holder) return ExitWith(io, holder.error());
  const std::filesystem::path file =
      std::filesystem::path((*holder)->Get().data_dir) / manager::kAuditLogName;
  auto chain = manager::AuditLog::Verify(file);
  if (!chain) return ExitWith(io, chain.error());
  // A broken chain is a finding, not an error: it goes to io.out, while a log that could not be
  // checked goes through ExitWith to io.err. Both give status 1, so the status alone does not tell
  // them apart.
  if (!chain->broken.empty()) {
    io.out << fmt::format("{}: {}\n", manager::kAuditLogName, chain->broken);
    io.out.flush();
    return kExitFailure;
  }
  io.out << fmt::format("{}: {} lines, chain intact\n", manager::kAuditLogName, chain->lines);
  io.out.flush();
  return kExitOk;
}

}  // namespace

int RunAudit(Args args, Io& io) {
  if (args.empty() || args[0] != kVerifyWord) {
    io.err << "usage: tidewatch audit verify [-config PATH]\n";
    io.err.flush();
    return kExitUsage;
  }
  return verify(args.subspan(1), io);
}

}  // namespace tw::cli
