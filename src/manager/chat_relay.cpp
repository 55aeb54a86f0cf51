#include "manager/chat_relay.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "config/holder.h"
#include "manager/instance.h"
#include "manager/metrics_counters.h"

namespace tw::manager {
namespace {

constexpr std::string_view kServerChatWord = "ServerChat ";

// C1 controls, the bidirectional marks, embeddings, overrides and isolates,
// and the line and paragraph separators: none is visible, and each can
// reorder or break the line another server's players read.
bool isRelayControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 ||
         cp == 0x2029;
}

// The chat line as the game wrote it, before it was split into its parts.
std::string wholeLine(const ark::ChatLine& line) {
  if (line.character.empty()) return fmt::format("{}: {}", line.sender, line.message);
  return fmt::format("{} ({}): {}", line.sender, line.character, line.message);
}

}  // namespace

std::string RelayText(std::string_view format, std::string_view server, std::string_view name,
                      std::string_view text) {
  if (format.empty()) format = config::kDefaultRelayFormat;
  const struct {
    std::string_view placeholder;
    std::string_view value;
  } fills[] = {{"{server}", server}, {"{name}", name}, {"{text}", text}};
  std::string out;
  out.reserve(format.size() + server.size() + name.size() + text.size());
  size_t i = 0;
  // One pass over the format alone, so filled-in values are not scanned again: "{name}: {text}"
  // with the name "{text}" and the text "hi" gives "{text}: hi".
  while (i < format.size()) {
    bool filled = false;
    if (format[i] == '{') {
      for (const auto& f : fills) {
        if (format.substr(i).starts_with(f.placeholder)) {
          out += f.value;
          i += f.placeholder.size();
          filled = true;
          break;
        }
      }
    }
    // A brace that opens no known placeholder is copied as it stands, like any other character.
    if (!filled) out += format[i++];
  }
  return out;
}

std::string StripRelayControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t cp = utf8::Next(text, pos);
    if (!isRelayControl(cp)) out.append(text.substr(start, pos - start));
  }
  return out;
}

ChatRelayer::ChatRelayer(config::Holder& cfg, BanDB& bans, Clock& clock, Counters& counts,
                         Lookup lookup)
    : cfg_(cfg), bans_(bans), clock_(clock), counts_(counts), lookup_(std::move(lookup)) {}

ChatRelayer::~ChatRelayer() { Stop(); }

void ChatRelayer::Relay(const config::Server& source, const ark::ChatLine& line,
                        std::string_view steam_id) {
  const std::shared_ptr<const config::Config> cfg = cfg_.Snapshot();
  if (cfg->chat_relay.empty()) return;
  const Clock::Mono now = clock_.Monotonic();
  const std::chrono::nanoseconds echo_window =
      kRelayEchoWindow + std::chrono::seconds(cfg->chat_seconds);
  if (takeEcho(source.id, line, now, echo_window)) return;
  // A speaker the watch loop could not tell is looked up by the name his
  // bans were made under.
  std::vector<Ban> by_name;
  if (steam_id.empty() && !line.sender.empty()) by_name = bans_.ActiveByName(line.sender);
  if (bannedOn(steam_id, by_name, source.id)) return;
  // A server in several groups with the source hears the line once, in the
  // format of the first such group.
  std::set<std::string_view> done{source.id};
  for (const config::ChatRelay& group : cfg->chat_relay) {
    if (std::find(group.servers.begin(), group.servers.end(), source.id) == group.servers.end()) {
      continue;
    }
    Result<std::string> command = ark::ServerChat(
        StripRelayControls(RelayText(group.format, source.name, line.sender, line.message)));
    if (!command) continue;
    const std::string text = command->substr(kServerChatWord.size());
    for (const std::string& target : group.servers) {
      if (!done.insert(target).second) continue;
      if (bannedOn(steam_id, by_name, target)) continue;
      std::shared_ptr<Instance> in = lookup_(target);
      // Nothing waits for an offline server: its players never see the line.
      if (in == nullptr || !in->CurrentView().state.online) continue;
      if (!rate_.Take(target, now)) continue;
      if (!enqueue(*in, *command, text, now)) rate_.CountDropped(target);
    }
  }
}

bool ChatRelayer::bannedOn(std::string_view steam_id, const std::vector<Ban>& by_name,
                           std::string_view server) const {
  if (!steam_id.empty()) return bans_.Active(steam_id, server).has_value();
  return std::any_of(by_name.begin(), by_name.end(),
                     [&](const Ban& b) { return b.Covers(server); });
}

bool ChatRelayer::takeEcho(std::string_view source, const ark::ChatLine& line, Clock::Mono now,
                           std::chrono::nanoseconds window) {
  MutexLock lock(mu_);
  auto it = sent_.find(source);
  if (it == sent_.end()) return false;
  std::deque<Sent>& sent = it->second;
  while (!sent.empty() && now - sent.front().at > window) sent.pop_front();
  // The echo may come as the whole line or as the text after a speaker's name.
  const std::string whole = wholeLine(line);
  auto echo = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) {
    return s.text == whole || s.text == line.message;
  });
  if (echo == sent.end()) return false;
  sent.erase(echo);
  return true;
}

bool ChatRelayer::enqueue(Instance& target, std::string command, std::string text,
                          Clock::Mono now) {
  const config::Server& settings = target.Settings();
  // The target's own RCON client gives the address its watch loop uses.
  const std::string& addr = target.Rcon().Addr();
  MutexLock lock(mu_);
  // After Stop nothing is sent, and nothing counts as dropped.
  if (stopped_) return true;
  std::unique_ptr<RelaySender>& sender = senders_[settings.id];
  if (sender != nullptr && !sender->Serves(addr, settings.password)) {
    sender->RequestStop();
    ended_.push_back(std::move(sender));
  }
  if (sender == nullptr)
    sender = std::make_unique<RelaySender>(settings.id, addr, settings.password, counts_);
  if (!sender->Offer(std::move(command))) return false;
  std::deque<Sent>& sent = sent_[settings.id];
  sent.push_back(Sent{std::move(text), now});
  if (sent.size() > kRelayEchoMemory) sent.pop_front();
  return true;
}

void ChatRelayer::Retire() {
  const std::shared_ptr<const config::Config> cfg = cfg_.Snapshot();
  std::set<std::string_view> grouped;
  for (const config::ChatRelay& group : cfg->chat_relay) {
    grouped.insert(group.servers.begin(), group.servers.end());
  }
  std::vector<std::unique_ptr<RelaySender>> ended;
  {
    MutexLock lock(mu_);
    for (auto it = senders_.begin(); it != senders_.end();) {
      if (grouped.contains(it->first)) {
        ++it;
        continue;
      }
      ended.push_back(std::move(it->second));
      sent_.erase(it->first);
      it = senders_.erase(it);
    }
    std::move(ended_.begin(), ended_.end(), std::back_inserter(ended));
    ended_.clear();
  }
  join(std::move(ended));
}

void ChatRelayer::Stop() {
  std::vector<std::unique_ptr<RelaySender>> ended;
  {
    MutexLock lock(mu_);
    stopped_ = true;
    for (auto& [id, sender] : senders_) ended.push_back(std::move(sender));
    senders_.clear();
    std::move(ended_.begin(), ended_.end(), std::back_inserter(ended));
    ended_.clear();
  }
  join(std::move(ended));
}

void ChatRelayer::join(std::vector<std::unique_ptr<RelaySender>> ended) {
  // Each may be in the middle of a send: all are asked to end before any is
  // waited for, so they end side by side.
  for (auto& sender : ended) sender->RequestStop();
  ended.clear();
}

std::string ChatRelayer::Metrics() const {
  constexpr char kName[] = "tidewatch_chat_relay_dropped_total";
  std::string out = fmt::format(
      "# HELP {0} Relayed chat lines dropped because the target server had its {1} lines that "
      "second or {2} lines waiting to be sent.\n# TYPE {0} counter\n",
      kName, kRelayLinesPerSecond, kRelayQueueLines);
  for (const auto& [server, n] : rate_.Dropped()) {
    fmt::format_to(std::back_inserter(out), "{}{{server={}}} {}\n", kName, MetricLabelValue(server),
                   n);
  }
  return out;
}

}  // namespace tw::manager
