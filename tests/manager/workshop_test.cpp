/*
 * Runs WorkshopClient against a fake Steam server and checks both what it returns and what it
 * sends. Tests register items with the fake, call Items with a list of ids, then look at the
 * results and at the requests the fake recorded. Errors come at two levels: a problem with one
 * item is in that item's status, while a bad answer, a bad id or a failed connection fails the
 * whole call.
 */
#include "manager/workshop.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/listen_socket.h"
#include "support/update_fakes.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using tw::testing::CaptureAnswer;
using tw::testing::FakeWorkshop;
using tw::testing::FreePort;

class WorkshopTest : public ::testing::Test {
 protected:
  WorkshopTest() {
    steam_.SetItem("731604991", "Structures Plus (S+)", 1699990000, "Better building.");
    steam_.SetItem("889745138", "Awesome Spyglass!", 1600000000);
  }

  // The order of these members matters: client_ is built from http_ and from the fake's URL, so
  // both must exist before it and outlive it.
  FakeWorkshop steam_;
  HttpClient http_{10s};
  WorkshopClient client_{http_, steam_.BaseURL()};
};

TEST_F(WorkshopTest, ReadsTheItemsInTheOrderAsked) {
  // Asked in the reverse of the order in which the fixture registered them, so results in the
  // fake's own order would not pass.
  auto items = client_.Items({"889745138", "731604991"}, {});
  ASSERT_TRUE(items.ok()) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, "889745138");
  EXPECT_EQ((*items)[0].title, "Awesome Spyglass!");
  EXPECT_EQ((*items)[0].time_updated, 1600000000);
  EXPECT_TRUE((*items)[0].status.ok());
  EXPECT_EQ((*items)[1].id, "731604991");
  EXPECT_EQ((*items)[1].time_updated, 1699990000);

  auto requests = steam_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/ISteamRemoteStorage/GetPublishedFileDetails/v1/");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // itemcount must agree with the numbered ids that follow, here 2 with indexes 0 and 1.
  EXPECT_EQ(requests[0].body,
            "itemcount=2&publishedfileids[0]=889745138&publishedfileids[1]=731604991");
}

TEST_F(WorkshopTest, AnItemWithoutAVersionHasItsOwnError) {
  // An update time of 0 counts as none. With the unregistered 123 this gives two failing items
  // beside a good one, and the call as a whole still succeeds with three entries in place.
  steam_.SetItem("555", "never updated", 0);
  auto items = client_.Items({"731604991", "123", "555"}, {});
  ASSERT_TRUE(items.ok()) << items.error().message();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_TRUE((*items)[0].status.ok());
  EXPECT_EQ((*items)[1].id, "123");
  EXPECT_EQ((*items)[1].status.message(), "workshop item 123: not available (result 9)");
  EXPECT_EQ((*items)[2].status.message(), "workshop item 555: no time_updated");
}

TEST_F(WorkshopTest, ManyItemsGoInSeveralRequests) {
  std::vector<std::string> ids;
  // Nine descriptions of 8000 bytes make 72000, more than the 65536 bytes at which an answer is
  // refused, so a single request could not bring them all back.
  for (int i = 1; i <= 9; ++i) {
    ids.push_back(std::to_string(1000 + i));
    steam_.SetItem(ids.back(), "mod " + ids.back(), 1700000000 + i,
                   std::string(8000, 'd'));  // Steam's longest description
  }
  auto items = client_.Items(ids, {});
  ASSERT_TRUE(items.ok()) << items.error().message();
  ASSERT_EQ(items->size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ((*items)[i].id, ids[i]);
    // Ids start at 1001 with time 1700000001, so index 0 pairs with that time and index 8 with
    // 1700000009. This shows that the separate answers are joined in the order asked.
    EXPECT_EQ((*items)[i].time_updated, 1700000001 + static_cast<int64_t>(i));
    EXPECT_TRUE((*items)[i].status.ok()) << (*items)[i].status.message();
  }
  EXPECT_EQ(steam_.Requests().size(), 3u);
}

TEST_F(WorkshopTest, NoIdsAskNothing) {
  auto items = client_.Items({}, {});
  ASSERT_TRUE(items.ok());
  EXPECT_TRUE(items->empty());
  EXPECT_TRUE(steam_.Requests().empty());
}

TEST_F(WorkshopTest, Errors) {
  struct Case {
    const char* name;
    CaptureAnswer answer;
    std::string error;
  };
  // The oversized body is one byte over the limit and made of spaces, which is not JSON either.
  // Its message therefore shows that the size is judged before the text is parsed.
  const Case cases[] = {
      {"error answer",
       {.status = 503, .reason = "Service Unavailable", .body = "busy"},
       "steam workshop: answer 503 Service Unavailable"},
      {"not JSON", {.body = "<html>oops</html>"}, "steam workshop: answer is not JSON"},
      {"another shape",
       {.body = R"({"response":{"result":1}})"},
       "steam workshop: answer without response.publishedfiledetails"},
      {"an array", {.body = "[]"}, "steam workshop: answer without response.publishedfiledetails"},
      {"too long",
       {.body = std::string(kMaxResponseBody + 1, ' ')},
       "steam workshop: answer larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steam_.FailWith(c.answer);
    auto items = client_.Items({"731604991"}, {});
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().message(), c.error);
  }
  // One bad id fails the call even though the first is good. Ids go into the form body as they
  // are, so this one would add a second itemcount field.
  auto bad = client_.Items({"731604991", "12&itemcount=0"}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "steam workshop: item id \"12&itemcount=0\" is not a number");
}

TEST(WorkshopUnreachableTest, TheTransportErrorIsWrapped) {
  HttpClient http(10s);
  // Nothing is expected to listen on this port, so the connection is refused. The message names
  // the base URL without the request's path and ends in libcurl's own text.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort());
  WorkshopClient client(http, closed);
  auto items = client.Items({"731604991"}, {});
  ASSERT_FALSE(items.ok());
  EXPECT_EQ(items.error().message(),
            "steam workshop: POST " + closed + ": Couldn't connect to server");
}

}  // namespace
}  // namespace tw::manager
