/*
 * Passes one player's chat line on to the other servers of each relay group that contains the
 * source. Relay works on one configuration snapshot, builds the command once per group, and then
 * puts each target through the duplicate, ban, online and pace checks before sending. The bans and
 * the pace counter are shared by all callers; everything else lives on the stack of the call.
 */
#include "manager/chat_relay.h"

#include <algorithm>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "config/holder.h"
#include "manager/ban_db.h"
#include "manager/instance.h"
#include "manager/metrics_counters.h"

namespace tw::manager {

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

ChatRelayer::ChatRelayer(config::Holder& cfg, BanDB& bans, Clock& clock, Lookup lookup)
    : cfg_(cfg), bans_(bans), clock_(clock), lookup_(std::move(lookup)) {}

void ChatRelayer::Relay(const config::Server& source, const ark::ChatLine& line,
                        std::string_view steam_id) {
  const std::shared_ptr<const config::Config> cfg = cfg_.Snapshot();
  if (cfg->chat_relay.empty()) return;
  if (!steam_id.empty() && bans_.Active(steam_id, source.id)) return;
  // A server in several groups with the source hears the line once, in the
  // format of the first such group.
  std::set<std::string_view> done{source.id};
  for (const config::ChatRelay& group : cfg->chat_relay) {
    if (std::find(group.servers.begin(), group.servers.end(), source.id) == group.servers.end()) {
      continue;
    }
    Result<std::string> command =
        ark::ServerChat(RelayText(group.format, source.name, line.sender, line.message));
    // This group's targets are not yet marked done, so a later group can still deliver the line to
    // them.
    if (!command) continue;
    for (const std::string& target : group.servers) {
      // Marked before the checks below, so a target skipped by one of them is not tried again
      // through a later group.
      if (!done.insert(target).second) continue;
      if (!steam_id.empty() && bans_.Active(steam_id, target)) continue;
      std::shared_ptr<Instance> in = lookup_(target);
      // Nothing waits for an offline server: its players never see the line.
      if (in == nullptr || !in->CurrentView().state.online) continue;
      // Asked last, so that lines skipped for a ban or an offline server use up none of the
      // target's allowance.
      if (!rate_.Take(target, clock_.Monotonic())) continue;
      // A relay that fails is not reported; the next line tries again.
      (void)in->Rcon().Exec(*command);
    }
  }
}

std::string ChatRelayer::Metrics() const {
  constexpr char kName[] = "tidewatch_chat_relay_dropped_total";
  std::string out = fmt::format(
      "# HELP {0} Relayed chat lines dropped because the target server had its {1} lines that "
      "second.\n# TYPE {0} counter\n",
      kName, kRelayLinesPerSecond);
  for (const auto& [server, n] : rate_.Dropped()) {
    // Doubled braces are fmt's escape for the literal braces around the label.
    fmt::format_to(std::back_inserter(out), "{}{{server={}}} {}\n", kName,
                   MetricLabelValue(server), n);
  }
  return out;
}

}  // namespace tw::manager
