/*
 * Checks the CurseForge client against a fake HTTP server in the test process, so both the request
 * sent and the way each answer is read can be compared. The fixture holds a fake that knows one
 * mod; a test builds a client on the fake's base URL, asks for a mod and looks at the result, then
 * often at the requests the fake recorded. Error texts are compared whole, because they must be
 * useful without ever holding the API key. Two tests stand outside the fixture, since they need a
 * closed port or a much shorter time limit.
 */
#include "manager/curseforge.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/listen_socket.h"
#include "support/update_fakes.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using tw::testing::CaptureAnswer;
using tw::testing::FakeCurseForge;
using tw::testing::FreePort;

constexpr char kKey[] = "$2a$10$secretCurseForgeKeyForTests";

class CurseForgeTest : public ::testing::Test {
 protected:
  // Mod 928708 is the one mod registered here, which is why a request for mod 1 is answered with
  // 404.
  CurseForgeTest() {
    forge_.SetMod(928708, "Cybers Structures QoL+", 5123456, "2024-11-19T18:13:28.57Z");
  }

  FakeCurseForge forge_{kKey};
  HttpClient http_{10s};
};

TEST_F(CurseForgeTest, ReadsAMod) {
  CurseForgeClient client(http_, kKey, forge_.BaseURL());
  EXPECT_TRUE(client.ChecksOn());
  auto mod = client.Mod("928708", {});
  ASSERT_TRUE(mod.ok()) << mod.error().message();
  EXPECT_EQ(mod->id, 928708);
  EXPECT_EQ(mod->name, "Cybers Structures QoL+");
  EXPECT_EQ(mod->main_file_id, 5123456);
  EXPECT_EQ(mod->date_modified, "2024-11-19T18:13:28.57Z");
  auto requests = forge_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/mods/928708");
  EXPECT_EQ(requests[0].Header("x-api-key"), kKey);
}

TEST_F(CurseForgeTest, WithoutAKeyChecksAreOffAndNothingIsAsked) {
  // An empty key switches the client off: Mod fails with its own recognisable error before a
  // request is made.
  CurseForgeClient client(http_, "", forge_.BaseURL());
  EXPECT_FALSE(client.ChecksOn());
  auto mod = client.Mod("928708", {});
  ASSERT_FALSE(mod.ok());
  EXPECT_TRUE(IsNoCurseForgeKey(mod.error()));
  EXPECT_EQ(mod.error().message(), kNoCurseForgeKey);
  EXPECT_TRUE(forge_.Requests().empty());
  EXPECT_FALSE(IsNoCurseForgeKey(Error("something else")));
}

TEST_F(CurseForgeTest, ErrorsNeverShowTheKey) {
  struct Case {
    const char* name;
    std::string key;
    std::string mod;
    std::optional<CaptureAnswer> failure;
    std::string error;
  };
  // The first two cases set no failure and the last three each set their own, so no case depends
  // on an earlier failure having been cleared.
  const Case cases[] = {
      {"wrong key", "not-the-key", "928708", std::nullopt,
       "curseforge mod 928708: answer 403 Forbidden"},
      {"unknown mod", kKey, "1", std::nullopt, "curseforge mod 1: answer 404 Not Found"},
      {"error answer", kKey, "928708",
       CaptureAnswer{.status = 500, .reason = "Internal Server Error", .body = kKey},
       "curseforge mod 928708: answer 500 Internal Server Error"},
      {"not JSON", kKey, "928708", CaptureAnswer{.body = "{\"data\":"},
       "curseforge mod 928708: answer is not JSON"},
      {"another shape", kKey, "928708", CaptureAnswer{.body = R"({"data":{"id":"928708"}})"},
       "curseforge mod 928708: answer without data.id, data.name, data.mainFileId and "
       "data.dateModified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) forge_.FailWith(*c.failure);
    CurseForgeClient client(http_, c.key, forge_.BaseURL());
    auto mod = client.Mod(c.mod, {});
    ASSERT_FALSE(mod.ok());
    EXPECT_EQ(mod.error().message(), c.error);
    // In the "error answer" case the body is the key itself, so a message that quoted the body
    // would be caught here.
    EXPECT_EQ(mod.error().message().find(c.key), std::string::npos);
  }
}

TEST_F(CurseForgeTest, AnUnknownModIsNotFound) {
  CurseForgeClient client(http_, kKey, forge_.BaseURL());
  auto mod = client.Mod("1", {});
  ASSERT_FALSE(mod.ok());
  EXPECT_TRUE(mod.error().IsNotFound());
}

TEST_F(CurseForgeTest, TheModIdMustBeANumber) {
  CurseForgeClient client(http_, kKey, forge_.BaseURL());
  auto mod = client.Mod("../games", {});
  ASSERT_FALSE(mod.ok());
  EXPECT_EQ(mod.error().message(), "curseforge: mod id \"../games\" is not a number");
  // The id becomes part of the request path, so it has to be refused before anything is sent.
  EXPECT_TRUE(forge_.Requests().empty());
}

TEST(CurseForgeUnreachableTest, TheTransportErrorHoldsNoKey) {
  HttpClient http(10s);
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort());
  CurseForgeClient client(http, kKey, closed);
  auto mod = client.Mod("928708", {});
  ASSERT_FALSE(mod.ok());
  EXPECT_EQ(mod.error().message(),
            "curseforge mod 928708: GET " + closed + ": Couldn't connect to server");
}

TEST(CurseForgeHangTest, AnAnswerThatNeverComesEndsAtTheTimeLimit) {
  FakeCurseForge forge(kKey);
  forge.FailWith(CaptureAnswer{.hang = true});
  // The fake accepts the request but gives no answer, so the 300 ms limit alone ends the call.
  HttpClient http(300ms);
  CurseForgeClient client(http, kKey, forge.BaseURL());
  auto mod = client.Mod("928708", {});
  ASSERT_FALSE(mod.ok());
  EXPECT_TRUE(mod.error().IsTimeout()) << mod.error().message();
  EXPECT_EQ(mod.error().message().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace tw::manager
