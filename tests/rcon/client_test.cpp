// The RCON client against the simulated ARK server on 127.0.0.1, with the
// server's answers scripted per case.

#include "rcon/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakeark/fakeark.h"
#include "support/eventually.h"

namespace tw::rcon {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using fakeark::Int32LE;
using fakeark::kTypeAuth;
using fakeark::kTypeCommand;
using fakeark::kTypeResponse;
using fakeark::Reply;
using SteadyClock = std::chrono::steady_clock;

constexpr char kPassword[] = "secret";
// Short enough that a test of a silent server stays quick, long enough for
// a loaded machine to answer a normal exchange.
constexpr auto kShortTimeout = 300ms;
// "Within the time-out", generously: a bound that only a client stuck far
// beyond its time-out would break.
constexpr auto kGenerous = 10s;

std::string trace(const std::string& text) {
  return text.size() <= 40 ? text
                           : text.substr(0, 40) + "... (" + std::to_string(text.size()) + ")";
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeark::Options o;
    o.password = kPassword;
    o.query_port = fakeark::kNoQuery;
    auto s = fakeark::Server::Start(o);
    ASSERT_TRUE(s.ok()) << s.error().message();
    server_ = std::move(*s);
  }

  std::unique_ptr<Client> client(std::string password = kPassword) {
    return Client::New(server_->RconAddr(), std::move(password));
  }

  // The received commands equal to `command`.
  std::vector<fakeark::Received> received(const std::string& command) const {
    std::vector<fakeark::Received> out;
    for (const auto& r : server_->Log()) {
      if (r.command == command) out.push_back(r);
    }
    return out;
  }

  uint64_t connections() const { return server_->Counts().connections; }

  // Waits until the server has no open connection; false if one stays open.
  bool waitNoOpenConnections() const {
    return tw::testing::Eventually([this] { return server_->Counts().open_connections == 0; },
                                   kGenerous);
  }

  std::string timeoutText() const { return "read tcp " + server_->RconAddr() + ": i/o timeout"; }

  std::unique_ptr<fakeark::Server> server_;
};

TEST_F(ClientTest, ErrWrongPasswordIsOneRecognisableValue) {
  const Status st = ErrWrongPassword();
  EXPECT_EQ(st.message(), "rcon: wrong password");
  EXPECT_TRUE(st.IsWrongPassword());
  EXPECT_EQ(st, ErrWrongPassword());
  EXPECT_FALSE(Error("rcon: wrong password").IsWrongPassword());
}

TEST_F(ClientTest, SignInAnswers) {
  struct Case {
    std::string name;
    Reply answer;
    std::string error;  // empty: signed in
    bool wrong_password = false;
  };
  const Case cases[] = {
      {"empty packet, then the answer", Reply().Echo(kTypeResponse, "").Echo(kTypeCommand, ""), ""},
      {"the answer alone", Reply().Echo(kTypeCommand, ""), ""},
      {"an answer with another id", Reply().Packet(77, kTypeCommand, ""), ""},
      {"three other packets, then the answer",
       Reply()
           .Echo(kTypeResponse, "")
           .Echo(kTypeResponse, "motd")
           .Echo(kTypeAuth, "")
           .Echo(kTypeCommand, ""),
       ""},
      {"refused after the empty packet",
       Reply().Echo(kTypeResponse, "").Packet(-1, kTypeCommand, ""), "rcon: wrong password", true},
      {"refused alone", Reply().Packet(-1, kTypeCommand, ""), "rcon: wrong password", true},
      {"four packets that are no answer",
       Reply()
           .Echo(kTypeResponse, "")
           .Packet(-1, kTypeResponse, "")  // id -1 but not an answer
           .Echo(kTypeAuth, "")
           .Echo(kTypeResponse, ""),
       "rcon: the server never answered the sign-in"},
      {"the answer only as the fifth packet",
       Reply()
           .Echo(kTypeResponse, "")
           .Echo(kTypeResponse, "")
           .Echo(kTypeResponse, "")
           .Echo(kTypeResponse, "")
           .Echo(kTypeCommand, ""),
       "rcon: the server never answered the sign-in"},
      {"bad size field", Reply().Raw(Int32LE(9) + std::string(9, '\0')),
       "rcon: sign-in: rcon: bad packet length 9"},
      {"closed at once", Reply().Close(), "rcon: sign-in: EOF"},
      {"closed in the middle of a packet", Reply().Raw(Int32LE(20) + "abc").Close(),
       "rcon: sign-in: unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScripts();
    server_->ClearLog();
    server_->ScriptSignIn(c.answer, 1);
    auto cl = client();
    const uint64_t before = connections();
    auto r = cl->Exec("SaveWorld");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, "World Saved");
      EXPECT_EQ(server_->Commands(), std::vector<std::string>{"SaveWorld"});
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(r.error().IsWrongPassword(), c.wrong_password);
    EXPECT_TRUE(server_->Commands().empty());
    // The failed connection is gone; the next command signs in afresh (the
    // script was for one sign-in only).
    auto again = cl->Exec("SaveWorld");
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, "World Saved");
    EXPECT_EQ(connections(), before + 2);
  }
}

TEST_F(ClientTest, RefusedPasswords) {
  struct Case {
    std::string name;
    std::string password;
    bool refuse_all;
  };
  const Case cases[] = {
      {"wrong password", "Secret", false},
      {"empty password", "", false},
      {"right password, every password refused", kPassword, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->RefuseAllPasswords(c.refuse_all);
    auto cl = client(c.password);
    auto r = cl->Exec("SaveWorld");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().IsWrongPassword());
    EXPECT_EQ(r.error().message(), "rcon: wrong password");
    EXPECT_TRUE(server_->Commands().empty());
    // The client closed the refused connection itself.
    EXPECT_TRUE(waitNoOpenConnections());
  }
}

TEST_F(ClientTest, SignInUsesIdOneAndCommandsCountFromTwo) {
  // An answer two below the request's id is the refusal id -1 exactly when
  // the sign-in carried id 1.
  server_->ScriptSignIn(Reply().Echo(kTypeCommand, "", -2), 1);
  auto refused = client()->Exec("SaveWorld");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().IsWrongPassword());

  // Answers scripted with fixed ids: a command with any other id would never
  // see its reply.
  server_->ScriptCommand("first", Reply().Packet(2, kTypeResponse, "id 2"));
  server_->ScriptCommand("second", Reply().Packet(3, kTypeResponse, "id 3"));
  server_->ScriptCommand("third", Reply().Packet(4, kTypeResponse, "id 4"));
  auto cl = client();
  for (const auto& [command, want] :
       std::vector<std::pair<std::string, std::string>>{{"first", "id 2"}, {"second", "id 3"}}) {
    SCOPED_TRACE(command);
    auto r = cl->Exec(command);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, want);
  }
  // The counter belongs to the client, not to the connection.
  ASSERT_TRUE(cl->Close().ok());
  auto r = cl->Exec("third");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "id 4");
}

TEST_F(ClientTest, Replies) {
  const std::string a3999(3999, 'a');
  const std::string a4000(4000, 'a');
  const std::string b4000(4000, 'b');
  const std::string c120(120, 'c');
  const std::string largest(1048566, 'L');
  struct Case {
    std::string name;
    Reply reply;
    std::string want;
    // The reply ended only after the silence that follows a long packet.
    bool waited_for_more = false;
  };
  const Case cases[] = {
      {"one short packet", Reply().Echo(kTypeResponse, "World Saved"), "World Saved"},
      {"size field 10: an empty body",
       // The first command of a new client has id 2.
       Reply().Raw(Int32LE(10) + Int32LE(2) + Int32LE(kTypeResponse) + "\0\0"s), ""},
      // Had the client waited for more, the late packet would be joined on.
      {"3999 bytes end the reply",
       Reply().Echo(kTypeResponse, a3999).Pause(50ms).Echo(kTypeResponse, "late"), a3999},
      {"4000 bytes, then silence", Reply().Echo(kTypeResponse, a4000), a4000, true},
      {"4000 and 120 bytes", Reply().Echo(kTypeResponse, a4000).Echo(kTypeResponse, c120),
       a4000 + c120},
      {"4000, 4000 and an empty packet",
       Reply().Echo(kTypeResponse, a4000).Echo(kTypeResponse, b4000).Echo(kTypeResponse, ""),
       a4000 + b4000},
      {"4000, 4000, then silence", Reply().Echo(kTypeResponse, a4000).Echo(kTypeResponse, b4000),
       a4000 + b4000, true},
      {"a stray older id first", Reply().Echo(kTypeResponse, "old", -1).Echo(kTypeResponse, "new"),
       "new"},
      {"a newer id and another type first",
       Reply()
           .Echo(kTypeResponse, "newer", 1)
           .Echo(kTypeCommand, "typed")
           .Echo(kTypeResponse, "mine"),
       "mine"},
      {"strays between the parts of a long reply",
       Reply()
           .Echo(kTypeResponse, a4000)
           .Echo(kTypeResponse, "stray", -1)
           .Echo(kTypeCommand, "typed")
           .Echo(kTypeResponse, c120),
       a4000 + c120},
      {"the byte FF", Reply().Echo(kTypeResponse, "\xff"), "\xef\xbf\xbd"},
      {"a run of bad bytes becomes one replacement", Reply().Echo(kTypeResponse, "x\xfe\xff\xc3y"),
       "x\xef\xbf\xbdy"},
      {"valid UTF-8 unchanged", Reply().Echo(kTypeResponse, "Caf\xc3\xa9 \xe2\x82\xac"),
       "Caf\xc3\xa9 \xe2\x82\xac"},
      // The length that counts is that of the repaired text: 3996 + 3 bytes.
      {"4000 bytes that repair to 3999",
       Reply()
           .Echo(kTypeResponse, std::string(3996, 'a') + "\xff\xff\xff\xff")
           .Pause(50ms)
           .Echo(kTypeResponse, "late"),
       std::string(3996, 'a') + "\xef\xbf\xbd"},
      // ... and 3998 + 3 bytes here, so the reply goes on.
      {"3999 bytes that repair to 4001",
       Reply().Echo(kTypeResponse, std::string(3998, 'a') + "\xff").Echo(kTypeResponse, "more"),
       std::string(3998, 'a') + "\xef\xbf\xbd" + "more"},
      {"the largest packet", Reply().Echo(kTypeResponse, largest), largest, true},
      {"the largest packet and a short one",
       Reply().Echo(kTypeResponse, largest).Echo(kTypeResponse, "end"), largest + "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScripts();
    server_->ClearLog();
    server_->ScriptCommand("reply", c.reply, 1);
    auto cl = client();
    const auto start = SteadyClock::now();
    auto r = cl->Exec("reply");
    const auto took = SteadyClock::now() - start;
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(trace(*r), trace(c.want));
    EXPECT_EQ(*r, c.want);
    if (c.waited_for_more) {
      EXPECT_GE(took, 250ms);
    }
    EXPECT_LT(took, kGenerous);
    // The connection stays in use; anything late for the first command is
    // skipped by the second.
    const uint64_t before = connections();
    auto next = cl->Exec("SaveWorld");
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(*next, "World Saved");
    EXPECT_EQ(connections(), before);
    EXPECT_EQ(received("reply").size(), 1u);
  }
}

TEST_F(ClientTest, RepliesOfTheGame) {
  auto cl = client();
  auto empty = cl->Exec("ListPlayers");
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, "No Players Connected");

  server_->AddPlayer("Alice", "76561198000000001");
  server_->AddPlayer("Bob", "76561198000000002");
  auto two = cl->Exec("ListPlayers");
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ(*two, "0. Alice, 76561198000000001\n1. Bob, 76561198000000002\n");

  // A list long enough to come in several packets arrives joined.
  std::string want;
  server_->ClearPlayers();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Player number " + std::to_string(i);
    const std::string id = std::to_string(76561198000000000LL + i);
    server_->AddPlayer(name, id);
    want += std::to_string(i) + ". " + name + ", " + id + "\n";
  }
  ASSERT_GT(want.size(), 2 * fakeark::kMaxBody);
  auto many = cl->Exec("ListPlayers");
  ASSERT_TRUE(many.ok()) << many.error().message();
  EXPECT_EQ(trace(*many), trace(want));
  EXPECT_EQ(*many, want);
  EXPECT_EQ(connections(), 1u);
}

TEST_F(ClientTest, BrokenRepliesFailAndTheNextCommandReconnects) {
  const std::string a4000(4000, 'a');
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {"size field 9", Reply().Raw(Int32LE(9) + std::string(9, '\0')), "rcon: bad packet length 9"},
      {"size field -1", Reply().Raw(Int32LE(-1) + std::string(16, '\0')),
       "rcon: bad packet length -1"},
      {"size field 1048577", Reply().Raw(Int32LE(1048577) + std::string(16, '\0')),
       "rcon: bad packet length 1048577"},
      {"a bad size field after a stray packet",
       Reply().Echo(kTypeResponse, "old", -1).Raw(Int32LE(0)), "rcon: bad packet length 0"},
      {"a bad size field after a long part", Reply().Echo(kTypeResponse, a4000).Raw(Int32LE(-5)),
       "rcon: bad packet length -5"},
      {"closed before answering", Reply().Close(), "EOF"},
      {"closed in the middle of a packet", Reply().Raw(Int32LE(30) + "abcdef").Close(),
       "unexpected EOF"},
      {"closed after a long part", Reply().Echo(kTypeResponse, a4000).Close(), "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScripts();
    server_->ClearLog();
    server_->ScriptCommand("broken", c.reply, 1);
    auto cl = client();
    auto r = cl->Exec("broken");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    // A connection opened by the same call is never tried twice.
    EXPECT_EQ(received("broken").size(), 1u);
    const uint64_t before = connections();
    auto next = cl->Exec("SaveWorld");
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(*next, "World Saved");
    EXPECT_EQ(connections(), before + 1);
  }
}

TEST_F(ClientTest, RepliesStopAtFourMebibytes) {
  const std::string largest(1048566, 'L');  // the body of the largest packet
  const std::string a4000(4000, 'a');
  // Four of the largest bodies leave 40 bytes to the limit of 4 MiB.
  const size_t room = kMaxReplyBytes - 4 * largest.size();
  ASSERT_EQ(room, 40u);
  Reply four_largest;
  for (int i = 0; i < 4; ++i) four_largest.Echo(kTypeResponse, largest);
  auto then = [](Reply r, std::string last) { return r.Echo(kTypeResponse, std::move(last)); };
  Reply endless_4000;
  for (int i = 0; i < 2000; ++i) endless_4000.Echo(kTypeResponse, a4000);  // 8 MB
  Reply endless_largest;
  for (int i = 0; i < 12; ++i) endless_largest.Echo(kTypeResponse, largest);
  // Packets that belong to no request are skipped, and do not count.
  Reply strays;
  strays.Echo(kTypeResponse, a4000);
  for (int i = 0; i < 1100; ++i) strays.Echo(kTypeResponse, a4000, -1);
  strays.Echo(kTypeResponse, "end");
  struct Case {
    std::string name;
    Reply reply;
    size_t want_size;  // 0: the exchange fails
  };
  const Case cases[] = {
      {"exactly 4 MiB", then(four_largest, std::string(room, 'x')), kMaxReplyBytes},
      {"one byte more", then(four_largest, std::string(room + 1, 'x')), 0},
      {"4000-byte packets without end", endless_4000, 0},
      {"the largest packets without end", endless_largest, 0},
      {"4 MiB of stray packets in a short reply", strays, 4003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "on a kept connection" : "on a new connection");
      server_->ClearScripts();
      server_->ClearLog();
      ASSERT_TRUE(waitNoOpenConnections());
      auto cl = client();
      if (kept) {
        ASSERT_TRUE(cl->Exec("SaveWorld").ok());
      }
      server_->ScriptCommand("long", c.reply, 1);
      const auto start = SteadyClock::now();
      auto r = cl->Exec("long");
      EXPECT_LT(SteadyClock::now() - start, kGenerous);
      if (c.want_size > 0) {
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->size(), c.want_size);
        continue;
      }
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "rcon: reply larger than 4 MiB");
      // The server has the command: it is not sent again.
      EXPECT_EQ(received("long").size(), 1u);
      // The connection is dropped; the next command signs in afresh and
      // nothing left of the long reply reaches it.
      EXPECT_TRUE(waitNoOpenConnections());
      const uint64_t before = connections();
      auto next = cl->Exec("SaveWorld");
      ASSERT_TRUE(next.ok()) << next.error().message();
      EXPECT_EQ(*next, "World Saved");
      EXPECT_EQ(connections(), before + 1);
    }
  }
}

TEST_F(ClientTest, AKeptConnectionIsRetriedOnlyWhenNothingCameBack) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      // Bytes arrived, so the server has the command: sending it again could
      // carry it out twice.
      {"a bad size field", Reply().Raw(Int32LE(9) + std::string(9, '\0')),
       "rcon: bad packet length 9"},
      {"part of a packet", Reply().Raw(Int32LE(30) + "abcdef").Close(), "unexpected EOF"},
      {"a stray packet, then closed", Reply().Echo(kTypeResponse, "old", -1).Close(), "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScripts();
    server_->ClearLog();
    auto cl = client();
    ASSERT_TRUE(cl->Exec("SaveWorld").ok());
    server_->ScriptCommand("broken", c.reply, 1);
    auto r = cl->Exec("broken");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(received("broken").size(), 1u);
  }
}

TEST_F(ClientTest, ServerRestartBetweenCommandsIsTransparent) {
  struct Case {
    std::string name;
    bool stop_start;  // a real restart; otherwise the server drops the connection
  };
  const Case cases[] = {{"connection dropped", false}, {"server stopped and started", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScripts();
    server_->ClearLog();
    if (!c.stop_start) server_->CloseAfterCommands(1);
    auto cl = client();
    auto first = cl->Exec("SaveWorld");
    ASSERT_TRUE(first.ok()) << first.error().message();
    const uint64_t first_conn = server_->Log().back().connection;
    if (c.stop_start) {
      server_->Stop();
      ASSERT_TRUE(server_->Start().ok());
    } else {
      ASSERT_TRUE(waitNoOpenConnections());
    }
    server_->AddPlayer("Alice", "76561198000000001");
    auto second = cl->Exec("ListPlayers");
    server_->ClearPlayers();
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(*second, "0. Alice, 76561198000000001\n");
    // Sent again once, on the new connection only.
    const auto got = received("ListPlayers");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GT(got[0].connection, first_conn);
  }
}

TEST_F(ClientTest, RefusedPasswordAfterRestart) {
  auto cl = client();
  ASSERT_TRUE(cl->Exec("SaveWorld").ok());
  server_->Stop();
  server_->SetPassword("changed");
  ASSERT_TRUE(server_->Start().ok());
  auto r = cl->Exec("ListPlayers");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().IsWrongPassword());
  EXPECT_EQ(r.error().message(), "rcon: wrong password");
  EXPECT_TRUE(received("ListPlayers").empty());
}

TEST_F(ClientTest, ServerDown) {
  auto cl = client();
  ASSERT_TRUE(cl->Exec("SaveWorld").ok());
  server_->Stop();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto r = cl->Exec("SaveWorld");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "dial tcp " + server_->RconAddr() + ": connect: connection refused");
  }
  ASSERT_TRUE(server_->Start().ok());
  auto back = cl->Exec("SaveWorld");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, "World Saved");
}

TEST_F(ClientTest, SilentServerTimesOut) {
  struct Case {
    std::string name;
    bool hang_sign_in;
    bool warm;          // a command went through on the connection before
    size_t sent;        // how often the hanging command reaches the server
    std::string error;  // empty: the read time-out
  };
  const Case cases[] = {
      {"silent sign-in", true, false, 0, "rcon: sign-in: "},
      {"silent on a new connection", false, false, 1, ""},
      // A kept connection that brings back nothing looks like one the server
      // dropped: the command goes out once more, on a new connection.
      {"silent on a kept connection", false, true, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScripts();
    server_->ClearLog();
    auto cl = client();
    cl->SetTimeout(kShortTimeout);
    if (c.warm) {
      ASSERT_TRUE(cl->Exec("SaveWorld").ok());
    }
    server_->HangSignIn(c.hang_sign_in);
    server_->HangCommands(!c.hang_sign_in);
    const auto start = SteadyClock::now();
    auto r = cl->Exec("ListPlayers");
    const auto took = SteadyClock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().IsTimeout());
    EXPECT_EQ(r.error().message(), c.error + timeoutText());
    EXPECT_GE(took, kShortTimeout);
    EXPECT_LT(took, kGenerous);
    EXPECT_EQ(received("ListPlayers").size(), c.sent);
    // The timed-out connection is not reused.
    server_->ClearScripts();
    const uint64_t before = connections();
    auto next = cl->Exec("SaveWorld");
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(connections(), before + 1);
  }
}

TEST_F(ClientTest, ReplyCutOffByTheWaitForMoreDropsTheConnection) {
  // Half a packet arrives after a long part and the rest never does: the
  // reply ends with what was complete, and the connection, now in the middle
  // of a packet, is not used again.
  const std::string a4000(4000, 'a');
  server_->ScriptCommand("long", Reply().Echo(kTypeResponse, a4000).Raw(Int32LE(30) + "abc"), 1);
  auto cl = client();
  auto r = cl->Exec("long");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, a4000);
  auto next = cl->Exec("SaveWorld");
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(*next, "World Saved");
  EXPECT_EQ(connections(), 2u);
}

TEST_F(ClientTest, EndlessStrayPacketsCannotHoldALongReplyOpen) {
  // After a long part, stray packets keep coming, each well within the
  // short wait for more; the exchange still ends within its time-out.
  const std::string a4000(4000, 'a');
  Reply reply;
  reply.Echo(kTypeResponse, a4000);
  for (int i = 0; i < 3000; ++i) reply.Echo(kTypeResponse, "stray", -1).Pause(10ms);
  server_->ScriptCommand("long", reply, 1);
  auto cl = client();
  cl->SetTimeout(kShortTimeout);
  const auto start = SteadyClock::now();
  auto r = cl->Exec("long");
  const auto took = SteadyClock::now() - start;
  // The strays go on for half a minute; the client gives up long before.
  EXPECT_LT(took, kGenerous);
  if (!r.ok()) {
    EXPECT_TRUE(r.error().IsTimeout()) << r.error().message();
    EXPECT_EQ(r.error().message(), timeoutText());
  }
}

TEST_F(ClientTest, CloseAndReconnect) {
  auto cl = client();
  EXPECT_TRUE(cl->Close().ok());  // never connected
  EXPECT_EQ(connections(), 0u);

  ASSERT_TRUE(cl->Exec("SaveWorld").ok());
  ASSERT_TRUE(cl->Exec("SaveWorld").ok());
  EXPECT_EQ(connections(), 1u);
  EXPECT_TRUE(cl->Close().ok());
  EXPECT_TRUE(waitNoOpenConnections());
  EXPECT_TRUE(cl->Close().ok());  // already closed

  auto r = cl->Exec("SaveWorld");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "World Saved");
  EXPECT_EQ(connections(), 2u);
}

TEST_F(ClientTest, Timeout) {
  struct Case {
    std::optional<std::chrono::nanoseconds> set;
    std::chrono::nanoseconds in_force;
  };
  const Case cases[] = {
      {std::nullopt, 5s}, {0ns, 5s}, {-1ns, 5s}, {-3s, 5s}, {300ms, 300ms}, {6s, 6s}, {1ns, 1ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set ? std::to_string(c.set->count()) : "unset");
    auto cl = client();
    if (c.set) cl->SetTimeout(*c.set);
    EXPECT_EQ(cl->Timeout(), c.in_force);
  }
}

TEST_F(ClientTest, ZeroTimeoutWaitsFiveSeconds) {
  server_->HangCommands(true);
  auto cl = client();
  cl->SetTimeout(0s);
  const auto start = SteadyClock::now();
  auto r = cl->Exec("ListPlayers");
  const auto took = SteadyClock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().IsTimeout());
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 5s + kGenerous);
}

TEST_F(ClientTest, UnreachableAddress) {
  const std::string addr = server_->RconAddr();
  server_->Stop();
  auto cl = Client::New(addr, kPassword);
  auto r = cl->Exec("SaveWorld");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "dial tcp " + addr + ": connect: connection refused");
  EXPECT_TRUE(cl->Close().ok());
}

TEST_F(ClientTest, ThreadsSharingOneClientGetTheirOwnReplies) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::string list;
  for (int i = 0; i < 250; ++i) {
    const std::string name = "P" + std::to_string(i);
    const std::string id = std::to_string(76561198100000000LL + i);
    server_->AddPlayer(name, id);
    list += std::to_string(i) + ". " + name + ", " + id + "\n";
  }
  ASSERT_GT(list.size(), fakeark::kMaxBody);  // a reply in several packets

  auto cl = client();
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string id = "7656119900" + std::to_string(1000 + t) + std::to_string(10 + i);
          // Bans answer with their own argument; every third command is the
          // long player list.
          const bool list_turn = i % 3 == 0;
          auto r = cl->Exec(list_turn ? "ListPlayers" : "UnbanPlayer " + id);
          if (!r.ok()) {
            ++failed;
          } else if (*r != (list_turn ? list : "Unbanned " + id)) {
            ++wrong;
          }
        }
      });
    }
    // Close now and then meanwhile; each waits for the command in progress.
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (!cl->Close().ok()) ++failed;
        std::this_thread::yield();
      }
    });
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server_->Counts().commands, static_cast<uint64_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace tw::rcon
