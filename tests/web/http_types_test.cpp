/*
 * Checks the request and response types by filling their fields directly, with no server or
 * socket. Lookups run against hand-made header lists and query strings, while edits and error
 * answers are read back from the response's headers, status and body. Each test builds its own
 * objects, so none depends on the order of the others. The table-driven ones name the current row
 * in a trace, so a failure shows which input caused it.
 */
#include "web/http_types.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tw::web {
namespace {

TEST(HttpTypesTest, HeaderLookupIgnoresLetterCase) {
  Request req;
  req.headers = {{"X-Tidewatch", "1"}, {"authorization", "Bearer abc"}, {"x-tidewatch", "2"}};
  EXPECT_EQ(req.Header("x-TIDEWATCH"), "1");  // the first of its name
  EXPECT_EQ(req.Header("Authorization"), "Bearer abc");
  // Header gives "" for a missing name, so only FindHeader can tell a missing header from an empty
  // one.
  EXPECT_EQ(req.Header("Cookie"), "");
  EXPECT_EQ(req.FindHeader("Cookie"), nullptr);
  // The second name is the first without its last letter: a comparison that stopped at the shorter
  // length would wrongly match.
  EXPECT_FALSE(HeaderNameEqual("X-Tidewatch", "X-Tidewatc"));
}

TEST(HttpTypesTest, QueryValues) {
  struct Case {
    std::string query, key;
    // nullopt means the key is not there; a key with no value, as in "before=" or plain "before",
    // gives "" instead.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"server=s1&type=chat&limit=200", "type", "chat"},
      {"server=s1&type=chat&limit=200", "limit", "200"},
      {"type=join,leave", "type", "join,leave"},
      {"type=join,%20leave", "type", "join, leave"},
      {"q=hello+world", "q", "hello world"},
      {"q=a%2Bb", "q", "a+b"},
      {"q=1&q=2", "q", "1"},
      {"q=%zz&q=ok", "q", "ok"},  // a malformed pair is skipped
      {"%71=1", "q", "1"},        // keys are decoded too
      {"before=", "before", ""},
      {"before", "before", ""},
      {"&&a=1&&", "a", "1"},
      {"server=s1", "q", std::nullopt},
      {"", "q", std::nullopt},
      {"Q=1", "q", std::nullopt},  // keys are case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.key);
    Request req;
    req.query = c.query;
    EXPECT_EQ(req.QueryValue(c.key), c.want);
  }
}

TEST(HttpTypesTest, Cookies) {
  struct Case {
    std::vector<std::string> cookie_headers;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"tidewatch_session=abc"}, "abc"},
      {{"a=1; tidewatch_session=abc; b=2"}, "abc"},
      {{"a=1;tidewatch_session=abc"}, "abc"},
      {{"tidewatch_session=\"abc\""}, "abc"},
      {{"tidewatch_session=first; tidewatch_session=second"}, "first"},
      {{"other=1", "tidewatch_session=from-second-header"}, "from-second-header"},
      {{"tidewatch_session="}, ""},
      {{"xtidewatch_session=abc"}, std::nullopt},
      {{"tidewatch_session"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cookie_headers));
    Request req;
    // Each string becomes a Cookie field of its own, so the row with two strings checks that the
    // search goes on past the first field.
    for (const auto& h : c.cookie_headers) req.headers.emplace_back("Cookie", h);
    EXPECT_EQ(req.Cookie("tidewatch_session"), c.want);
  }
}

TEST(HttpTypesTest, PercentDecode) {
  EXPECT_EQ(PercentDecode("a%20b"), "a b");
  // The plus stays here, though QueryValue reads "hello+world" as "hello world": turning it into a
  // space belongs to queries alone.
  EXPECT_EQ(PercentDecode("a+b"), "a+b");
  EXPECT_EQ(PercentDecode("%E2%86%92"), "\xE2\x86\x92");
  EXPECT_EQ(PercentDecode("%zz"), std::nullopt);
  EXPECT_EQ(PercentDecode("%4"), std::nullopt);
  EXPECT_EQ(PercentDecode("%"), std::nullopt);
}

TEST(HttpTypesTest, SetReplacesEveryHeaderOfTheNameInPlace) {
  Response resp;
  resp.Add("A", "1");
  resp.Add("Set-Cookie", "x=1");
  resp.Add("a", "2");
  resp.Add("Set-Cookie", "y=2");
  // Of the four entries, "A" takes the new value where it stands and the later "a" goes, which
  // leaves three with both cookies in order.
  resp.Set("A", "3");
  ASSERT_EQ(resp.headers.size(), 3u);
  EXPECT_EQ(resp.headers[0], (std::pair<std::string, std::string>("A", "3")));
  EXPECT_EQ(resp.headers[1].second, "x=1");
  EXPECT_EQ(resp.headers[2].second, "y=2");
  resp.Set("New", "n");
  EXPECT_EQ(resp.headers.back().first, "New");
  resp.Remove("set-cookie");
  EXPECT_EQ(resp.FindHeader("Set-Cookie"), nullptr);
  EXPECT_EQ(resp.headers.size(), 2u);
}

TEST(HttpTypesTest, ErrorAnswers) {
  struct Case {
    std::string message, body;
  };
  const Case cases[] = {
      {"sign in required", "{\"error\":\"Sign in required\"}\n"},
      {"request too large", "{\"error\":\"Request too large\"}\n"},
      {"", "{\"error\":\"\"}\n"},
      {"\xC3\xA9tat", "{\"error\":\"\xC3\x89tat\"}\n"},  // Unicode upper case
      {"a \"quoted\" <b>", "{\"error\":\"A \\\"quoted\\\" \\u003cb\\u003e\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Response resp;
    // A different type is set first, to show that WriteError replaces it.
    resp.Set("Content-Type", "text/html");
    WriteError(resp, 403, c.message);
    EXPECT_EQ(resp.status, 403);
    EXPECT_EQ(resp.Header("Content-Type"), "application/json");
    EXPECT_EQ(resp.body, c.body);
  }
}

TEST(HttpTypesTest, AResponseNotFromTheServerCannotStream) {
  Response resp;
  EXPECT_EQ(resp.StartStream(), nullptr);
  EXPECT_EQ(resp.StartedStream(), nullptr);
}

}  // namespace
}  // namespace tw::web
