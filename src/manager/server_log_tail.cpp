#include "manager/server_log_tail.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ark/console.h"

namespace tw::manager {
namespace {

// The bytes asked of the file at a time.
constexpr size_t kReadChunk = 64 * 1024;
// "[2026.01.05-10.00.00:001]": the length of the engine stamp's first part.
constexpr size_t kStampLength = 25;

// The digits of `text` from `at`, `n` of them, as a number; -1 if any is not one.
int digitsAt(std::string_view text, size_t at, size_t n) {
  int value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The moment of a line's engine stamp "[YYYY.MM.DD-HH.MM.SS:mmm]" (UTC), when
// the line begins with a valid one.
std::optional<WallTime> stampOf(std::string_view line) {
  if (line.size() < kStampLength || line[0] != '[' || line[kStampLength - 1] != ']') {
    return std::nullopt;
  }
  constexpr std::string_view kForm = "[0000.00.00-00.00.00:000]";
  int fields[7];
  size_t field = 0;
  for (size_t i = 1; i < kStampLength - 1; ++i) {
    if (kForm[i] != '0') {
      if (line[i] != kForm[i]) return std::nullopt;
      continue;
    }
    size_t end = i;
    while (kForm[end] == '0') ++end;
    fields[field++] = digitsAt(line, i, end - i);
    if (fields[field - 1] < 0) return std::nullopt;
    i = end - 1;
  }
  const std::chrono::year_month_day date{std::chrono::year(fields[0]),
                                         std::chrono::month(static_cast<unsigned>(fields[1])),
                                         std::chrono::day(static_cast<unsigned>(fields[2]))};
  if (!date.ok() || fields[3] > 23 || fields[4] > 59 || fields[5] > 60) return std::nullopt;
  return WallTime(std::chrono::sys_days(date)) + std::chrono::hours(fields[3]) +
         std::chrono::minutes(fields[4]) + std::chrono::seconds(fields[5]) +
         std::chrono::milliseconds(fields[6]);
}

// Whether the same file is still at the path: the same identity, and no
// shorter than what was read of it.
bool sameFile(const FileStamp& followed, const FileStamp& now, int64_t offset) {
  return followed.device == now.device && followed.file == now.file && now.size >= offset;
}

}  // namespace

ServerLogTail::ServerLogTail(std::filesystem::path install_dir, std::string_view log_file)
    : dir_(std::move(install_dir)), path_(dir_ / std::filesystem::path(log_file)) {}

void ServerLogTail::restart() {
  followed_.reset();
  offset_ = 0;
  partial_.clear();
  skipping_ = false;
  facts_ = ServerLogFacts{};
}

Result<std::vector<ark::LogJoin>> ServerLogTail::Read() {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir_, ec)) {
    restart();
    return Error(fmt::format("installation folder {} not found", dir_.string()));
  }
  Result<FileStamp> stamp = StampOf(path_);
  if (!stamp) {
    restart();
    // The game has not begun its log yet (or is moving it aside): nothing to read.
    if (stamp.error().IsNotFound()) return std::vector<ark::LogJoin>{};
    return stamp.error();
  }
  if (followed_ && !sameFile(*followed_, *stamp, offset_)) restart();
  followed_ = *stamp;

  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    restart();
    return Error(fmt::format("open {}: cannot be opened for reading", path_.string()));
  }
  std::vector<ark::LogJoin> joins;
  if (!in.seekg(offset_)) {
    restart();
    return Error(fmt::format("read {}: cannot seek to byte {}", path_.string(), offset_));
  }
  std::string chunk(kReadChunk, '\0');
  size_t taken = 0;
  while (taken < kMaxLogRead) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    offset_ += got;
    taken += static_cast<size_t>(got);
    take(std::string_view(chunk.data(), static_cast<size_t>(got)), joins);
  }
  if (in.bad()) {
    restart();
    return Error(fmt::format("read {}: input error", path_.string()));
  }
  return joins;
}

void ServerLogTail::take(std::string_view bytes, std::vector<ark::LogJoin>& joins) {
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    if (!skipping_) {
      const size_t room = kMaxServerLogLine - partial_.size();
      partial_.append(piece.substr(0, room));
      // A line that fills the bound is read as it stands; its rest is dropped.
      if (piece.size() >= room && partial_.size() == kMaxServerLogLine) {
        line(partial_, joins);
        skipping_ = true;
      }
    }
    if (lf == std::string_view::npos) return;
    if (!skipping_) line(partial_, joins);
    partial_.clear();
    skipping_ = false;
    bytes.remove_prefix(lf + 1);
  }
}

void ServerLogTail::line(std::string_view text, std::vector<ark::LogJoin>& joins) {
  if (text.starts_with(kLogClosedText)) {
    facts_.closed = true;
    return;
  }
  std::visit(
      [&](auto&& fact) {
        using T = std::decay_t<decltype(fact)>;
        if constexpr (std::is_same_v<T, ark::LogVersion>) {
          facts_.version = ark::Clean(fact.version);
        } else if constexpr (std::is_same_v<T, ark::LogCommandLine>) {
          facts_.map = ark::Clean(fact.map);
          facts_.session_name = ark::Clean(fact.session_name);
          facts_.max_players = fact.max_players;
        } else if constexpr (std::is_same_v<T, ark::LogStarted>) {
          facts_.started = true;
          facts_.started_at = stampOf(text);
          if (facts_.session_name.empty()) facts_.session_name = ark::Clean(fact.name);
        } else if constexpr (std::is_same_v<T, ark::LogJoin>) {
          joins.push_back(std::move(fact));
        }
      },
      ark::ParseLogLine(text));
}

}  // namespace tw::manager
