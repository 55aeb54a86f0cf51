// tidewatch-fakeark: simulated ARK servers for demos and manual tests.
//
// Prints first the ports actually bound, in server order,
//   ports rcon=PORT,PORT,... query=PORT,PORT,...
// (query=off without query ports), so that a script that lets the operating
// system choose them (-rcon-port 0 -query-port 0) reads them from that line;
// then one line per server,
//   server N rcon=127.0.0.1:PORT query=127.0.0.1:PORT name=NAME
// (query=off without a query port); then serves until SIGINT or SIGTERM.
// With -print-commands every command a server receives is printed as it
// arrives, before it is answered, as
//   server N command "TEXT"
// (TEXT quoted with backslash escapes), one line each, flushed at once.
// With -game asa the servers speak ARK: Survival Ascended (no query ports:
// "query=off"); with -install-dir the server writes the game's log there
// (with -count above 1, server N in DIR/N). Exit status 0 after a signal, 1
// when a port cannot be bound or a log cannot be begun, 2 for bad options.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "base/flags.h"
#include "base/platform/console_stop.h"
#include "base/platform/std_streams.h"
#include "base/quote.h"
#include "fakeark/fakeark.h"
#include "fakeark/game_forms.h"

namespace {

constexpr int kMaxCount = 20000;
constexpr int kDefaultCrowd = 3;

// "ports rcon=P1,P2,... query=Q1,Q2,..." for the servers of `fleet`, in
// order; query=off when they have no query ports.
std::string portsLine(const tw::fakeark::Fleet& fleet) {
  std::string rcon, query;
  for (size_t i = 0; i < fleet.Size(); ++i) {
    const std::string_view sep = i == 0 ? "" : ",";
    rcon += fmt::format("{}{}", sep, fleet.At(i).RconPort());
    query += fmt::format("{}{}", sep, fleet.At(i).QueryPort());
  }
  if (fleet.Size() > 0 && fleet.At(0).QueryPort() == 0) query = "off";
  return fmt::format("ports rcon={} query={}", rcon, query);
}

int run(int argc, char** argv) {
  namespace fa = tw::fakeark;
  tw::FlagSet flags("tidewatch-fakeark");
  int64_t* rcon_port = flags.Int(
      "rcon-port", 27020, "RCON port of the first server (0: chosen by the operating system)");
  int64_t* query_port =
      flags.Int("query-port", 27015,
                "query port of the first server (0: chosen by the operating system, -1: none)");
  bool* no_query = flags.Bool("no-query", false, "no query ports (as -query-port -1)");
  std::string* password =
      flags.Password("password", "secret", "RCON password (secret when not given)");
  std::string* game = flags.String("game", "ase",
                                   "the game spoken: ase (ARK: Survival Evolved) or asa (ARK: "
                                   "Survival Ascended, which has no query ports)");
  std::string* install_dir = flags.String(
      "install-dir", "",
      "installation folder where the game's log is written, "
      "DIR/ShooterGame/Saved/Logs/ShooterGame.log (with -count above 1, server N in DIR/N)");
  std::string* name = flags.String("name", "Tidewatch Test Server", "server name");
  std::string* session_name = flags.String("session-name", "", "server name (as -name)");
  std::string* map =
      flags.String("map", "", "map name (default TheIsland; for -game asa TheIsland_WP)");
  int64_t* max_players = flags.Int("max-players", 70, "player slots");
  std::string* version =
      flags.String("version", "", "game version (default 1.0.0; for -game asa 25.49)");
  int64_t* count = flags.Int("count", 1, "number of servers, on consecutive ports");
  int64_t* players = flags.Int("players", 0, "players online on each server at start");
  bool* lively = flags.Bool("lively", false, "simulated players join, chat and leave now and then");
  int64_t* restart =
      flags.Int("restart-seconds", 0, "come back up this long after DoExit (0: stay down)");
  bool* print_commands =
      flags.Bool("print-commands", false, "print every command received, as it arrives");

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = flags.Parse(args, std::cerr)) return *code;
  const std::optional<fa::Game> played = fa::GameNamed(*game);
  if (!played) {
    fmt::print(stderr, "tidewatch-fakeark: -game must be ase or asa\n");
    return 2;
  }
  const fa::GameForms& forms = fa::FormsOf(*played);
  if (!session_name->empty()) *name = *session_name;
  if (*count < 1 || *count > kMaxCount) {
    fmt::print(stderr, "tidewatch-fakeark: -count must lie between 1 and {}\n", kMaxCount);
    return 2;
  }
  if (*rcon_port < 0 || *rcon_port + *count - 1 > 65535 || *query_port < fa::kNoQuery ||
      *query_port + *count - 1 > 65535) {
    fmt::print(stderr, "tidewatch-fakeark: the ports must lie between 0 and 65535\n");
    return 2;
  }

  fa::FleetOptions fo;
  fo.count = static_cast<size_t>(*count);
  fo.rcon_base = static_cast<int>(*rcon_port);
  fo.query_base = *no_query ? fa::kNoQuery : static_cast<int>(*query_port);
  fo.server.game = *played;
  fo.server.install_dir = *install_dir;
  fo.server.password = *password;
  fo.server.name = *name;
  fo.server.map = map->empty() ? std::string(forms.default_map) : *map;
  fo.server.version = version->empty() ? std::string(forms.default_version) : *version;
  fo.server.max_players = static_cast<int>(*max_players);
  fo.server.restart_after = std::chrono::seconds(std::max<int64_t>(*restart, 0));
  // Guards stdout against the command watches; made before the fleet, so
  // that it outlives the fleet's I/O threads.
  std::mutex out_mu;
  auto fleet = fa::Fleet::Start(fo);
  if (!fleet) {
    fmt::print(stderr, "tidewatch-fakeark: {}\n", fleet.error().message());
    return 1;
  }

  // The stop signals are caught before anything is printed, so that a script
  // may stop the fleet as soon as it has read the ports.
  boost::asio::io_context io;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([](boost::system::error_code, int) {});
  tw::platform::ForwardConsoleStops();

  // The I/O threads print the commands, after the lines of the ports.
  std::unique_lock out_lock(out_mu);
  fmt::print("{}\n", portsLine(**fleet));
  for (size_t i = 0; i < (*fleet)->Size(); ++i) {
    fa::Server& s = (*fleet)->At(i);
    if (*print_commands) {
      s.WatchCommands([&out_mu, n = i + 1](const fa::Received& r) {
        std::lock_guard lock(out_mu);
        fmt::print("server {} command {}\n", n, tw::Quote(r.command));
        std::fflush(stdout);
      });
    }
    for (int64_t p = 0; p < *players; ++p) {
      s.AddPlayer(fmt::format("Survivor {}", p + 1),
                  fa::NumberedPlayerId(*played, static_cast<uint64_t>(p + 1)));
    }
    if (*lively) s.SetLively(*players > 0 ? static_cast<int>(*players) : kDefaultCrowd);
    const std::string query = s.QueryAddr().empty() ? "off" : s.QueryAddr();
    fmt::print("server {} rcon={} query={} name={}\n", i + 1, s.RconAddr(), query,
               fo.count > 1 ? fmt::format("{} {}", *name, i + 1) : *name);
  }
  std::fflush(stdout);
  out_lock.unlock();
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tw::platform::UseByteExactOutput();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "tidewatch-fakeark: {}\n", e.what());
    return 1;
  }
}
