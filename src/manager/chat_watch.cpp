#include "manager/chat_watch.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "base/duration.h"
#include "base/utf8.h"
#include "config/holder.h"
#include "manager/event.h"
#include "manager/hub.h"

namespace tw::manager {
namespace {

constexpr char kGetChat[] = "GetChat";

// A filter event of this server, by Tidewatch itself.
Event filterEvent(const std::string& server, std::string message) {
  Event e;
  e.server = server;
  e.type = kEventFilter;
  e.actor = kSystemActor;
  e.message = std::move(message);
  return e;
}

// `minutes` as a duration, held at the largest one representable rather
// than overflowing for a length beyond it.
Nanos minutesSaturated(int64_t minutes) {
  constexpr int64_t kMax = std::chrono::duration_cast<std::chrono::minutes>(Nanos::max()).count();
  if (minutes > kMax) return Nanos::max();
  return std::chrono::minutes(minutes);
}

}  // namespace

std::string SpeakerSteamID(const std::vector<ark::Player>& online, std::string_view sender) {
  // The list holds names cut to a length; a long name's chat line is matched
  // on the same cut.
  const std::string_view name = ark::CutPlayerName(sender);
  const ark::Player* found = nullptr;
  for (const ark::Player& p : online) {
    if (p.name != name) continue;
    // Two players of that name: the line could be either's.
    if (found != nullptr) return "";
    found = &p;
  }
  return found == nullptr ? "" : found->steam_id;
}

ChatWatch::ChatWatch(Services& services, Peers peers, const config::Server& settings,
                     Console& console)
    : svc_(services), peers_(peers), cfg_(settings), console_(console) {}

void ChatWatch::Read(const std::vector<ark::Player>& online) {
  // Chat reads that fail are not reported; the next tick tries again.
  Result<std::string> reply = console_.Send(kGetChat);
  if (!reply) return;
  // The filter settings are read once per chat read that has a player's
  // line, not once per line.
  std::optional<config::ChatFilter> settings;
  ForEachChatLine(*reply, [&](const ark::ChatLine& line) {
    Event e;
    e.server = cfg_.id;
    e.type = kEventChat;
    e.message = line.message;
    e.actor = ChatActor(line);
    e.detail = line.character;
    if (!line.server) e.steam_id = SpeakerSteamID(online, line.sender);
    const std::string steam_id = e.steam_id;
    svc_.hub.Publish(std::move(e));
    if (line.server) return;
    if (!settings) settings = svc_.cfg.Snapshot()->chat_filter;
    // A line the filter acted on stays on this server.
    if (filter(*settings, line, online)) return;
    peers_.relay.Relay(cfg_, line, steam_id);
  });
}

bool ChatWatch::filter(const config::ChatFilter& settings, const ark::ChatLine& line,
                       const std::vector<ark::Player>& online) {
  if (!settings.enabled || !ChatHit(settings.words, line.message)) return false;
  const std::string_view sender = ark::CutPlayerName(line.sender);
  auto named = [&](const ark::Player& p) { return utf8::EqualFold(p.name, sender); };
  auto it = std::find_if(online.begin(), online.end(), named);
  // Only players in the current list are punished.
  if (it == online.end()) return false;
  // A chat line names its speaker but carries no Steam ID: with two players
  // of that name online, either may have said it, and neither is punished.
  // Staff are told instead.
  if (std::find_if(std::next(it), online.end(), named) != online.end()) {
    svc_.hub.Publish(filterEvent(cfg_.id, NamesakeMessage(line.sender)));
    return true;
  }
  const ark::Player& player = *it;
  auto s = strikes_.find(player.steam_id);
  const Strike next = NextStrike(
      s == strikes_.end() ? std::nullopt : std::optional<Strike>(s->second),
      svc_.clock.Monotonic());
  const int n = next.n;
  const bool limit = n >= settings.strikes;
  if (limit) {
    // Counting starts again from nothing after the measure.
    if (s != strikes_.end()) strikes_.erase(s);
  } else if (s == strikes_.end()) {
    strikes_.emplace(player.steam_id, next);
  } else {
    s->second = next;
  }

  std::string message;
  if (limit && settings.action == kFilterKick) {
    // The filter acts again at the next offence; a failed kick is not
    // reported.
    Result<std::string> kick = ark::ForPlayer(kKickCommand, player.steam_id);
    if (kick) (void)console_.Send(*kick);
    message = KickedMessage(player.name, settings.strikes);
  } else if (limit && settings.action == kFilterBan) {
    // The ban records itself, publishes its own event and removes the
    // player; a failure (this server already removed) is not reported.
    (void)peers_.banner.BanPlayer(kSystemActor, player.steam_id, player.name, kChatFilterReason,
                                  minutesSaturated(settings.ban_minutes), {cfg_.id});
    message = BannedMessage(player.name, settings.ban_minutes);
  } else {
    // A whisper that cannot be made or fails is not reported.
    Result<std::string> whisper =
        ark::ServerChatTo(player.steam_id, WarningText(n, settings.strikes));
    if (whisper) (void)console_.Send(*whisper);
    message = WarnedMessage(player.name, n, settings.strikes);
  }
  svc_.hub.Publish(filterEvent(cfg_.id, std::move(message)));
  return true;
}

}  // namespace tw::manager
