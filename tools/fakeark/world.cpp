/*
 * Simulates the console side of a running game on a World held in memory. Execute splits a command
 * line into word and argument, looks the word up in a table and runs its handler, which reads or
 * changes the World and returns the reply text. Players come and go through Join and Leave, which
 * also queue log lines; only the exit command empties the list without them. LivelyStep drives the
 * same World at random, so its joins, departures and chat show up in later command replies.
 */
#include "fakeark/world.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ascii.h"
#include "fakeark/game_log.h"

namespace tw::fakeark {
namespace {

// One console command being carried out: the world it acts on, its argument
// (the rest of the line, trimmed) and whether the game is to go down.
struct Call {
  World& world;
  // Refers to a string local to Execute, so a handler must copy what it wants to keep.
  const std::string& arg;
  bool exit = false;
};

using Handler = std::string (*)(Call&);

struct Command {
  // Compared with the lower-cased input, so an entry containing a capital would never match.
  std::string_view word;  // lower case
  Handler handler;
};

std::string noResponse() { return std::string(kNoResponse); }

std::string listPlayers(Call& c) {
  const auto& players = c.world.players;
  if (players.empty()) return std::string(kNoPlayers);
  std::string out(c.world.forms->list_players_head);
  for (size_t i = 0; i < players.size(); ++i) {
    // Numbering starts at 0 and each entry ends in a newline, the last one included: "0. Bob,
    // 42\n".
    out += fmt::format("{}. {}, {}\n", i, players[i].name, players[i].steam_id);
  }
  return out;
}

std::string getChat(Call& c) {
  auto& chat = c.world.chat;
  if (chat.empty()) return noResponse();
  std::string out;
  for (size_t i = 0; i < chat.size(); ++i) {
    if (i > 0) out += '\n';
    out += chat[i];
  }
  // Reading drains the queue, so each message is handed out once and a second call straight after
  // gets the no-response text.
  chat.clear();
  return out;
}

std::string serverChat(Call& c) {
  // Goes into the same queue as player chat, so the next GetChat returns it.
  c.world.chat.push_back(c.world.plain_server_chat ? c.arg : "SERVER: " + c.arg);
  return noResponse();
}

std::string setMessageOfTheDay(Call& c) {
  c.world.motd = c.arg;
  return noResponse();
}

std::string setTimeOfDay(Call& c) {
  // Kept as the text given, neither parsed nor checked.
  c.world.time_of_day = c.arg;
  return noResponse();
}

// Only answers; nothing in the World changes.
std::string saveWorld(Call& c) { return std::string(c.world.forms->save_world_reply); }

// The game process ends: nobody leaves on the way, they are just gone.
std::string doExit(Call& c) {
  c.exit = true;
  // Cleared directly instead of through Leave, so no departure lines are logged. Bans, the
  // allow-list and log lines already queued stay.
  c.world.players.clear();
  c.world.chat.clear();
  return std::string(c.world.forms->exit_reply);
}

// `"ID" text`; an id without quotes ends at the first blank.
Whisper parseWhisper(std::string_view arg) {
  // `"42" hi there` gives id 42 and text `hi there`. Without a closing quote the unquoted rule
  // applies, so `"42 hi` gives the id `"42`, quote kept.
  if (arg.starts_with('"')) {
    const auto close = arg.find('"', 1);
    if (close != std::string_view::npos) {
      return {std::string(arg.substr(1, close - 1)), std::string(TrimAscii(arg.substr(close + 1)))};
    }
  }
  const auto sp = arg.find_first_of(kAsciiBlanks);
  // No blank means no text: the whole argument is the id.
  if (sp == std::string_view::npos) return {std::string(arg), ""};
  return {std::string(arg.substr(0, sp)), std::string(TrimAscii(arg.substr(sp)))};
}

std::string serverChatTo(Call& c) {
  // The reply is the same whether the whisper is stored or refused; only the whispers list tells
  // them apart.
  if (!c.world.refuse_server_chat_to) c.world.whispers.push_back(parseWhisper(c.arg));
  return noResponse();
}

std::string kickPlayer(Call& c) {
  auto it = FindPlayer(c.world, c.arg);
  if (it == c.world.players.end()) return std::string(kPlayerNotFound);
  // Built before Leave, which erases the player and invalidates `it`.
  std::string reply = "Kicked " + it->name;
  Leave(c.world, it);
  return reply;
}

std::string banPlayer(Call& c) {
  // An offline id is not an error here, unlike for a kick: the ban is recorded either way.
  if (auto it = FindPlayer(c.world, c.arg); it != c.world.players.end()) Leave(c.world, it);
  auto& bans = c.world.bans;
  if (std::find(bans.begin(), bans.end(), c.arg) == bans.end()) bans.push_back(c.arg);
  return "Banned " + c.arg;
}

std::string unbanPlayer(Call& c) {
  // Erasing an id that is not banned does nothing, and the reply is the same.
  std::erase(c.world.bans, c.arg);
  return "Unbanned " + c.arg;
}

std::string allowPlayer(Call& c) {
  auto& allowed = c.world.allowed;
  // Keeps each id in the list once, however often it is allowed.
  if (std::find(allowed.begin(), allowed.end(), c.arg) == allowed.end()) {
    allowed.push_back(c.arg);
  }
  return noResponse();
}

std::string disallowPlayer(Call& c) {
  std::erase(c.world.allowed, c.arg);
  return noResponse();
}

// The commands with an effect or an answer. Broadcast, DestroyWildDinos and
// anything unknown are not here: the game runs them (or not) and has nothing
// to say.
constexpr std::array<Command, 13> kCommands = {{
    {"listplayers", listPlayers},
    {"getchat", getChat},
    {"serverchat", serverChat},
    {"serverchatto", serverChatTo},
    {"setmessageoftheday", setMessageOfTheDay},
    {"settimeofday", setTimeOfDay},
    {"saveworld", saveWorld},
    {"doexit", doExit},
    {"kickplayer", kickPlayer},
    {"banplayer", banPlayer},
    {"unbanplayer", unbanPlayer},
    {"allowplayertojoinnocheck", allowPlayer},
    {"disallowplayertojoinnocheck", disallowPlayer},
}};

// Names and lines for the lively demo players.
constexpr std::array<std::string_view, 12> kLivelyNames = {"Ragnar", "Mei Lin", "Tomasz", "Aiyana",
                                                           "Kofi",   "Sasha",   "Björn",  "Lucía",
                                                           "Hiro",   "Nadia",   "Oscar",  "Priya"};
constexpr std::array<std::string_view, 10> kLivelyLines = {"anyone seen a good spot for a base?",
                                                           "rex spotted near the river, careful",
                                                           "need metal, will trade hide",
                                                           "gg",
                                                           "brb",
                                                           "who took my parasaur?",
                                                           "tame successful!",
                                                           "server lag or is it me?",
                                                           "heading to the volcano, join?",
                                                           "thanks for the help earlier"};
// The lively players' ids are NumberedPlayerId from here on.
constexpr uint64_t kLivelyIdBase = 100001;
constexpr std::array<std::string_view, 4> kLivelyCharacters = {"Rex Rider", "Bob", "Survivor",
                                                               "Dodo Queen"};

}  // namespace

// The iterator is good only until the next Join or Leave, since both change the vector.
std::vector<OnlinePlayer>::iterator FindPlayer(World& world, std::string_view steam_id) {
  return std::find_if(world.players.begin(), world.players.end(),
                      [&](const OnlinePlayer& p) { return p.steam_id == steam_id; });
}

void Join(World& world, OnlinePlayer player) {
  // The log text is taken first because the next statement moves the player away.
  world.log_lines.push_back(JoinedText(player));
  world.players.push_back(std::move(player));
}

void Leave(World& world, std::vector<OnlinePlayer>::iterator player) {
  // Must come before the erase, while the iterator still points at the player.
  world.log_lines.push_back(LeftText(*player));
  world.players.erase(player);
}

std::string Execute(World& world, std::string_view text, bool& exit) {
  const std::string_view cmd = TrimAscii(text);
  const auto sp = cmd.find_first_of(kAsciiBlanks);
  // With no blank, `sp` is npos and substr takes the whole command. "KickPlayer  42" gives the
  // word "kickplayer" and the argument "42".
  const std::string word = AsciiLower(cmd.substr(0, sp));
  const std::string arg(sp == std::string_view::npos ? std::string_view()
                                                     : TrimAscii(cmd.substr(sp)));
  const auto* found = std::find_if(kCommands.begin(), kCommands.end(),
                                   [&](const Command& c) { return c.word == word; });
  // Returns without writing `exit`, so the caller's own value stands. Empty input ends here too.
  if (found == kCommands.end()) return noResponse();
  Call call{world, arg};
  std::string reply = found->handler(call);
  exit = call.exit;
  return reply;
}

void LivelyStep(World& world, std::mt19937& rng, int crowd) {
  auto& players = world.players;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const auto n = static_cast<int>(players.size());
  // Join more often below the crowd size, leave more often above it.
  const double join = n < crowd ? 0.5 : 0.1;
  // With a crowd of 0 or more, an empty server gets 0.0, which keeps the leave branch from taking
  // a remainder by zero.
  const double leave = n > crowd ? 0.5 : (n > 0 ? 0.1 : 0.0);
  // One roll decides between joining, leaving and neither. With 3 players and a crowd of 5, below
  // 0.5 joins, 0.5 up to 0.6 leaves and the rest does nothing; with 8 players the bounds are 0.1
  // and 0.6.
  const double roll = chance(rng);
  if (roll < join) {
    // Each name has its own id everywhere, so one demo player can be met on
    // several servers.
    const size_t who = rng() % kLivelyNames.size();
    // The id follows from the name's index: Tomasz, at index 2, always gets number 100003. If that
    // id is already online, nobody joins in this step.
    std::string id = world.forms->NumberedId(kLivelyIdBase + who);
    if (FindPlayer(world, id) == players.end()) {
      Join(world, {std::string(kLivelyNames[who]), std::move(id)});
    }
  } else if (roll < join + leave) {
    Leave(world, players.begin() + static_cast<long>(rng() % players.size()));
  }
  // Checks the list again instead of using `n`, because the step above may have removed the last
  // player or added the first.
  if (!players.empty() && chance(rng) < 0.6) {
    const auto& p = players[rng() % players.size()];
    // The character is drawn anew for each message, so one player can speak under different ones.
    world.chat.push_back(fmt::format("{} ({}): {}", p.name,
                                     kLivelyCharacters[rng() % kLivelyCharacters.size()],
                                     kLivelyLines[rng() % kLivelyLines.size()]));
  }
}

}  // namespace tw::fakeark
