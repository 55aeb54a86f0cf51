/*
 * Works out which mods a server runs by asking three sources in turn: an explicit setting, the
 * start command's option, and the newest settings file under the installation folder. The readers
 * return an optional list inside a Result, which keeps "not given" apart from "given but empty"
 * and from "unreadable". FindServerMods moves on to the next source only in the first case. All
 * three sources share ParseModIdList, so the same list rules hold everywhere.
 */
#include "ark/mods.h"

#include <utility>

#include "ark/keyvalues.h"
#include "ark/steam_manifest.h"
#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/quote.h"

namespace tw::ark {

namespace {

constexpr std::string_view kServerSection = "ServerSettings";
constexpr std::string_view kActiveModsKey = "ActiveMods";
constexpr std::string_view kModsOption = "-mods=";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c) { return kAsciiBlanks.find(c) != std::string_view::npos; }

// The next line of `rest` without its line end; `rest` moves past it.
std::string_view nextLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// The optional returned on success is always filled, even for an empty list, so a key or option
// that is present without ids still counts as found.
Result<std::optional<ModIds>> wrapped(std::string_view context, std::string_view list) {
  auto ids = ParseModIdList(list);
  if (!ids) return Wrap(context, ids.error());
  return std::optional<ModIds>(std::move(*ids));
}

// The value after a `-mods=` starting at `at`: up to the closing quote when
// it is quoted, else up to white space or a quote.
std::string_view optionValue(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at);
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    // Without a closing quote, find gives npos and the value runs to the end of the text.
    return rest.substr(0, rest.find('"'));
  }
  size_t end = 0;
  while (end < rest.size() && !isBlank(rest[end]) && rest[end] != '"') ++end;
  return rest.substr(0, end);
}

}  // namespace

// Order and duplicates are kept, and empty entries are skipped: "12, ,34," gives 12 and 34. One
// entry that is not a number fails the whole list.
Result<ModIds> ParseModIdList(std::string_view list) {
  ModIds ids;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view id = TrimAscii(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (id.empty()) continue;
    if (!IsSteamNumber(id)) return Errorf("mod id {} is not a number", Quote(id));
    ids.emplace_back(id);
  }
  return ids;
}

Result<std::optional<ModIds>> ActiveModsFromIni(std::string_view ini) {
  // A byte order mark left in place would keep a section header on the first line from starting
  // with '['.
  if (ini.starts_with(kUtf8Bom)) ini.remove_prefix(kUtf8Bom.size());
  bool in_server_section = false;
  while (!ini.empty()) {
    std::string_view line = TrimAscii(nextLine(ini));
    if (line.starts_with('[') && line.ends_with(']')) {
      // Set anew at each header, so leaving the section clears it and a later section of the same
      // name is read too. The length cannot underflow, since a line passing both tests has at
      // least two characters.
      in_server_section = SameKey(TrimAscii(line.substr(1, line.size() - 2)), kServerSection);
      continue;
    }
    if (!in_server_section) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !SameKey(TrimAscii(line.substr(0, eq)), kActiveModsKey)) {
      continue;
    }
    // The first matching key decides; later ones are not looked at.
    return wrapped(kActiveModsKey, line.substr(eq + 1));
  }
  return std::optional<ModIds>();
}

Result<std::optional<ModIds>> ModsFromCommandLine(std::string_view command_line) {
  for (size_t at = 0; at + kModsOption.size() <= command_line.size(); ++at) {
    // The option must start the text or follow a blank or a quote, so "x-mods=5" does not match.
    if (at > 0 && !isBlank(command_line[at - 1]) && command_line[at - 1] != '"') continue;
    if (!SameKey(command_line.substr(at, kModsOption.size()), kModsOption)) continue;
    return wrapped("-mods", optionValue(command_line, at + kModsOption.size()));
  }
  return std::optional<ModIds>();
}

std::vector<std::filesystem::path> GameIniPaths(const std::filesystem::path& install_dir) {
  const std::filesystem::path config = install_dir / "ShooterGame" / "Saved" / "Config";
  return {config / "WindowsServer" / "GameUserSettings.ini",
          config / "LinuxServer" / "GameUserSettings.ini"};
}

Result<std::optional<ModIds>> ActiveModsOfInstall(const std::filesystem::path& install_dir) {
  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newest_time;
  for (const std::filesystem::path& path : GameIniPaths(install_dir)) {
    std::error_code ec;
    auto written = std::filesystem::last_write_time(path, ec);
    if (ec) continue;
    // The comparison is strict, so on equal times the earlier path of GameIniPaths wins.
    if (!newest || written > newest_time) {
      newest = path;
      newest_time = written;
    }
  }
  if (!newest) return std::optional<ModIds>();
  auto text = ReadRegularFile(*newest, kMaxGameIniBytes);
  // The file can vanish between the time check and the read; that counts as having no file.
  if (!text && text.error().IsNotFound()) return std::optional<ModIds>();
  if (!text) return text.error();
  auto mods = ActiveModsFromIni(*text);
  if (!mods) return Wrap(newest->string(), mods.error());
  return mods;
}

// A source that fails ends the search with its error instead of falling through to a weaker one,
// so a mistyped setting is not hidden by the settings file.
Result<ServerMods> FindServerMods(std::string_view setting, std::string_view start_command,
                                  const std::filesystem::path& install_dir) {
  if (!TrimAscii(setting).empty()) {
    auto ids = ParseModIdList(setting);
    if (!ids) return Wrap("mods setting", ids.error());
    return ServerMods{.ids = std::move(*ids), .source = ModSource::kSetting};
  }
  auto option = ModsFromCommandLine(start_command);
  if (!option) return option.error();
  // The first star opens the Result and the second the optional; an option with an empty list
  // stops here as well.
  if (*option) return ServerMods{.ids = std::move(**option), .source = ModSource::kCommandLine};
  if (install_dir.empty()) return ServerMods{};
  auto active = ActiveModsOfInstall(install_dir);
  if (!active) return active.error();
  if (*active) return ServerMods{.ids = std::move(**active), .source = ModSource::kIni};
  return ServerMods{};
}

}  // namespace tw::ark
