#include "manager/event_log.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/json_record.h"
#include "base/log.h"

namespace tw::manager {
namespace {

// The read-back buffer starts this large and doubles up to kMaxLogLine.
constexpr size_t kReadBufferStart = 64 * 1024;

// The most digits an id read from the start of an over-long line may have;
// more would not fit an int64_t, and no log holds that many events.
constexpr size_t kMaxIdDigits = 18;

// Decodes log lines as Events. The common case, a line of valid UTF-8, is
// parsed into reused storage so that reading back a large log allocates
// little; anything the fast parser refuses goes through json::Unmarshal,
// which decides the same way every JSON text Tidewatch reads is decided
// (invalid UTF-8 read as U+FFFD, syntax errors refused). One decoder serves
// one read-back on one thread.
class LineDecoder {
 public:
  LineDecoder() : parser_(boost::json::storage_ptr(), options(), temp_, sizeof temp_) {}

  // Decodes `line` into `out`, which is reset first. Returns whether it is
  // an Event.
  bool Decode(std::string_view line, Event& out) {
    if (line.empty()) return false;  // The common damage; no JSON text is empty.
    reset(out);
    if (std::optional<bool> ok = decodeFast(line, out)) return *ok;
    reset(out);
    return json::Unmarshal(line, out).ok();
  }

 private:
  // Nesting deeper than json::kMaxDepth makes a line unreadable, as for
  // every other JSON text Tidewatch reads.
  static boost::json::parse_options options() { return json::ParseOptions(false); }

  // Whether the line is an Event, or nullopt when the fast parser refuses
  // the text.
  std::optional<bool> decodeFast(std::string_view line, Event& out) {
    std::optional<bool> ok;
    parser_.reset(boost::json::storage_ptr(&resource_));
    boost::system::error_code ec;
    parser_.write(line.data(), line.size(), ec);
    if (!ec) {
      boost::json::value jv = parser_.release();
      ok = json::FromValue(jv, out).ok();
    }
    parser_.reset();
    resource_.release();
    return ok;
  }

  // Empties the record but keeps the capacity of its texts.
  static void reset(Event& e) {
    e.id = 0;
    e.time = WallTime{};
    e.server.clear();
    e.type.clear();
    e.actor.clear();
    e.message.clear();
    e.detail.clear();
    e.steam_id.clear();
  }

  unsigned char temp_[4096];
  unsigned char arena_[16 * 1024];
  boost::json::monotonic_resource resource_{arena_, sizeof arena_};
  boost::json::parser parser_;
};

// Calls `fn` with each line of the file (line feed removed, and a carriage
// return before it). A line that together with its line feed does not fit in
// kMaxLogLine bytes is passed over, and reading goes on after it: one
// over-long line must not cost the history behind it; `skipped` gets the
// first kMaxLogLine bytes of each such line. Stops at the end or at a read
// error.
template <typename Fn, typename SkipFn>
void forEachLine(platform::File& file, Fn&& fn, SkipFn&& skipped) {
  std::vector<char> buf(kReadBufferStart);
  size_t start = 0;  // First byte of the current line.
  size_t end = 0;    // End of the bytes read.
  size_t scan = 0;   // Where the search for a line feed goes on.
  bool eof = false;
  bool skipping = false;  // Inside an over-long line: its bytes are dropped.
  auto emit = [&](size_t from, size_t to) {
    if (skipping) return;
    if (to > from && buf[to - 1] == '\r') --to;
    fn(std::string_view(buf.data() + from, to - from));
  };
  for (;;) {
    if (scan < end) {
      const void* nl = std::memchr(buf.data() + scan, '\n', end - scan);
      if (nl != nullptr) {
        size_t at = static_cast<const char*>(nl) - buf.data();
        emit(start, at);
        skipping = false;
        start = scan = at + 1;
        continue;
      }
      scan = end;
    }
    if (eof) {
      if (start < end) emit(start, end);
      return;
    }
    // Make room: move the partial line to the front, and grow the buffer when
    // the line alone fills it.
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      scan -= start;
      start = 0;
    }
    if (end == buf.size()) {
      if (buf.size() >= kMaxLogLine) {
        // Too long to keep: drop what was read of it and pass over the rest
        // up to its line feed.
        if (!skipping) skipped(std::string_view(buf.data(), end));
        skipping = true;
        start = scan = end = 0;
      } else {
        buf.resize(std::min(buf.size() * 2, kMaxLogLine));
      }
    }
    Result<size_t> n = file.Read(std::span(buf.data() + end, buf.size() - end));
    if (!n) return;
    if (*n == 0) eof = true;
    end += *n;
  }
}

// The id of an event line from its first bytes: the hub writes the id as the
// record's first key ({"id":N,...}), so an over-long line still gives it.
// Blanks between the tokens and the key's case are allowed, as when a line
// is read whole; nullopt when the bytes do not begin that way.
std::optional<int64_t> leadingId(std::string_view text) {
  size_t at = 0;
  auto blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
  };
  auto token = [&](std::string_view want) {
    blanks();
    if (AsciiLower(text.substr(at, want.size())) != want) return false;
    at += want.size();
    return true;
  };
  if (!token("{") || !token("\"id\"") || !token(":")) return std::nullopt;
  blanks();
  int64_t id = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    if (digits == kMaxIdDigits) return std::nullopt;
    id = id * 10 + (text[at] - '0');
  }
  if (digits == 0) return std::nullopt;
  return id;
}

// What numbering must go past for a line the read-back passed over, given
// `seq`, the highest id before it. A line that begins as a JSON object is
// taken for an event: its own id when its first bytes give one, else the id
// after `seq`, since it was most likely written as the next event. Anything
// else (a run of filler, text that is no JSON) holds no event.
int64_t idOfSkippedLine(std::string_view prefix, int64_t seq) {
  if (std::optional<int64_t> id = leadingId(prefix)) return std::max(seq, *id);
  const size_t first = prefix.find_first_not_of(" \t\r");
  if (first != std::string_view::npos && prefix[first] == '{') return seq + 1;
  return seq;
}

// The highest event id in the log file at `path`; 0 when it holds none or
// cannot be read.
int64_t highestId(const std::filesystem::path& path) {
  Result<platform::File> file = platform::File::OpenRead(path);
  if (!file) return 0;
  Event scratch;
  LineDecoder decoder;
  int64_t seq = 0;
  forEachLine(
      *file,
      [&](std::string_view line) {
        if (decoder.Decode(line, scratch)) seq = std::max(seq, scratch.id);
      },
      [&](std::string_view prefix) { seq = idOfSkippedLine(prefix, seq); });
  return seq;
}

// Whether the last of the `size` bytes of the file at `path` is other than
// a line feed; false when it cannot be read.
bool endsInsideALine(const std::filesystem::path& path, int64_t size) {
  std::ifstream in(path, std::ios::binary);
  char last = '\n';
  const bool got = size > 0 && in.seekg(size - 1) && in.get(last);
  return got && last != '\n';
}

}  // namespace

EventLog::EventLog(const std::filesystem::path& data_dir)
    : path_(data_dir / kLogName), rotated_path_(data_dir / kRotatedLogName) {}

EventLog::Contents EventLog::ReadBack(size_t keep) const {
  // The rotated generation gives only its ids: numbering goes on after the
  // highest id of both files, so that a rotation followed by a restart never
  // hands out an id a second time.
  Contents out;
  out.last_id = highestId(rotated_path_);
  Result<platform::File> file = platform::File::OpenRead(path_);
  if (!file || keep == 0) return out;
  // Events are decoded into a circular buffer of plain records whose texts
  // keep their capacity from line to line.
  std::vector<Event>& kept = out.newest;
  kept.reserve(keep);
  size_t head = 0;
  Event scratch;
  LineDecoder decoder;
  forEachLine(
      *file,
      [&](std::string_view line) {
        if (!decoder.Decode(line, scratch) || scratch.id < 1) return;
        if (kept.size() < keep) {
          kept.push_back(scratch);
        } else {
          kept[head] = scratch;
          head = (head + 1) % keep;
        }
        out.last_id = std::max(out.last_id, scratch.id);
      },
      // A passed-over line is not shown, but its id is never handed out again.
      [&](std::string_view prefix) { out.last_id = idOfSkippedLine(prefix, out.last_id); });
  std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(head), kept.end());
  return out;
}

Status EventLog::Open() {
  Result<platform::File> file = platform::File::OpenAppend(path_);
  if (!file) return file.error();
  const Result<int64_t> size = file->Size();
  size_ = size ? *size : 0;
  // A log whose last line was cut short (a write that never finished) gets
  // its line ended first, so that the next event is a line of its own and
  // is read back, instead of joining the damaged one.
  if (size_ > 0 && endsInsideALine(path_, size_) && file->WriteAll("\n").ok()) ++size_;
  file_ = std::move(*file);
  return Status();
}

Status EventLog::Append(const Event& e) {
  Status opened;
  // With the log closed by a reopen that failed, each event tries the
  // rotation again first, so that it is written once the log opens.
  if (!file_) opened = rotate();
  if (file_) {
    std::string line = json::Marshal(e);
    line.push_back('\n');
    if (file_->WriteAll(line).ok()) {
      size_ += static_cast<int64_t>(line.size());
    } else if (const Result<int64_t> size = file_->Size()) {
      // What part of the line went out still counts towards the rotation.
      size_ = *size;
    }
    if (size_ > kLogRotateBytes) opened = rotate();
  }
  return opened;
}

Status EventLog::rotate() {
  file_.reset();
  // A log that cannot be moved aside (something in the way of the rotated
  // name) is opened again as it is and grows on; the next write tries
  // again. After a failed reopen there is nothing left to move.
  const int moved = platform::MoveFileOver(path_, rotated_path_);
  const bool in_the_way = moved != 0 && moved != ENOENT;
  if (in_the_way && !std::exchange(move_failed_, true)) {
    Logf(LogLevel::kWarn, "event log: rotate {}: {}", path_.string(), ErrnoText(moved));
  } else if (!in_the_way) {
    move_failed_ = false;
  }
  return Open();
}

void EventLog::Close() { file_.reset(); }

}  // namespace tw::manager
