/*
 * Builds the text of a simulated server's log and appends it through AppendFile, keeping no file
 * open between calls. Begin sets up the folder, clears the old log out of the way and restarts the
 * frame count; Lines then continues that count, while Raw leaves it alone. Times come from the
 * injected clock and pass through CalendarOf, for stamps and backup names alike. An empty path_ is
 * the one sign that logging is off, and the public writers then return success.
 */
#include "fakeark/game_log.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "base/append_file.h"

namespace tw::fakeark {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// The engine numbers frames in three places.
constexpr int kFrameModulus = 1000;
// The game port the command line names; the simulated server opens none.
constexpr int kGamePort = 7777;

std::filesystem::path logFolder(const std::filesystem::path& install_dir) {
  return install_dir / "ShooterGame" / "Saved" / "Logs";
}

}  // namespace

CalendarTime CalendarOf(WallTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, so even a moment before 1970 gets the right day and a time of
  // day that is not negative.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss hms(floor<milliseconds>(t - day));
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count()),
          static_cast<int>(hms.subseconds().count())};
}

std::string EngineStamp(WallTime t, int frame) {
  const CalendarTime c = CalendarOf(t);
  // Only the printed number wraps: frame 1007 appears as "[  7]", while the caller's count goes
  // on.
  return fmt::format("[{:04}.{:02}.{:02}-{:02}.{:02}.{:02}:{:03}][{:>3}]", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, c.millisecond, frame % kFrameModulus);
}

std::string JoinedText(const OnlinePlayer& p) {
  return fmt::format("{} [UniqueNetId:{} Platform:{}] joined this ARK!", p.name, p.steam_id,
                     p.platform);
}

std::string LeftText(const OnlinePlayer& p) {
  return fmt::format("{} [UniqueNetId:{} Platform:{}] left this ARK!", p.name, p.steam_id,
                     p.platform);
}

std::string StartedText(std::string_view session_name) {
  return fmt::format("Server: \"{}\" has successfully started!", session_name);
}

// The clock is kept by reference, so it must outlive the log.
GameLog::GameLog(const std::filesystem::path& install_dir, const Clock& clock)
    : path_(install_dir.empty() ? std::filesystem::path()
                                : logFolder(install_dir) / "ShooterGame.log"),
      clock_(clock) {}

std::string GameLog::stamp(int frame) const { return EngineStamp(clock_.Now(), frame); }

Status GameLog::Begin(const LogStart& start) {
  if (path_.empty()) return Status();
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return Errorf("create {}: {}", path_.parent_path().string(), ec.message());
  // This must come before the append below, which would otherwise add the new opening to the
  // previous run's log. If the move fails, nothing is written.
  if (Status st = moveAside(); !st.ok()) return st;
  frame_ = 0;
  const CalendarTime now = CalendarOf(clock_.Now());
  std::string text = fmt::format("Log file open, {:02}/{:02}/{:02} {:02}:{:02}:{:02}{}", now.month,
                                 now.day, now.year % 100, now.hour, now.minute, now.second, kCrlf);
  text += fmt::format(
      "{}LogInit: Command Line: "
      "{}?listen?SessionName=\"{}\"?Port={}?MaxPlayers={} -server "
      "-log{}",
      stamp(frame_), start.map, start.session_name, kGamePort, start.max_players, kCrlf);
  text += fmt::format("{}ARK Version: {}{}", stamp(frame_), start.version, kCrlf);
  return AppendFile(path_, text);
}

Status GameLog::Lines(const std::vector<std::string>& texts) {
  if (path_.empty() || texts.empty()) return Status();
  std::string out;
  for (const auto& t : texts) {
    // The count rises before it is used: the opening lines carry frame 0, so the first line after
    // Begin carries 1.
    out += stamp(++frame_);
    out += t;
    out += kCrlf;
  }
  return AppendFile(path_, out);
}

Status GameLog::Raw(std::string_view bytes) {
  if (path_.empty()) return Status();
  return AppendFile(path_, bytes);
}

Status GameLog::moveAside() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return Status();
  const CalendarTime c = CalendarOf(clock_.Now());
  const std::string base = fmt::format("ShooterGame-backup-{:04}.{:02}.{:02}-{:02}.{:02}.{:02}",
                                       c.year, c.month, c.day, c.hour, c.minute, c.second);
  std::filesystem::path aside = path_.parent_path() / (base + ".log");
  // Two starts within one second share a base name, so the second backup gets "-2", the third
  // "-3". The search matters because a POSIX rename silently replaces an existing target.
  for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
    aside = path_.parent_path() / fmt::format("{}-{}.log", base, n);
  }
  std::filesystem::rename(path_, aside, ec);
  if (ec) return Errorf("move {} aside: {}", path_.string(), ec.message());
  return Status();
}

}  // namespace tw::fakeark
