#pragma once

// The simulated ARK dedicated server that tests and demos talk to instead of
// a real one, speaking either game Tidewatch supports: ARK: Survival Evolved
// (Game::kAse, the default) or ARK: Survival Ascended (Game::kAsa). Each
// simulated server speaks RCON over TCP and, for ARK: Survival Evolved,
// answers A2S_INFO over UDP on 127.0.0.1, answering the console commands in
// the game's reply forms:
//
//   sign-in (type 3)   an empty type-0 packet with the request's id, then a
//                      type-2 packet with the request's id, or id -1 when the
//                      password is wrong (the connection stays open).
//   ListPlayers        "0. Name, 76561198000000001\n1. Other, ...\n", or
//                      "No Players Connected" when nobody is online. ARK:
//                      Survival Ascended lists Epic Online Services ids (32
//                      lowercase hex digits) and begins the list with "\n".
//   GetChat            the queued chat lines joined by "\n", emptied by each
//                      call; kNoResponse when nothing is queued.
//   ServerChat msg     queues "SERVER: msg" into the chat, as the game echoes it
//                      (just "msg" after EchoServerChatPlain(true)).
//   SaveWorld          "World Saved" (ARK: Survival Ascended: kNoResponse).
//   DoExit             "Exiting..." (ARK: Survival Ascended: kNoResponse),
//                      then the server goes down (its ports close) until
//                      Start() brings it up again, or after
//                      Options::restart_after when that is set.
//   KickPlayer id      removes the player: "Kicked NAME", or
//                      kPlayerNotFound when nobody online has that id.
//   BanPlayer id       removes the player and remembers the ban: "Banned ID".
//   UnbanPlayer id     forgets the ban: "Unbanned ID".
//   ServerChatTo "id" msg
//                      whispers msg to the player (kept for Whispers());
//                      kNoResponse. After RefuseServerChatTo(true) it is
//                      answered as an unknown command and whispers nothing.
//   AllowPlayerToJoinNoCheck id, DisallowPlayerToJoinNoCheck id,
//   SetMessageOfTheDay msg, SetTimeOfDay hh:mm:ss, Broadcast msg,
//   DestroyWildDinos and every unknown command
//                      kNoResponse (their effects are kept where a test can
//                      read them back).
//
// Command words match case-insensitively, as in the game. Replies longer than
// kMaxBody bytes go out as kMaxBody-byte packets and a final shorter one.
// Commands sent before a successful sign-in close the connection.
//
// With Options::install_dir set the server also writes the game's log,
// INSTALL_DIR/ShooterGame/Saved/Logs/ShooterGame.log, as the real server
// does (lines end in CRLF; each written line is on disk at once):
//
//   Log file open, 01/05/26 10:00:00
//   [2026.01.05-10.00.00:001][  0]LogInit: Command Line:
//   MAP?listen?SessionName="NAME"?Port=7777?MaxPlayers=70 -server -log [2026.01.05-10.00.00:001][
//   0]ARK Version: VERSION [2026.01.05-10.00.00:002][  1]Server: "NAME" has successfully started!
//   [...][  2]Name [UniqueNetId:ID Platform:Steam] joined this ARK!
//   [...][  3]Name [UniqueNetId:ID Platform:Steam] left this ARK!
//
// Stamps are UTC; the number in the second brackets counts the lines written
// since the log began, mod 1000. A player joins with AddPlayer (or as a
// lively player) and leaves with RemovePlayer, ClearPlayers, KickPlayer or
// BanPlayer (DoExit ends the game without leave lines). Every start (the
// first one included) moves an existing log aside to
// ShooterGame-backup-YYYY.MM.DD-HH.MM.SS.log, the moment of the move ("-2",
// "-3", ... before ".log" when that name is taken), and begins a new log.
//
// Everything can be steered from a test while the servers run: players, chat,
// going down and up on the same ports, the password, refusing every password,
// hanging (reading but never answering), scripted raw answers for sign-in,
// for chosen commands and for the query, and a log of every command received.
//
// Threads: the servers run on the I/O threads of one shared io_context (one
// for a lone Server, a few for a Fleet), so one process serves thousands of
// servers. Every public method of Server and Fleet is thread-safe and may be
// called from any thread except an I/O thread of its own runtime; Stop() and
// Start() wait until the sockets are closed or bound. Nothing here throws.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/status.h"

namespace tw::fakeark {

// The game's answer to a command without output, trailing space included.
inline constexpr std::string_view kNoResponse = "Server received, But no response!! ";
// ListPlayers with nobody online.
inline constexpr std::string_view kNoPlayers = "No Players Connected";
// KickPlayer with an id nobody online has.
inline constexpr std::string_view kPlayerNotFound = "Can't find player from the given steam id";
// The largest reply body sent in one packet; longer replies are split.
inline constexpr size_t kMaxBody = 4000;
// The largest packet size field accepted from a client (as the client limits
// what it reads); anything outside [10, kMaxPacketSize] closes the connection.
inline constexpr int32_t kMaxPacketSize = 1048576;

// RCON packet types.
inline constexpr int32_t kTypeResponse = 0;  // reply text
inline constexpr int32_t kTypeCommand = 2;   // command; also the sign-in answer
inline constexpr int32_t kTypeAuth = 3;      // sign-in request

// Options::query_port value for a server without a query port.
inline constexpr int kNoQuery = -1;

// One RCON packet as it goes over the wire.
struct Packet {
  int32_t id = 0;
  int32_t type = 0;
  std::string body;
  friend bool operator==(const Packet&, const Packet&) = default;
};

// The bytes of one packet: size (4 + 4 + body + 2), id, type (all int32
// little-endian), the body and two zero bytes.
std::string EncodePacket(int32_t id, int32_t type, std::string_view body);
// Four bytes of `v`, little-endian: for hand-made packets with bad sizes.
std::string Int32LE(int32_t v);

// A scripted answer: what the server sends instead of its own answer, in
// order. Built fluently, e.g.
//   Reply().Echo(kTypeResponse, "").Packet(-1, kTypeCommand, "")
//   Reply().Raw(Int32LE(9) + std::string(9, '\0'))
//   Reply().Echo(kTypeResponse, "old", -1).Echo(kTypeResponse, "new")
class Reply {
 public:
  // A packet with this exact id.
  Reply& Packet(int32_t id, int32_t type, std::string body);
  // A packet whose id is the request's id plus `id_offset` (an offset of -1
  // gives a stray answer to an older request).
  Reply& Echo(int32_t type, std::string body, int32_t id_offset = 0);
  // Bytes written as they are.
  Reply& Raw(std::string bytes);
  // A pause before the next step (the server keeps serving others meanwhile).
  Reply& Pause(std::chrono::milliseconds d);
  // Closes the connection after the steps before; later steps are dropped.
  Reply& Close();

  struct EchoPacket {
    int32_t id_offset;
    int32_t type;
    std::string body;
  };
  struct RawBytes {
    std::string bytes;
  };
  struct Wait {
    std::chrono::milliseconds d;
  };
  struct CloseConn {};
  using Step = std::variant<tw::fakeark::Packet, EchoPacket, RawBytes, Wait, CloseConn>;
  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// A scripted answer to one query request: a datagram, or std::nullopt for
// no answer at all.
using QueryAnswer = std::optional<std::string>;

// The fields of an A2S_INFO answer.
struct InfoFields {
  uint8_t protocol = 17;
  std::string name;
  std::string map;
  std::string folder = "ark_survival_evolved";
  std::string game = "ARK: Survival Evolved";
  uint16_t app_id = static_cast<uint16_t>(346110 & 0xFFFF);  // the short id field holds 16 bits
  uint8_t players = 0;
  uint8_t max_players = 0;
  uint8_t bots = 0;
  char server_type = 'd';  // dedicated
  char environment = 'w';  // 'w' Windows, 'l' Linux
  uint8_t visibility = 0;  // public
  uint8_t vac = 1;
  std::string version;
};
// FF FF FF FF 'I' and the fields, texts zero-terminated.
std::string InfoDatagram(const InfoFields& f);
// FF FF FF FF 'A' and the four challenge bytes.
std::string ChallengeDatagram(uint32_t challenge);
// The 25-byte A2S_INFO request, with the challenge appended when given.
std::string InfoRequest(std::optional<uint32_t> challenge = std::nullopt);

// The game a simulated server plays.
enum class Game { kAse, kAsa };

// How a simulated server starts out.
struct Options {
  Game game = Game::kAse;
  std::string host = "127.0.0.1";
  int rcon_port = 0;   // 0: chosen by the operating system
  int query_port = 0;  // 0: chosen by the operating system; kNoQuery: none
  std::string password = "secret";
  std::string name = "Tidewatch Test Server";
  std::string map = "TheIsland";
  int max_players = 70;
  std::string version = "1.0.0";
  bool challenge = true;  // A2S_INFO asks for a challenge first
  // After DoExit, come back up by itself this much later; zero: stay down.
  std::chrono::milliseconds restart_after{0};
  // The game's installation folder, where the server writes its log; empty:
  // no files.
  std::filesystem::path install_dir;
  // The clock of the log's stamps and its backup names; Clock::Real() when
  // null. It must outlive the server.
  const Clock* clock = nullptr;
};

// A player's platform as the game's log names it.
inline constexpr std::string_view kPlatformSteam = "Steam";

// A player online on a simulated server.
struct OnlinePlayer {
  std::string name;
  std::string steam_id;  // the Steam ID, or for ARK: Survival Ascended the EOS id
  // "Steam", "PS5", "Xbox", "WinGDK" or "None": what the log's join and leave
  // lines name.
  std::string platform = std::string(kPlatformSteam);
  friend bool operator==(const OnlinePlayer&, const OnlinePlayer&) = default;
};

// One ServerChatTo as the server carried it out.
struct Whisper {
  std::string id;  // the player id between the quotes
  std::string text;
  friend bool operator==(const Whisper&, const Whisper&) = default;
};

// One command as the server received it.
struct Received {
  std::string command;  // the body of the type-2 packet, unchanged
  std::chrono::system_clock::time_point time;
  uint64_t connection = 0;  // numbers connections from 1 in accept order
};

// Counts since the server was made (Stop/Start do not reset them).
struct Stats {
  uint64_t connections = 0;       // accepted TCP connections
  uint64_t open_connections = 0;  // currently open
  uint64_t sign_in_requests = 0;  // type-3 packets received
  uint64_t sign_ins = 0;          // sign-ins answered as accepted (or scripted)
  uint64_t commands = 0;          // type-2 packets received after sign-in
  uint64_t query_requests = 0;    // A2S_INFO requests received
};

// "[2026.01.14-22.50.19:410][852]2026.01.14_22.50.19: ": the stamps that
// begin a chat line the game copies from its log (UTC; frame mod 1000).
std::string ChatLogStamp(std::chrono::system_clock::time_point t, int frame);
// "<RichColor Color=\"COLOR\">TEXT</>": a chat text in colour, e.g. with the
// color "1, 0, 0, 1".
std::string RichColor(std::string_view color, std::string_view text);

// A player id of the game's form, the same for the same n: a Steam ID
// (76561198000000000 + n) or an EOS id ("0002" and n in 28 hex digits).
std::string NumberedPlayerId(Game game, uint64_t n);

class Runtime;

// One simulated ARK server. Owned by its creator (a lone server) or by its
// Fleet. See the file comment for behaviour and threading.
class Server {
 public:
  // Starts a server with its own one-thread runtime, listening on the
  // options' ports. Fails with "listen tcp HOST:PORT: ..." or
  // "listen udp HOST:PORT: ..." when a port cannot be bound.
  // Fails also when the game's log cannot be begun ("create DIR: ...",
  // "move PATH aside: ...", "open PATH: ...").
  static Result<std::unique_ptr<Server>> Start(Options options);
  ~Server();  // closes everything; stops its own runtime if it has one
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Bound ports (stable across Stop/Start); QueryPort() is 0 without one
  // (always for ARK: Survival Ascended, which answers no query).
  uint16_t RconPort() const;
  uint16_t QueryPort() const;
  // "127.0.0.1:PORT" forms of the same; QueryAddr() is empty without one.
  std::string RconAddr() const;
  std::string QueryAddr() const;

  // Going down and coming back on the same ports. Stop closes the listener,
  // every connection and the query socket; Start binds them again. Both wait
  // until done and are no-ops in the state they lead to.
  void Stop();
  Status Start();
  bool Running() const;
  // Waits until the server is down (e.g. after DoExit) or up; false on time-out.
  bool WaitDown(std::chrono::milliseconds timeout) const;
  bool WaitUp(std::chrono::milliseconds timeout) const;

  // Players online, in join order (ListPlayers numbers them from 0). Each
  // join and leave writes its line into the game's log.
  void AddPlayer(std::string name, std::string steam_id,
                 std::string platform = std::string(kPlatformSteam));
  // Removes the player with this id; false if not online.
  bool RemovePlayer(std::string_view steam_id);
  void ClearPlayers();
  std::vector<OnlinePlayer> Players() const;

  // Queues one chat line exactly as GetChat returns it.
  void QueueChat(std::string line);
  // Queues "Name (Character): text" ("Name: text" without a character).
  void Say(std::string_view name, std::string_view character, std::string_view text);
  // Queues a tribe-log line: "Tribe TRIBE, ID TRIBE_ID: Day DAY, CLOCK: TEXT"
  // (e.g. "Tribe Raptors, ID 1234567890: Day 12, 08:15:32: Rex tamed a Level
  // 30 Raptor!").
  void SayTribe(std::string_view tribe, uint64_t tribe_id, int day, std::string_view clock,
                std::string_view text);
  // Queues "AdminCmd: COMMAND (PlayerName: PLAYER, ARKID: ARK_ID, SteamID: ID)";
  // ID is an EOS id for ARK: Survival Ascended.
  void SayAdminCommand(std::string_view command, std::string_view player, std::string_view ark_id,
                       std::string_view id);
  // Queue "NAME joined this ARK!" and "NAME left this ARK!".
  void SayJoined(std::string_view name);
  void SayLeft(std::string_view name);
  // Lines queued and not yet read by GetChat.
  std::vector<std::string> PendingChat() const;
  // With `plain` set, ServerChat queues its text as the chat line itself,
  // without "SERVER: " (a game whose echo reads like a player's line).
  void EchoServerChatPlain(bool plain);

  // Game state changed by commands.
  std::vector<std::string> Bans() const;     // BanPlayer ids, not unbanned
  std::vector<std::string> Allowed() const;  // AllowPlayerToJoinNoCheck ids
  std::string Motd() const;                  // last SetMessageOfTheDay text
  std::string TimeOfDay() const;             // last SetTimeOfDay argument
  std::vector<Whisper> Whispers() const;     // ServerChatTo, oldest first
  // With `refuse` set, ServerChatTo is answered as an unknown command and
  // whispers nothing (a game that lacks it).
  void RefuseServerChatTo(bool refuse);

  // The game's log: its path (empty without an installation folder), and
  // writing into it as the game would, for tests of its readers. LogLine
  // writes a stamped, CRLF-terminated line; LogRaw writes the bytes as they
  // are (an over-long line, bytes that are not UTF-8, a line cut short).
  // Both do nothing without an installation folder; errors read like
  // "write PATH: reason".
  std::filesystem::path GameLogPath() const;
  Status LogLine(std::string_view text);
  Status LogRaw(std::string_view bytes);

  // Sign-in control.
  void SetPassword(std::string password);
  void RefuseAllPasswords(bool refuse);
  // Hanging: the server keeps reading (and logging) but never answers.
  void HangSignIn(bool hang);
  void HangCommands(bool hang);
  // Closes each connection right after it has answered n commands; 0: never.
  // (A server restart between two commands, seen from the client.)
  void CloseAfterCommands(int n);

  // Scripted answers. `times` is how many requests the script answers before
  // the server's own behaviour returns; negative: every one. A scripted
  // sign-in leaves the connection signed in. A scripted command is logged but
  // not carried out. ScriptCommand matches the whole command text, trimmed,
  // case-insensitively; an empty `command` matches every command. Newer
  // scripts are tried first.
  void ScriptSignIn(Reply reply, int times = -1);
  void ScriptCommand(std::string command, Reply reply, int times = -1);
  // Answers the next requests to the query port with these, one per request,
  // in order; afterwards the normal answers return.
  void ScriptQuery(std::vector<QueryAnswer> answers);
  // Never answer the query port while set.
  void HangQuery(bool hang);
  // Forgets every script and hang, and the close-after setting.
  void ClearScripts();

  // Query answer contents (and the log's opening lines at the next start).
  void SetName(std::string name);
  void SetMap(std::string map);
  void SetMaxPlayers(int max_players);
  void SetVersion(std::string version);
  void SetChallenge(bool on);
  // The challenge value the server expects (fixed per server).
  uint32_t Challenge() const;

  // Every command received, oldest first, and the raw query requests.
  std::vector<Received> Log() const;
  std::vector<std::string> Commands() const;  // just the texts of Log()
  std::vector<std::string> QueryRequests() const;
  void ClearLog();
  // Waits until at least n commands are in the log; false on time-out.
  bool WaitForCommands(size_t n, std::chrono::milliseconds timeout) const;
  Stats Counts() const;
  // Called with each command as it is logged, before it is answered, on an
  // I/O thread and outside the server's lock (so it may call this server's
  // methods); an empty function turns it off. The program's -print-commands
  // prints through it.
  void WatchCommands(std::function<void(const Received&)> watch);

  // Simulated players who join, chat and leave now and then (for demos):
  // about `crowd` players online on average; 0 turns it off.
  void SetLively(int crowd, std::chrono::milliseconds tick = std::chrono::seconds(4));

  class Impl;

 private:
  Server(std::shared_ptr<Runtime> own, std::shared_ptr<Impl> impl);
  friend Result<std::unique_ptr<Server>> StartOn(Runtime& runtime, Options options);
  std::shared_ptr<Runtime> own_runtime_;  // set for a lone server only
  std::shared_ptr<Impl> impl_;
};

struct FleetOptions {
  size_t count = 1;
  // Server i listens on rcon_base + i and query_base + i; a base of 0 lets
  // the operating system choose every port; query_base kNoQuery gives no query ports.
  int rcon_base = 0;
  int query_base = 0;
  // I/O threads shared by all servers.
  int threads = 2;
  // Template for every server (ports are ignored). With count > 1 the names
  // get " N" appended (N from 1), and a set install_dir gets the folder N.
  Options server;
};

// Many simulated servers sharing one io_context: the fleet of a scale test
// or of the demo. Owns its servers; thread-safe like Server.
class Fleet {
 public:
  // Starts all servers; fails with the first bind error (nothing left running).
  // Raises the process's open-file limit to its hard limit when needed.
  static Result<std::unique_ptr<Fleet>> Start(FleetOptions options);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  size_t Size() const { return servers_.size(); }
  Server& At(size_t i) { return *servers_.at(i); }
  const Server& At(size_t i) const { return *servers_.at(i); }

 private:
  Fleet() = default;
  std::shared_ptr<Runtime> runtime_;
  std::vector<std::unique_ptr<Server>> servers_;
};

}  // namespace tw::fakeark
