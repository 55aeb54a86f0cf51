#include "manager/steamcmd.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "ark/keyvalues.h"
#include "ark/steam_manifest.h"
#include "base/ascii.h"
#include "base/platform/command_words.h"
#include "base/process.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace tw::manager {

namespace {

constexpr std::string_view kSteamcmdContext = "steamcmd";
// Exit statuses of a command the interpreter could not find: sh's and cmd's.
constexpr std::string_view kShNotFound = "exit status 127";
constexpr std::string_view kCmdNotFound = "exit status 9009";
// The most of steamcmd's last line that an error shows.
constexpr size_t kMaxLastLine = 200;

Status checkAppId(std::string_view app_id) {
  if (ark::IsSteamNumber(app_id)) return Status();
  return Errorf("steamcmd: app id {} is not a number", Quote(app_id));
}

// Where the app's block begins: the last line that is the quoted app id
// alone with a brace after it (steamcmd may print a cached block first), and
// that line's number; npos when there is none.
std::pair<size_t, int> findAppBlock(std::string_view output, std::string_view app_id) {
  const std::string key = "\"" + std::string(app_id) + "\"";
  std::pair<size_t, int> found{std::string_view::npos, 0};
  int line_no = 1;
  for (size_t start = 0; start < output.size(); ++line_no) {
    size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? end : end - start);
    if (TrimAscii(line) == key && end != std::string_view::npos) {
      std::string_view after = TrimAscii(output.substr(end + 1));
      if (after.starts_with('{')) found = {start, line_no};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

std::string lastLine(std::string_view output) {
  std::string_view text = utf8::TrimSpace(output);
  size_t nl = text.find_last_of('\n');
  if (nl != std::string_view::npos) text = utf8::TrimSpace(text.substr(nl + 1));
  return std::string(text.substr(0, kMaxLastLine));
}

Status notFound(const std::string& program) {
  return Errorf("steamcmd: program {} not found", Quote(program));
}

Status runError(const std::string& program, const ProcessOutcome& run, Nanos limit) {
  const Status& st = run.status;
  if (st.IsTimeout()) {
    return Status(Status::Code::kTimeout,
                  fmt::format("steamcmd: no answer within {}", FormatDuration(limit)));
  }
  if (st.IsCancelled()) return Wrap(kSteamcmdContext, st);
  if (st.message() == kShNotFound || st.message() == kCmdNotFound) {
    return notFound(program);
  }
  std::string last = lastLine(run.output);
  if (last.empty()) return Wrap(kSteamcmdContext, st);
  return Wrap(kSteamcmdContext, Status(st.code(), st.message() + ": " + last));
}

}  // namespace

std::string DefaultSteamcmd() { return platform::ProgramFileName("steamcmd"); }

Result<std::string> SteamcmdAppInfoCommand(const std::string& program, std::string_view app_id) {
  if (Status st = checkAppId(app_id); !st.ok()) return st;
  auto line = platform::JoinCommandWords({program.empty() ? DefaultSteamcmd() : program, "+login",
                                          "anonymous", "+app_info_update", "1", "+app_info_print",
                                          std::string(app_id), "+quit"});
  if (!line) return Wrap(kSteamcmdContext, line.error());
  return line;
}

Result<std::string> PublicBuildFromAppInfo(std::string_view output, std::string_view app_id) {
  auto [start, line_no] = findAppBlock(output, app_id);
  if (start == std::string_view::npos) {
    return Errorf("steamcmd: no app info for {} in its output", app_id);
  }
  auto block = ark::ParseLeadingKeyValue(output.substr(start), line_no);
  if (!block) return Wrap(fmt::format("steamcmd: app info for {}", app_id), block.error());
  const std::string* build = block->ValueAt({"depots", "branches", "public", "buildid"});
  if (build == nullptr) return Errorf("steamcmd: no public build of app {}", app_id);
  if (!ark::IsSteamNumber(*build)) {
    return Errorf("steamcmd: public build id {} of app {} is not a number", Quote(*build), app_id);
  }
  return *build;
}

Result<std::string> LatestBuild(const std::string& program, std::string_view app_id,
                                std::stop_token stop, Nanos limit) {
  const std::string shown = program.empty() ? DefaultSteamcmd() : program;
  auto command = SteamcmdAppInfoCommand(program, app_id);
  if (!command) return command.error();
  // A path is looked for here: the interpreters tell a missing one apart
  // from a failing program only for names they look up on the PATH.
  if (std::filesystem::path(shown).has_parent_path() && !std::filesystem::exists(shown)) {
    return notFound(shown);
  }
  ProcessOutcome run = RunCommandLine(*command, limit, std::move(stop));
  if (!run.status.ok()) return runError(shown, run, limit);
  return PublicBuildFromAppInfo(run.output, app_id);
}

}  // namespace tw::manager
