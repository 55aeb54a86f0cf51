// GET /api/events: its query parameters, the hub's filters behind them and
// the viewer filter after them.

#include "web/event_query.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "manager/event.h"
#include "support/web_fixture.h"

namespace tw::web {
namespace {

using tw::testing::WebEnv;
using tw::testing::WebReply;

// ParseWhole takes the whole text as one decimal number with an optional sign; a space, a letter
// or a point anywhere turns the result into 0. A caller therefore can't tell "0" from text that is
// no number. Numbers beyond the int64_t range stop at its nearer end, but a stray character counts
// for more than the size: "99999999999999999999x" gives 0, not kMax.
TEST(ParseWholeTest, WholeDecimalNumbersOnly) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string text;
    int64_t want;
  };
  // The rows around kMax and kMin come in pairs: the last value that fits, then the first that
  // doesn't. 9223372036854775808 is one more than kMax and must come back as kMax, without
  // wrapping to a negative number.
  const Case cases[] = {
      {"120", 120},
      {"0", 0},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"", 0},
      {"abc", 0},
      {"12abc", 0},
      {"1.5", 0},
      {" 12", 0},
      {"12 ", 0},
      {"+", 0},
      {"-", 0},
      {"0x10", 0},
      {"1_000", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseWhole(c.text), c.want);
  }
}

// Each row is a raw query string and the five fields it must give. A parameter that is absent or
// unreadable leaves its field empty or 0. The parser doesn't judge the range of a limit: -3 comes
// through as -3, so code that uses the limit must cope with negative values.
TEST(EventQueryTest, ParametersAndTheirFallbacks) {
  struct Case {
    std::string query;
    std::string server;
    std::vector<std::string> types;
    std::string search;
    int64_t before;
    int limit;
  };
  // The items of a type list are not trimmed, so "join,%20leave" keeps " leave" with its space.
  // "type=" gives no types at all, while "join," gives a second, empty one. A limit of 99999999999
  // fits int64_t but not int, and stops at the largest int. Of two server parameters the first
  // counts.
  const Case cases[] = {
      {"", "", {}, "", 0, 0},
      {"server=s1&type=chat&limit=200", "s1", {"chat"}, "", 0, 200},
      {"type=join,leave", "", {"join", "leave"}, "", 0, 0},
      {"type=join,%20leave", "", {"join", " leave"}, "", 0, 0},
      {"type=join,+leave", "", {"join", " leave"}, "", 0, 0},
      {"type=join,", "", {"join", ""}, "", 0, 0},
      {"type=", "", {}, "", 0, 0},
      {"q=hello+world&before=120", "", {}, "hello world", 120, 0},
      {"q=%E2%9C%93", "", {}, "\xE2\x9C\x93", 0, 0},
      {"before=abc&limit=xyz", "", {}, "", 0, 0},
      {"limit=-3", "", {}, "", 0, -3},
      {"limit=99999999999", "", {}, "", 0, std::numeric_limits<int>::max()},
      {"server=a&server=b", "a", {}, "", 0, 0},
      {"server=The%20Island", "The Island", {}, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Request r;
    r.query = c.query;
    EventQuery q = ParseEventQuery(r);
    EXPECT_EQ(q.server, c.server);
    EXPECT_EQ(q.types, c.types);
    EXPECT_EQ(q.search, c.search);
    EXPECT_EQ(q.before, c.before);
    EXPECT_EQ(q.limit, c.limit);
  }
}

// Goes through the event types for each role. Two types are kept from viewers, and a type added to
// the table is expected to be visible unless `hidden` is changed with it.
TEST(VisibleTest, ViewersSeeNoAuditAndNoErrorEvents) {
  const char* types[] = {"online", "offline", "join",     "leave",   "watch", "kick",
                         "chat",   "filter",  "audit",    "restart", "start", "error",
                         "ban",    "unban",   "schedule", "health"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    manager::Event e;
    e.type = type;
    const bool hidden = std::string(type) == "audit" || std::string(type) == "error";
    EXPECT_EQ(Visible(config::kViewer, e), !hidden);
    EXPECT_TRUE(Visible(config::kModerator, e));
    EXPECT_TRUE(Visible(config::kAdmin, e));
    // A role name that Visible doesn't know gets the viewer's view, so a mistyped role can't open
    // up audit or error events.
    EXPECT_EQ(Visible(config::Role("superuser"), e), !hidden) << "unknown roles see least";
  }
  // "AUDIT" is not "audit" to the filter, so even a viewer sees it. An event is hidden only if its
  // publisher spells the type in lower case.
  manager::Event upper;
  upper.type = "AUDIT";
  EXPECT_TRUE(Visible(config::kViewer, upper)) << "types compare exactly";
}

class EventsApiTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so the tests can use env_ without
  // checking it.
  void SetUp() override {
    env_ = std::make_unique<WebEnv>();
    ASSERT_TRUE(env_->ok());
  }

  // Returns the event as Publish gives it back. The tests take its id from there instead of
  // assuming numbers, and name their expected answers by it.
  manager::Event publish(std::string server, std::string type, std::string message,
                         std::string actor = "") {
    manager::Event e;
    e.server = std::move(server);
    e.type = std::move(type);
    e.message = std::move(message);
    e.actor = std::move(actor);
    return env_->Publish(e);
  }

  // The ids of the events answered, in the answer's order.
  std::vector<int64_t> ids(std::string_view role, const std::string& query) {
    // The query is appended to the path as it is: it must be empty or start with "?", and be
    // percent-encoded already.
    WebReply r = env_->AsToken(role, {.path = "/api/events" + query});
    // These are EXPECTs because GoogleTest's ASSERT macros return without a value and don't
    // compile in a function that returns one. The body goes into the message, as the ids alone
    // wouldn't explain a failure.
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<manager::Event> list;
    Status st = json::Unmarshal(r.body, list);
    EXPECT_TRUE(st.ok()) << st.message() << ": " << r.body;
    std::vector<int64_t> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }

  std::unique_ptr<WebEnv> env_;
};

// With no events the body is an empty JSON array and a newline, not null or an empty body, so a
// client can always parse it as a list.
TEST_F(EventsApiTest, NoEventsIsAnEmptyList) {
  WebReply r = env_->AsToken("viewer", {.path = "/api/events"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]\n");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
}

TEST_F(EventsApiTest, TheAnswerHoldsTheEventsAsStored) {
  manager::Event e = publish("s1", "chat", "hello <there> & \"you\"", "Bob");
  WebReply r = env_->AsToken("viewer", {.path = "/api/events"});
  EXPECT_EQ(r.body, "[" + json::Marshal(e) + "]\n");
  EXPECT_NE(r.body.find("\\u003cthere\\u003e \\u0026"), std::string::npos) << r.body;
}

TEST_F(EventsApiTest, FiltersNewestFirst) {
  const int64_t chat1 = publish("s1", "chat", "one", "Ann").id;
  const int64_t chat2 = publish("s2", "chat", "two", "Ben").id;
  const int64_t join1 = publish("s1", "join", "Ann joined").id;
  const int64_t chat3 = publish("s1", "chat", "three hello", "Cid").id;
  const int64_t leave1 = publish("s1", "leave", "Ann left").id;
  // This event has no server but has "hello" in its message: it must match ?q=HELLO and drop out
  // once server=s1 is added.
  const int64_t online = publish("", "online", "nothing to do with hello").id;

  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // `before` leaves out the event it names: below leave1 the newest is chat3, which is what
  // limit=1 returns. A before or limit of 0, or one that is no number, counts as not given. Server
  // names compare with case and searches without it. " leave" with its space matches no stored
  // type, so only join1 remains.
  const Case cases[] = {
      {"", {online, leave1, chat3, join1, chat2, chat1}},
      {"?server=s1&type=chat&limit=200", {chat3, chat1}},
      {"?server=S1", {}},
      {"?type=join,leave", {leave1, join1}},
      {"?type=join,%20leave", {join1}},
      {"?type=join,+leave", {join1}},
      {"?before=" + std::to_string(chat3), {join1, chat2, chat1}},
      {"?before=abc", {online, leave1, chat3, join1, chat2, chat1}},
      {"?before=0", {online, leave1, chat3, join1, chat2, chat1}},
      {"?limit=2", {online, leave1}},
      {"?limit=abc", {online, leave1, chat3, join1, chat2, chat1}},
      {"?limit=0", {online, leave1, chat3, join1, chat2, chat1}},
      {"?q=HELLO", {online, chat3}},
      {"?q=ann", {leave1, join1, chat1}},  // the message or the actor
      {"?q=hello&server=s1", {chat3}},
      {"?limit=1&before=" + std::to_string(leave1), {chat3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids("viewer", c.query), c.want);
  }
}

TEST_F(EventsApiTest, ViewersDoNotSeeAuditOrErrorEvents) {
  const int64_t chat = publish("s1", "chat", "hi", "Ann").id;
  const int64_t audit = publish("", "audit", "edited server settings", "admin").id;
  const int64_t join = publish("s1", "join", "Ann joined").id;
  const int64_t error = publish("s1", "error", "start command failed").id;
  const int64_t leave = publish("s1", "leave", "Ann left").id;

  EXPECT_EQ(ids("viewer", ""), (std::vector<int64_t>{leave, join, chat}));
  EXPECT_EQ(ids("moderator", ""), (std::vector<int64_t>{leave, error, join, audit, chat}));
  EXPECT_EQ(ids("admin", ""), (std::vector<int64_t>{leave, error, join, audit, chat}));
  EXPECT_EQ(ids("viewer", "?type=audit,error"), (std::vector<int64_t>{}));
  // The filter comes after the limit: a viewer may get fewer, and pages on
  // with the last number received.
  EXPECT_EQ(ids("viewer", "?limit=2"), (std::vector<int64_t>{leave}));
  // The two newest events below error are join and audit; audit is then taken out, which leaves
  // join.
  EXPECT_EQ(ids("viewer", "?limit=2&before=" + std::to_string(error)),
            (std::vector<int64_t>{join}));
}

// The ten audit events use up the limit and are then filtered out, so the viewer gets an empty
// list although an older chat event exists. An empty page is therefore no proof that nothing older
// is left.
TEST_F(EventsApiTest, TenNewestAuditEventsGiveAViewerNothing) {
  publish("s1", "chat", "older", "Ann");
  for (int i = 0; i < 10; ++i) publish("", "audit", "change " + std::to_string(i), "admin");
  WebReply r = env_->AsToken("viewer", {.path = "/api/events?limit=10"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]\n");
  EXPECT_EQ(ids("moderator", "?limit=10").size(), 10u);
}

TEST_F(EventsApiTest, ASessionSeesWhatItsRoleAllows) {
  publish("", "audit", "hidden from viewers", "admin");
  const std::string viewer = env_->SignIn("viewer");
  WebReply r = env_->AsSession(viewer, {.path = "/api/events"}, /*dashboard=*/false);
  EXPECT_EQ(r.status, 200) << r.body;
  // The sign-in itself is an audit event too.
  EXPECT_EQ(r.body, "[]\n");
  // With neither token nor session the request is turned away with 401, not answered with an empty
  // list.
  EXPECT_EQ(env_->Get("/api/events").status, 401);
}

}  // namespace
}  // namespace tw::web
