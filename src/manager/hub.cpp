#include "manager/hub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <utility>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>

#include "base/append_file.h"
#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/json_record.h"
#include "base/platform/file.h"
#include "base/utf8.h"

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
void forEachLine(int fd, Fn&& fn, SkipFn&& skipped) {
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
    ssize_t n = ::read(fd, buf.data() + end, buf.size() - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) eof = true;
    end += static_cast<size_t>(n);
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
  int fd = platform::OpenRead(path);
  if (fd < 0) return 0;
  Event scratch;
  LineDecoder decoder;
  int64_t seq = 0;
  forEachLine(
      fd,
      [&](std::string_view line) {
        if (decoder.Decode(line, scratch)) seq = std::max(seq, scratch.id);
      },
      [&](std::string_view prefix) { seq = idOfSkippedLine(prefix, seq); });
  ::close(fd);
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

// ---- Subscription ----

Subscription::~Subscription() {
  const uint64_t head = head_.load(std::memory_order_acquire);
  for (uint64_t i = tail_.load(std::memory_order_acquire); i != head; ++i) {
    std::destroy_at(&slots_[i % kSubscriberQueue].event);
  }
}

std::shared_ptr<const Event> Subscription::take() {
  MutexLock lock(read_mu_);
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == head_.load(std::memory_order_acquire)) return nullptr;
  std::shared_ptr<const Event>& slot = slots_[tail % kSubscriberQueue].event;
  std::shared_ptr<const Event> e = std::move(slot);
  std::destroy_at(&slot);
  // Releases the emptied slot to the publisher.
  tail_.store(tail + 1, std::memory_order_release);
  return e;
}

bool Subscription::TryPop(Event& out) {
  std::shared_ptr<const Event> e = take();
  if (!e) return false;
  out = *e;
  return true;
}

std::optional<Event> Subscription::WaitPop(std::stop_token stop,
                                           std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    if (std::shared_ptr<const Event> e = take()) return *e;
    MutexLock lock(wait_mu_);
    // This reader registers in waiters_, then reads the publish counter,
    // then looks at head_; Publish stores head_, then bumps the counter, then
    // looks at waiters_ (all of these sequentially consistent but the stores
    // to head_). Either the reader's read of the counter comes after the bump,
    // and then it sees the new head_, or it comes before, and then the
    // publisher sees the reader registered and wakes it.
    waiters_.fetch_add(1);
    bool ready = cv_.WaitUntil(wait_mu_, stop, deadline, [&] {
      if (published_) published_->load();
      return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_acquire);
    });
    waiters_.fetch_sub(1);
    // Another reader may have taken the event; then wait on, to the deadline.
    if (!ready) return std::nullopt;
  }
}

void Subscription::wake() {
  if (waiters_.load() > 0) {
    MutexLock lock(wait_mu_);
    cv_.NotifyAll();
  }
}

void Subscription::SetNotify(std::function<void()> fn) {
  std::shared_ptr<const std::function<void()>> p;
  if (fn) p = std::make_shared<const std::function<void()>>(std::move(fn));
  MutexLock lock(notify_mu_);
  has_notify_.store(p != nullptr, std::memory_order_release);
  notify_ = std::move(p);
}

size_t Subscription::Size() const {
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  return static_cast<size_t>(head_.load(std::memory_order_acquire) - tail);
}

bool Subscription::offer(const std::shared_ptr<const Event>& e) {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head - tail_seen_ == kSubscriberQueue) {
    // Full as last seen; look again at how far the readers have come. The
    // acquire makes their emptying of the slots visible before reuse.
    tail_seen_ = tail_.load(std::memory_order_acquire);
    if (head - tail_seen_ == kSubscriberQueue) return false;
  }
  std::construct_at(&slots_[head % kSubscriberQueue].event, e);
  head_.store(head + 1, std::memory_order_release);
  if (has_notify_.load(std::memory_order_acquire)) {
    std::shared_ptr<const std::function<void()>> notify;
    {
      MutexLock lock(notify_mu_);
      notify = notify_;
    }
    // A throwing notify must not make Publish fail or cost the remaining
    // subscribers their event.
    if (notify) {
      try {
        (*notify)();
      } catch (...) {
      }
    }
  }
  return true;
}

// ---- Hub ----

Hub::Hub(std::filesystem::path path, Clock& clock)
    : path_(std::move(path)), rotated_path_(path_.parent_path() / kRotatedLogName), clock_(clock) {
  ring_.reserve(kRingSize);
}

Hub::~Hub() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<Hub>> Hub::Open(const std::filesystem::path& data_dir, Clock& clock) {
  if (Status st = MakeDirs(data_dir); !st.ok()) return st;
  if (int err = platform::ProtectDataFolder(data_dir); err != 0) {
    return Errorf("protect {}: {}", data_dir.string(), ErrnoText(err));
  }
  std::unique_ptr<Hub> hub(new Hub(data_dir / kLogName, clock));
  hub->readBack();
  {
    MutexLock lock(hub->mu_);
    if (Status st = hub->openLog(); !st.ok()) return st;
  }
  return hub;
}

void Hub::readBack() {
  // The rotated generation gives only its ids: numbering goes on after the
  // highest id of both files, so that a rotation followed by a restart never
  // hands out an id a second time.
  const int64_t rotated_seq = highestId(rotated_path_);
  int fd = platform::OpenRead(path_);
  if (fd < 0) {
    MutexLock lock(mu_);
    seq_ = rotated_seq;
    return;
  }
  // Events are decoded into a circular buffer of plain records whose texts
  // keep their capacity from line to line; only the newest kRingSize become
  // shared events at the end.
  std::vector<Event> kept;
  kept.reserve(kRingSize);
  size_t head = 0;
  Event scratch;
  LineDecoder decoder;
  int64_t seq = rotated_seq;
  forEachLine(
      fd,
      [&](std::string_view line) {
        if (!decoder.Decode(line, scratch) || scratch.id < 1) return;
        if (kept.size() < kRingSize) {
          kept.push_back(scratch);
        } else {
          kept[head] = scratch;
          head = (head + 1) % kRingSize;
        }
        seq = std::max(seq, scratch.id);
      },
      // A passed-over line is not shown, but its id is never handed out again.
      [&](std::string_view prefix) { seq = idOfSkippedLine(prefix, seq); });
  ::close(fd);

  MutexLock lock(mu_);
  seq_ = seq;
  ring_.clear();
  ring_head_ = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    ring_.push_back(std::make_shared<const Event>(std::move(kept[(head + i) % kept.size()])));
  }
}

Status Hub::openLog() {
  int fd = platform::OpenAppend(path_);
  if (fd < 0) {
    int err = errno;
    return Status(err == ENOENT ? Status::Code::kNotFound : Status::Code::kError,
                  fmt::format("open {}: {}", path_.string(), ErrnoText(err)));
  }
  struct stat st;
  written_ = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // A log whose last line was cut short (a write that never finished) gets
  // its line ended first, so that the next event is a line of its own and
  // is read back, instead of joining the damaged one.
  if (written_ > 0 && endsInsideALine(path_, written_)) {
    written_ += static_cast<int64_t>(WriteAll(fd, "\n").written);
  }
  fd_ = fd;
  return Status();
}

void Hub::writeLog(const Event& e) {
  if (fd_ >= 0) {
    std::string line = json::Marshal(e);
    line.push_back('\n');
    written_ += static_cast<int64_t>(WriteAll(fd_, line).written);
  }
  // Also reached with no file open when re-opening after a rotation failed:
  // every publish tries again until the log can be opened.
  if (written_ > kLogRotateBytes) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    platform::MoveFileOver(path_, rotated_path_);
    openLog();
  }
}

void Hub::pushRing(std::shared_ptr<const Event> e) {
  if (ring_.size() < kRingSize) {
    ring_.push_back(std::move(e));
    return;
  }
  // Replacing the oldest releases its memory (unless a reader still holds it).
  ring_[ring_head_] = std::move(e);
  ring_head_ = (ring_head_ + 1) % kRingSize;
}

Event Hub::Publish(Event e) {
  // A fresh copy rather than a shrink, so that the ring never holds on to
  // the memory of a long text.
  for (std::string* text : {&e.message, &e.detail}) {
    const std::string_view kept = utf8::Prefix(*text, kMaxEventText);
    if (kept.size() < text->size()) *text = std::string(kept);
  }
  std::shared_ptr<const Event> stored;
  {
    MutexLock lock(mu_);
    e.id = ++seq_;
    counts_.CountEvent(e.type);
    if (e.time == WallTime{}) e.time = clock_.Now();
    stored = std::shared_ptr<const Event>(new Event(std::move(e)));
    pushRing(stored);
    if (!closed_) writeLog(*stored);
    for (const auto& sub : subs_) sub->offer(stored);
    // One ordering step for all subscribers, rather than one per queue,
    // between making the event visible and looking for readers asleep.
    published_->fetch_add(1);
    for (const auto& sub : subs_) sub->wake();
  }
  return *stored;
}

std::shared_ptr<Subscription> Hub::Subscribe() {
  auto sub = std::make_shared<Subscription>();
  sub->published_ = published_;
  MutexLock lock(mu_);
  subs_.push_back(sub);
  return sub;
}

void Hub::Unsubscribe(const std::shared_ptr<Subscription>& sub) {
  MutexLock lock(mu_);
  std::erase(subs_, sub);
}

std::vector<Event> Hub::Recent(std::string_view server, const std::vector<std::string>& types,
                               std::string_view search, int64_t before, int limit,
                               std::string_view steam_id) const {
  if (limit < 1 || limit > kRecentMax) limit = kRecentDefault;
  const std::string needle = utf8::Lower(search);

  // The events are immutable once stored, so the ring is copied (as shared
  // pointers) under the lock and filtered outside it; publishers never wait
  // for the case mapping of a search.
  std::vector<std::shared_ptr<const Event>> newest_first;
  {
    MutexLock lock(mu_);
    const size_t n = ring_.size();
    newest_first.reserve(n);
    for (size_t i = 0; i < n; ++i) newest_first.push_back(ring_[(ring_head_ + n - 1 - i) % n]);
  }

  std::vector<Event> out;
  for (const auto& e : newest_first) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (before >= 1 && e->id >= before) continue;
    if (!server.empty() && e->server != server) continue;
    if (!steam_id.empty() && e->steam_id != steam_id) continue;
    if (!types.empty() && std::find(types.begin(), types.end(), e->type) == types.end()) continue;
    if (!needle.empty()) {
      std::string text = e->message;
      text.push_back(' ');
      text += e->actor;
      if (utf8::Lower(text).find(needle) == std::string::npos) continue;
    }
    out.push_back(*e);
  }
  return out;
}

void Hub::Close() {
  MutexLock lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  closed_ = true;
}

}  // namespace tw::manager
