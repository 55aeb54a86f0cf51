#pragma once

// Which mods a game server runs, as a list of mod ids (Steam Workshop item
// ids for ARK: Survival Evolved, CurseForge project ids for ARK: Survival
// Ascended). Three places can say it, and the first that does wins: the
// server's `mods` setting in Tidewatch, the `-mods=` option of its start
// command, and the ActiveMods line of [ServerSettings] in its
// GameUserSettings.ini (ShooterGame/Saved/Config/WindowsServer or
// LinuxServer under its installation folder).
//
// Plain functions without shared state; any thread may call them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tw::ark {

using ModIds = std::vector<std::string>;

// Larger GameUserSettings.ini files are refused unread.
inline constexpr size_t kMaxGameIniBytes = 4 * 1024 * 1024;

// A comma-separated list of mod ids ("731604991, 889745138"): white space
// around each id is dropped, and so are empty entries. An id that is not all
// decimal digits is "mod id \"X\" is not a number".
Result<ModIds> ParseModIdList(std::string_view list);

// The ActiveMods value of the [ServerSettings] section of an ini text
// (section and key names in any ASCII case; the first ActiveMods line
// counts); nullopt when the section has none. Errors as ParseModIdList's,
// after "ActiveMods: ".
Result<std::optional<ModIds>> ActiveModsFromIni(std::string_view ini);

// The value of a `-mods=` option in a command line text (bare, or quoted
// as `-mods="1,2"` or `"-mods=1,2"`; the option name in any ASCII case);
// nullopt when there is none. Errors as ParseModIdList's, after "-mods: ".
Result<std::optional<ModIds>> ModsFromCommandLine(std::string_view command_line);

// The GameUserSettings.ini files a server may read, WindowsServer first.
std::vector<std::filesystem::path> GameIniPaths(const std::filesystem::path& install_dir);

// The ActiveMods of the server installed in `install_dir`: from the newest
// written of its GameUserSettings.ini files (a server installed for both
// platforms reads the one it last wrote); nullopt when there is none, or
// when it has no ActiveMods line. Errors read "PATH: WHAT".
Result<std::optional<ModIds>> ActiveModsOfInstall(const std::filesystem::path& install_dir);

// Where a server's mod list came from.
enum class ModSource { kNone, kSetting, kCommandLine, kIni };

struct ServerMods {
  ModIds ids;
  ModSource source = ModSource::kNone;
};

// The mods of one server: `setting` (the mods setting; empty means unset)
// when set, else the `-mods=` option of `start_command`, else ActiveMods in
// `install_dir` (skipped when empty). Nothing found is an empty list from
// kNone. Errors name their source ("mods setting: ...", "-mods: ...",
// "PATH: ...").
Result<ServerMods> FindServerMods(std::string_view setting, std::string_view start_command,
                                  const std::filesystem::path& install_dir);

}  // namespace tw::ark
