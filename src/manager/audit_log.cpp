#include "manager/audit_log.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "base/append_file.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/platform/file.h"
#include "config/credentials.h"

namespace tw::manager {
namespace {

constexpr auto kDay = std::chrono::hours(24);

// One line of the chain: the entry's fields, then the hash of the line before.
struct AuditLine {
  AuditEntry entry;
  std::string prev;
};

inline auto JsonFields(const AuditLine*) {
  return std::make_tuple(json::Embed(&AuditLine::entry), json::Req("prev", &AuditLine::prev));
}

// The first line of a pruned file: the hash the chain goes on from, and when
// the older lines were dropped.
struct Continuation {
  std::string continues;
  WallTime time{};
};

inline auto JsonFields(const Continuation*) {
  return std::make_tuple(json::Req("continues", &Continuation::continues),
                         json::Req("time", &Continuation::time));
}

// The file cut into lines without their line feeds. A last line without a
// line feed is torn: a write stopped in the middle of it.
struct Lines {
  std::vector<std::string_view> whole;
  std::optional<std::string_view> torn;
};

Lines splitLines(std::string_view text) {
  Lines out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.torn = text.substr(start);
      break;
    }
    out.whole.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The hash that links a line to the next: SHA-256 in lower-case hex, the
// digest API tokens are stored as.
std::string lineHash(std::string_view line) { return config::HashToken(line); }

bool isHash(std::string_view text) {
  if (text.size() != kAuditChainStart.size()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The continuation a line is, if it is one: an object with "continues".
std::optional<Continuation> continuationOf(const boost::json::value& v) {
  if (!v.is_object() || !v.as_object().contains("continues")) return std::nullopt;
  Continuation c;
  if (!json::FromValue(v, c).ok()) return Continuation{};
  return c;
}

// The hash the line after `line` must carry in its `prev`: the one a
// continuation names, otherwise the line's own.
std::string hashAfter(std::string_view line) {
  if (auto v = json::Parse(line); v.ok()) {
    if (auto c = continuationOf(*v)) return c->continues;
  }
  return lineHash(line);
}

std::string joinLines(const std::vector<std::string_view>& lines, size_t from) {
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  return out;
}

// Why line `index` (from 0) does not go on from the line before it, told by
// where the line it does go on from is, if it is in the file at all.
Status brokenLink(const std::vector<std::string_view>& lines,
                  const std::vector<std::string>& hashes, size_t index, std::string_view prev) {
  const size_t number = index + 1;
  if (index == 0) {
    return Error("line 1: its prev is not the start of a chain (lines before it were removed)");
  }
  for (size_t j = 0; j < lines.size(); ++j) {
    if (j == index - 1 || hashes[j] != prev) continue;
    if (j > index) {
      return Errorf("line {}: it follows line {}, which comes after it (lines were moved)", number,
                    j + 1);
    }
    return Errorf("line {}: it follows line {}, not line {} (lines were inserted)", number, j + 1,
                  number - 1);
  }
  return Errorf(
      "line {}: it does not follow line {} (line {} was edited, or lines after it were removed)",
      number, number - 1, number - 1);
}

// Follows the chain from the first line to the last; `last_hash` ends as the
// hash a next line would carry.
Status checkChain(const Lines& lines, std::string& last_hash) {
  std::vector<std::string> hashes;
  hashes.reserve(lines.whole.size());
  for (std::string_view line : lines.whole) hashes.push_back(lineHash(line));

  std::string expected(kAuditChainStart);
  for (size_t i = 0; i < lines.whole.size(); ++i) {
    const size_t number = i + 1;
    auto v = json::Parse(lines.whole[i]);
    if (!v.ok() || !v->is_object()) return Errorf("line {}: not a JSON object", number);
    if (auto c = continuationOf(*v)) {
      if (i != 0) return Errorf("line {}: a continuation that is not the first line", number);
      if (!isHash(c->continues)) return Error("line 1: the continuation names no hash");
      expected = c->continues;
      continue;
    }
    AuditLine l;
    if (!json::FromValue(*v, l).ok() || !isHash(l.prev)) {
      return Errorf("line {}: no prev hash", number);
    }
    if (l.prev != expected) return brokenLink(lines.whole, hashes, i, l.prev);
    expected = hashes[i];
  }
  if (lines.torn) {
    return Errorf("line {}: cut short, a write did not finish", lines.whole.size() + 1);
  }
  last_hash = expected;
  return {};
}

}  // namespace

Result<std::unique_ptr<AuditLog>> AuditLog::Open(const std::filesystem::path& dir, int keep_days,
                                                 Clock& clock) {
  if (Status st = MakeDirs(dir); !st.ok()) return st;
  std::unique_ptr<AuditLog> log(new AuditLog(dir / kAuditLogName, keep_days, clock));
  MutexLock lock(log->mu_);
  if (Status st = log->recoverLocked(); !st.ok()) return st;
  return log;
}

Status AuditLog::recoverLocked() {
  auto text = ReadFile(path_);
  if (!text && text.error().IsNotFound()) {
    last_hash_ = std::string(kAuditChainStart);
    damaged_ = false;
    return {};
  }
  if (!text) return text.error();
  const Lines lines = splitLines(*text);
  if (lines.torn) {
    if (Status st = WriteFileAtomic(path_, joinLines(lines.whole, 0)); !st.ok()) return st;
    Logf(LogLevel::kWarn, "audit log: cut off an unfinished last line of {} bytes",
         lines.torn->size());
  }
  last_hash_ = lines.whole.empty() ? std::string(kAuditChainStart) : hashAfter(lines.whole.back());
  damaged_ = false;
  return {};
}

// Appends `bytes` and makes them durable before the next line may follow.
Status AuditLog::writeSynced(const std::string& bytes) const {
  TW_ASSIGN_OR_RETURN(platform::File file, platform::File::OpenAppend(path_));
  TW_RETURN_IF_ERROR(file.WriteAll(bytes));
  TW_RETURN_IF_ERROR(file.Sync());
  return file.Close();
}

Status AuditLog::Append(AuditEntry entry) {
  if (entry.time == WallTime{}) entry.time = clock_.Now();
  MutexLock lock(mu_);
  if (damaged_) {
    if (Status st = recoverLocked(); !st.ok()) return st;
  }
  std::string line = json::Marshal(AuditLine{std::move(entry), last_hash_});
  std::string bytes = line + '\n';

  Status st = writeSynced(bytes);
  if (!st.ok()) {
    damaged_ = true;
    return st;
  }
  last_hash_ = lineHash(line);
  return {};
}

Status AuditLog::Prune() {
  const WallTime now = clock_.Now();
  const WallTime cutoff = now - keep_days_ * kDay;
  MutexLock lock(mu_);
  if (damaged_) {
    if (Status st = recoverLocked(); !st.ok()) return st;
  }
  auto text = ReadFile(path_);
  if (!text && text.error().IsNotFound()) return {};
  if (!text) return text.error();
  const Lines lines = splitLines(*text);

  // The lines dropped are the entries from the start (after a continuation
  // of an earlier prune) up to the first one that is recent enough or that
  // cannot be read.
  size_t first_kept = 0;
  size_t dropped = 0;
  for (size_t i = 0; i < lines.whole.size(); ++i) {
    auto v = json::Parse(lines.whole[i]);
    if (!v.ok()) break;
    if (i == 0 && continuationOf(*v)) {
      first_kept = 1;
      continue;
    }
    AuditLine l;
    if (!json::FromValue(*v, l).ok() || l.entry.time >= cutoff) break;
    ++dropped;
    first_kept = i + 1;
  }
  if (dropped == 0) return {};

  // The kept lines go on from the last line dropped, an entry.
  std::string rewritten = json::Marshal(Continuation{lineHash(lines.whole[first_kept - 1]), now});
  rewritten += '\n';
  rewritten += joinLines(lines.whole, first_kept);
  return WriteFileAtomic(path_, rewritten);
}

Result<AuditChain> AuditLog::Verify(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  const Lines lines = splitLines(*text);
  AuditChain chain;
  chain.lines = static_cast<int64_t>(lines.whole.size() + (lines.torn ? 1 : 0));
  if (Status st = checkChain(lines, chain.last_hash); !st.ok()) {
    chain.broken = st.message();
    chain.last_hash.clear();
  }
  return chain;
}

}  // namespace tw::manager
