#include "manager/chat_watch.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ark/player_id.h"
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

// Keeps the first kMaxChatLine code points of a text from the chat, in a
// fresh string that holds no more memory than it needs.
void cut(std::string& text) {
  const std::string_view kept = utf8::Prefix(text, kMaxChatLine);
  if (kept.size() < text.size()) text = std::string(kept);
}
std::string cut(std::string_view text) { return std::string(utf8::Prefix(text, kMaxChatLine)); }

}  // namespace

const ark::GameForms& GameFormsOf(const config::Server& settings) {
  const Result<ark::Game> game = ark::ParseGame(settings.game);
  return ark::FormsOf(game ? *game : ark::kDefaultGame);
}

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
    : svc_(services),
      peers_(peers),
      cfg_(settings),
      console_(console),
      forms_(GameFormsOf(settings)) {}

void ChatWatch::Read(const std::vector<ark::Player>& online) {
  // Chat reads that fail are not reported; the next tick tries again.
  Result<std::string> reply = console_.Send(kGetChat);
  if (!reply) return;
  // The filter settings are read once per chat read that has a player's
  // line, not once per line.
  std::optional<config::ChatFilter> settings;
  // The reply is classified a line at a time, so a reply of a great many
  // short lines costs no more memory than one.
  const std::string_view text = *reply;
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find('\n', start);
    const std::string_view one =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    for (ark::ChatEntry& entry : forms_.ClassifyChat(one)) {
      if (auto* line = std::get_if<ark::ChatLine>(&entry)) {
        chatLine(std::move(*line), online, settings);
      } else if (auto* other = std::get_if<ark::OtherLine>(&entry)) {
        // A line without a speaker is the server's, as the chat always showed it.
        ark::ChatLine server_line;
        server_line.message = std::move(other->text);
        server_line.server = true;
        chatLine(std::move(server_line), online, settings);
      } else if (const auto* cmd = std::get_if<ark::AdminCommand>(&entry)) {
        adminCommand(*cmd);
      } else if (const auto* log = std::get_if<ark::TribeLog>(&entry)) {
        tribeLog(*log);
      }
      // Joins and leaves are dropped: the player list tells who is online.
    }
    if (lf == std::string_view::npos) return;
    start = lf + 1;
  }
}

void ChatWatch::chatLine(ark::ChatLine line, const std::vector<ark::Player>& online,
                         std::optional<config::ChatFilter>& settings) {
  cut(line.message);
  cut(line.sender);
  cut(line.character);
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
}

void ChatWatch::adminCommand(const ark::AdminCommand& cmd) {
  Event e;
  e.server = cfg_.id;
  e.type = kEventAdminCommand;
  e.actor = cut(cmd.admin);
  const std::string command = cut(cmd.command);
  e.message = e.actor.empty() ? fmt::format("An admin ran {}", command)
                              : fmt::format("{} ran {}", e.actor, command);
  std::vector<std::string> ids;
  if (!cmd.ark_id.empty()) ids.push_back("ARK id " + cmd.ark_id);
  if (!cmd.admin_id.empty()) {
    const std::optional<ark::IdKind> kind = ark::IdKindOf(cmd.admin_id);
    ids.push_back(kind ? fmt::format("{} id {}", ark::IdKindName(*kind), cmd.admin_id)
                       : cmd.admin_id);
  }
  e.detail = fmt::format("{}", fmt::join(ids, ", "));
  e.steam_id = cmd.admin_id;
  svc_.hub.Publish(std::move(e));
}

void ChatWatch::tribeLog(const ark::TribeLog& log) {
  Event e;
  e.server = cfg_.id;
  e.type = kEventTribe;
  e.message = fmt::format("{}: {}", cut(log.tribe), cut(log.text));
  e.detail = "tribe id " + log.tribe_id;
  svc_.hub.Publish(std::move(e));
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
  const Strike next =
      NextStrike(s == strikes_.end() ? std::nullopt : std::optional<Strike>(s->second),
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
    Result<std::string> kick = forms_.ForPlayer(kKickCommand, player.steam_id);
    if (kick) (void)console_.Send(*kick);
    message = KickedMessage(player.name, settings.strikes);
  } else if (limit && settings.action == kFilterBan) {
    // The ban records itself, publishes its own event and removes the
    // player; a failure (this server already removed) is not reported.
    (void)peers_.banner.BanPlayer(kSystemActor, player.steam_id, player.name, kChatFilterReason,
                                  minutesSaturated(settings.ban_minutes), {cfg_.id});
    message = BannedMessage(player.name, settings.ban_minutes);
  } else {
    console_.Whisper(player.steam_id, player.name, WarningText(n, settings.strikes));
    message = WarnedMessage(player.name, n, settings.strikes);
  }
  svc_.hub.Publish(filterEvent(cfg_.id, std::move(message)));
  return true;
}

}  // namespace tw::manager
