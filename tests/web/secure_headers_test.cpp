/*
 * Checks the security headers at two levels. ApplySecureHeaders is called directly with a path and
 * a Response, to see which headers it sets and how it treats values already there. Secure is then
 * wrapped around a handler to show that the headers are in place before the handler runs.
 */
#include "web/secure_headers.h"

#include <string>

#include <gtest/gtest.h>

namespace tw::web {
namespace {

TEST(SecureHeadersTest, CacheControlOnlyUnderApi) {
  struct Case {
    std::string path;
    bool no_store;
  };
  // The rule is the decoded, case-sensitive prefix "/api/" with its final slash, so "/api" and
  // "/apix/y" fall outside it while "/%61pi/servers" falls inside.
  const Case cases[] = {
      {"/api/servers", true},   {"/api/", true},         {"/api/servers/a/action", true},
      {"/%61pi/servers", true},  // the router reads this as /api/servers
      {"/api", false},          {"/apix/y", false},      {"/", false},
      {"/app.js", false},       {"/style.css", false},   {"/healthz", false},
      {"/metrics", false},      {"/API/servers", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Response resp;
    ApplySecureHeaders(c.path, resp);
    // The policy is written out in full, so a change to it has to be repeated here; the router's
    // wire test compares with the constant and would follow along.
    EXPECT_EQ(resp.Header("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
              "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    EXPECT_EQ(resp.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(resp.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(resp.Header("Referrer-Policy"), "no-referrer");
    // FindHeader tells a missing header from an empty one, which comparing the value with "" would
    // not.
    EXPECT_EQ(resp.FindHeader("Cache-Control") != nullptr, c.no_store);
    if (c.no_store) {
      EXPECT_EQ(resp.Header("Cache-Control"), "no-store");
    }
  }
}

TEST(SecureHeadersTest, ReplacesEarlierValues) {
  Response resp;
  resp.Add("x-frame-options", "SAMEORIGIN");
  resp.Add("X-Frame-Options", "ALLOW-FROM x");
  resp.Add("Cache-Control", "max-age=60");
  resp.Add("X-Other", "kept");
  ApplySecureHeaders("/api/me", resp);
  // Counting the entries reveals a leftover duplicate that reading a single value by name could
  // hide. The two frame headers added above differ in case, so both spellings must go.
  int frames = 0, caches = 0;
  for (const auto& [name, value] : resp.headers) {
    if (HeaderNameEqual(name, "X-Frame-Options")) ++frames;
    if (HeaderNameEqual(name, "Cache-Control")) ++caches;
  }
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(caches, 1);
  EXPECT_EQ(resp.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(resp.Header("Cache-Control"), "no-store");
  EXPECT_EQ(resp.Header("X-Other"), "kept");
}

TEST(SecureHeadersTest, WrapperSetsHeadersBeforeTheHandlerRuns) {
  std::string seen_by_handler;
  Handler h = Secure([&](Request&, Response& resp) {
    // Copied while the handler runs; checking the response only afterwards could not show when the
    // header was set.
    seen_by_handler = resp.Header("X-Frame-Options");
    resp.Set("Content-Type", "text/plain");
    resp.body = "ok\n";
  });
  Request req;
  req.method = "GET";
  req.path = "/healthz";
  Response resp;
  h(req, resp);
  EXPECT_EQ(seen_by_handler, "DENY");
  EXPECT_EQ(resp.Header("Content-Type"), "text/plain");
  EXPECT_EQ(resp.Header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(resp.body, "ok\n");
}

}  // namespace
}  // namespace tw::web
