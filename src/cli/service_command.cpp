#include "cli/service_command.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/flags.h"
#include "base/platform/service.h"
#include "base/quote.h"
#include "base/status.h"
#include "cli/config_flag.h"
#include "cli/entry.h"
#include "config/config.h"
#include "config/holder.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// The configuration path as the service's command line holds it: absolute,
// since Windows starts a service in its own System32 folder.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? fs::path(path) : abs).lexically_normal().string();
}

// Parses the options and refuses positional words; nothing when the
// command should go on, else the exit status.
std::optional<int> parseOptions(FlagSet& flags, Args args, Io& io) {
  if (std::optional<int> code = flags.Parse(args, io.err)) return code;
  if (flags.Args().empty()) return std::nullopt;
  io.err << "unexpected argument " << Quote(flags.Args().front()) << '\n';
  flags.PrintDefaults(io.err);
  return kExitUsage;
}

int install(Args args, Io& io) {
  FlagSet flags("service install");
  std::string* path = ConfigFlag(flags);
  if (std::optional<int> code = parseOptions(flags, args, io)) return *code;
  const std::string config = absolutePath(*path);
  // serve makes a missing file on its first run, but not a missing folder.
  std::error_code ec;
  if (!fs::exists(config, ec) && !fs::is_directory(fs::path(config).parent_path(), ec)) {
    return ExitWith(io, Errorf("no configuration at {} and its directory does not exist", config));
  }
  const platform::ServiceDefinition definition{
      .name = kServiceName,
      .display_name = kServiceDisplayName,
      .description = kServiceDescription,
      .arguments = ServiceArguments(config),
  };
  if (Status st = platform::InstallService(definition); !st.ok()) return ExitWith(io, st);
  io.out << fmt::format(
      "service {} installed for {}; it starts at boot, or now with: sc start {}\n", kServiceName,
      config, kServiceName);
  io.out.flush();
  return kExitOk;
}

int uninstall(Args args, Io& io) {
  FlagSet flags("service uninstall");
  if (std::optional<int> code = parseOptions(flags, args, io)) return *code;
  if (Status st = platform::UninstallService(kServiceName); !st.ok()) return ExitWith(io, st);
  io.out << fmt::format("service {} removed\n", kServiceName);
  io.out.flush();
  return kExitOk;
}

// The data directory the configuration names, as serve will use it from the
// configuration's folder; the default when the file cannot be read (serve
// then reports why, into the log in that directory).
std::string dataDir(const std::string& config) {
  auto holder = config::Holder::Load(config);
  if (!holder.ok()) return config::kDefaultDataDir;
  return (*holder)->Get().data_dir;
}

// The service itself, on the thread the service control manager gives it.
int serveAsService(const std::string& config, Io& io) {
  std::error_code ec;
  fs::current_path(fs::path(config).parent_path(), ec);
  // A log that cannot be opened leaves serve to run without one; its exit
  // status still reaches the service control manager.
  const std::string dir = dataDir(config);
  if (MakeDirs(dir).ok()) (void)platform::SendOutputTo(fs::path(dir) / kServiceLogFile);
  const std::array<std::string, 2> serve_args = {"-config", config};
  return RunServe(serve_args, io);
}

int run(Args args, Io& io) {
  FlagSet flags("service run");
  std::string* path = ConfigFlag(flags);
  if (std::optional<int> code = parseOptions(flags, args, io)) return *code;
  const std::string config = absolutePath(*path);
  auto status = platform::RunAsService(kServiceName, [&] { return serveAsService(config, io); });
  if (!status.ok()) {
    return ExitWith(io, Wrap("service run", Errorf("{}; in a console, run tidewatch serve",
                                                   status.error().message())));
  }
  return *status;
}

int printUsage(std::ostream& to, int status) {
  to << kServiceUsage;
  to.flush();
  return status;
}

}  // namespace

std::vector<std::string> ServiceArguments(const std::string& config_path) {
  return {"service", "run", "-config", absolutePath(config_path)};
}

int RunService(Args args, Io& io) {
  if (!platform::HasServiceManager()) {
    io.err << kServiceOnlyOnWindows;
    io.err.flush();
    return kExitUsage;
  }
  if (args.empty()) return printUsage(io.err, kExitUsage);
  const std::string& word = args[0];
  if (word == "help" || word == "-h" || word == "-help" || word == "--help") {
    return printUsage(io.out, kExitOk);
  }
  if (word == "install") return install(args.subspan(1), io);
  if (word == "uninstall") return uninstall(args.subspan(1), io);
  if (word == "run") return run(args.subspan(1), io);
  io.err << fmt::format("unknown service command {}\n\n{}", Quote(word), kServiceUsage);
  io.err.flush();
  return kExitUsage;
}

}  // namespace tw::cli
