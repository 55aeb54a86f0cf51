// The api wrapper over real HTTP: who is signed in (tokens, sessions), the
// order of its refusals, the least role of each route, the body limit and
// decode, and the headers every answer carries.

#include <string>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "config/credentials.h"
#include "support/web_fixture.h"
#include "web/auth.h"
#include "web/json_io.h"
#include "web/live_stream.h"
#include "web/sessions.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;
using tw::testing::BearerHeader;
using tw::testing::CookieHeader;
using tw::testing::ErrorOf;
using tw::testing::kDashboardHeaderLine;
using tw::testing::WebCall;
using tw::testing::WebEnv;
using tw::testing::WebOptions;
using tw::testing::WebReply;

// The record that the admin probe route decodes. The fallback of 0 for count shows in answers: a
// body of {"name":"a"} comes back with "count":0.
struct ProbeBody {
  std::string name;
  int64_t count = 0;
};

// The pointer is never read; its type alone picks this overload for ProbeBody. Each entry ties a
// JSON key to the member it fills. A key that is absent does not fail the decode: the body {} is
// answered with an empty name and a count of 0.
inline auto JsonFields(const ProbeBody*) {
  return std::make_tuple(json::Req("name", &ProbeBody::name),
                         json::Req("count", &ProbeBody::count));
}

// Endpoint functions, added by name: they answer the version of the Server
// they were given and, behind Guard, the caller.
Answer versionAndCaller(Server& s, const Request&, const Principal& caller) {
  // Boost.JSON writes the keys in the order they were inserted, and
  // AnEndpointFunctionGetsItsServerAndTheCaller compares the body byte for byte, so version must
  // stay ahead of name.
  return Answer::Json(boost::json::object{{"version", s.Version()}, {"name", caller.name}});
}
// Takes no Principal, because a route that asks for no sign-in has no caller to pass on.
Answer versionOnly(Server& s, const Request&) {
  return Answer::Json(boost::json::object{{"version", s.Version()}});
}

// Test routes: /api/test/viewer (every method, least role viewer) and
// /api/test/admin (PUT, least role admin, decodes its body). Both answer
// the caller and, for the admin route, what was decoded. /api/test/endpoint
// (least role viewer) and /api/test/open (no sign-in) are endpoint
// functions.
void addProbeRoutes(Server& s) {
  // Sends back the principal that the api wrapper worked out, so a test can tell which credential
  // was used. callerOf reads exactly these three keys; rename one here and it must change there
  // too.
  auto echo = [](const Request&, const Principal& p) {
    boost::json::object o;
    o["name"] = p.name;
    o["role"] = p.role.name;
    o["api"] = p.api;
    return Answer::Json(o);
  };
  // The same path answers every method here, so the dashboard header test can vary the method
  // alone and still reach the same handler.
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    s.Api(method, "/api/test/viewer", config::kViewer, echo);
  }
  s.Api("PUT", "/api/test/admin", config::kAdmin, [](const Request& r, const Principal&) {
    AnswerOr<ProbeBody> b = Decode<ProbeBody>(r);
    // Must come before b is dereferenced, since a failed decode holds no record. The error itself
    // becomes the answer, which the tests see as a 400 beginning with "Bad request: ".
    if (!b.ok()) return std::move(b).error();
    return Answer::Json(boost::json::object{{"name", b->name}, {"count", b->count}});
  });
  s.Api("GET", "/api/test/endpoint", config::kViewer, versionAndCaller);
  s.Route("GET", "/api/test/open", versionOnly, RouteOptions{});
}

// Hands the probe routes to the test server. Without them the /api/test paths would be answered
// like any unknown /api path, with 404.
WebOptions probeOptions() {
  WebOptions o;
  o.routes = addProbeRoutes;
  return o;
}

// The caller as the echo route saw it: "name/role/api".
std::string callerOf(const WebReply& r) {
  auto v = json::Parse(r.body);
  // A body that is not a JSON object is returned in parentheses, so the comparison in the test
  // fails and prints what came back instead of throwing here.
  if (!v.ok() || !v->is_object()) return "(" + r.body + ")";
  const auto& o = v->get_object();
  // Meant for answers of the echo route only: at() throws when a key is absent, as it would be in
  // an error object. The api flag becomes the last part, "api" for a token and "session" for a
  // cookie.
  return std::string(o.at("name").as_string()) + "/" + std::string(o.at("role").as_string()) + "/" +
         (o.at("api").as_bool() ? "api" : "session");
}

// Each test gets a server of its own, so sessions, configuration changes, clock advances and
// request counters never carry over from one test to another. HealthAndMetrics relies on this for
// its exact counts.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<WebEnv>(probeOptions());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(env_->ok());
  }
  std::unique_ptr<WebEnv> env_;
};

// Calls each route first without credentials, then as every role, once by token and once by
// session. Both ways of signing in must give the same verdict for the same role.
TEST_F(AuthTest, EveryRouteOfThisGroupNeedsItsLeastRole) {
  struct Case {
    std::string method;
    std::string path;
    std::string least;  // "" for none
  };
  const Case cases[] = {
      {"GET", "/healthz", ""},
      {"POST", "/api/logout", "viewer"},
      {"GET", "/api/me", "viewer"},
      {"GET", "/api/events", "viewer"},
      {"GET", "/metrics", "viewer"},
      {"GET", "/api/test/viewer", "viewer"},
      {"PUT", "/api/test/admin", "admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Methods other than GET send an empty object because the admin probe decodes its body: with
    // an empty body an admin would get 400 instead of the expected 200.
    WebCall call{.method = c.method, .path = c.path, .body = c.method == "GET" ? "" : "{}"};
    WebReply anon = env_->Do(call);
    if (c.least.empty()) {
      EXPECT_EQ(anon.status, 200) << anon.body;
      continue;
    }
    EXPECT_EQ(anon.status, 401) << anon.body;
    EXPECT_EQ(ErrorOf(anon), "Sign in required");
    // Stays below the continue, so Rank is asked only about real role names and not about the ""
    // that marks an open route.
    const int least = config::Rank(c.least);
    for (const char* role : tw::testing::kWebRoles) {
      SCOPED_TRACE(role);
      // A new session for each case and role, used for a single call. A route that ends the
      // session it is called with, such as logout, then cannot turn later calls into 401.
      const std::string sid = env_->SignIn(role);
      for (bool by_token : {true, false}) {
        // AsSession sends the dashboard header unless told not to, so the POST and PUT cases get
        // past that check and the role alone decides.
        WebReply r = by_token ? env_->AsToken(role, call) : env_->AsSession(sid, call);
        // Roles are ordered by rank, and a higher one may do what a lower one may. For the admin
        // probe a viewer ranks below the least role and gets 403; for the viewer probe every role
        // gets 200.
        if (config::Rank(role) >= least) {
          EXPECT_EQ(r.status, 200) << r.body;
        } else {
          EXPECT_EQ(r.status, 403) << r.body;
          EXPECT_EQ(ErrorOf(r), "Your role cannot do this");
        }
      }
    }
  }
}

TEST_F(AuthTest, AnEndpointFunctionGetsItsServerAndTheCaller) {
  WebReply anon = env_->Do(WebCall{.method = "GET", .path = "/api/test/endpoint"});
  EXPECT_EQ(anon.status, 401) << anon.body;
  WebReply guarded =
      env_->AsToken("viewer", WebCall{.method = "GET", .path = "/api/test/endpoint"});
  EXPECT_EQ(guarded.status, 200) << guarded.body;
  // The newline is a separate literal because a raw string would keep the backslash and the n as
  // two characters. A token's caller name is "token:" followed by the token's name in the
  // configuration, here viewer-token.
  EXPECT_EQ(guarded.body, R"({"version":"v0.1.1","name":"token:viewer-token"})"
                          "\n");
  WebReply open = env_->Do(WebCall{.method = "GET", .path = "/api/test/open"});
  EXPECT_EQ(open.status, 200) << open.body;
  EXPECT_EQ(open.body, R"({"version":"v0.1.1"})"
                       "\n");
}

// The header must have the value 1 exactly: 0, yes and 11 are refused like a missing header.
TEST_F(AuthTest, ASessionNeedsTheDashboardHeaderOnEveryMethodButGet) {
  const std::string viewer = env_->SignIn("viewer");
  struct Case {
    std::string method;
    std::string header;  // "" for none
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"GET", "", 200, ""},
      {"POST", "", 403, "Missing X-Tidewatch header"},
      {"PUT", "", 403, "Missing X-Tidewatch header"},
      {"DELETE", "", 403, "Missing X-Tidewatch header"},
      {"PATCH", "", 403, "Missing X-Tidewatch header"},
      {"POST", "X-Tidewatch: 1", 200, ""},
      {"DELETE", "X-Tidewatch: 1", 200, ""},
      {"POST", "X-Tidewatch: 0", 403, "Missing X-Tidewatch header"},
      {"POST", "X-Tidewatch: yes", 403, "Missing X-Tidewatch header"},
      {"POST", "X-Tidewatch: 11", 403, "Missing X-Tidewatch header"},
      {"POST", "x-tidewatch: 1", 200, ""},  // header names have no case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " [" + c.header + "]");
    // Goes through Do with only the cookie, since AsSession would add the dashboard header by
    // itself and hide the cases without one.
    WebCall call{.method = c.method, .path = "/api/test/viewer", .headers = {CookieHeader(viewer)}};
    if (!c.header.empty()) call.headers.push_back(c.header);
    WebReply r = env_->Do(call);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Also checks the accepted calls: ErrorOf gives an empty string for an answer that carries no
    // error.
    EXPECT_EQ(ErrorOf(r), c.error);
  }
}

// Each request here breaks one rule fewer than the one before, so the error text shows which check
// came first. The status alone would not tell, because a missing header and a low role are both
// 403.
TEST_F(AuthTest, RefusalsComeInOrderSignInThenHeaderThenRole) {
  const std::string viewer = env_->SignIn("viewer");
  // A body that decodes, so none of the refusals below can be blamed on it. The admin token at the
  // end sends the same body and gets 200.
  const std::string body = R"({"name":"x"})";
  // No session at all: 401, header or not.
  for (bool header : {false, true}) {
    WebCall call{.method = "PUT", .path = "/api/test/admin", .body = body};
    if (header) call.headers.push_back(kDashboardHeaderLine);
    WebReply r = env_->Do(call);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(ErrorOf(r), "Sign in required");
  }
  // A viewer's session without the header: the header before the role.
  WebReply r = env_->AsSession(viewer, {.method = "PUT", .path = "/api/test/admin", .body = body},
                               /*dashboard=*/false);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(ErrorOf(r), "Missing X-Tidewatch header");
  // With the header, the role.
  r = env_->AsSession(viewer, {.method = "PUT", .path = "/api/test/admin", .body = body});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(ErrorOf(r), "Your role cannot do this");
  // A token never needs the header.
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    r = env_->AsToken("viewer", {.method = method, .path = "/api/test/viewer"});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(callerOf(r), "token:viewer-token/viewer/api");
  }
  r = env_->AsToken("admin", {.method = "PUT", .path = "/api/test/admin", .body = body});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(AuthTest, BearerTokensAndTheSessionCookie) {
  // The session and the token belong to different roles, so the caller in the answer tells which
  // of the two was used when a request carries both.
  const std::string mod = env_->SignIn("moderator");
  const std::string admin_token = env_->Token("admin");
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string caller;  // "" for 401
  };
  // An Authorization value starting with "Bearer " settles the matter alone: if its token is
  // wrong, a valid cookie does not help. Any other value, lower-case bearer included, is passed
  // over and the cookie decides. Of several session cookies only the first is looked at, right or
  // wrong.
  const Case cases[] = {
      {"token", {BearerHeader(admin_token)}, "token:admin-token/admin/api"},
      {"session", {CookieHeader(mod)}, "moderator/moderator/session"},
      {"token wins over the cookie",
       {BearerHeader(admin_token), CookieHeader(mod)},
       "token:admin-token/admin/api"},
      {"a wrong token with a valid cookie", {BearerHeader("twk_wrong"), CookieHeader(mod)}, ""},
      {"a token that is almost right",
       {BearerHeader(admin_token.substr(0, admin_token.size() - 1) + "x"), CookieHeader(mod)},
       ""},
      {"lower-case bearer is no token", {"Authorization: bearer " + admin_token}, ""},
      {"lower-case bearer: the cookie decides",
       {"Authorization: bearer " + admin_token, CookieHeader(mod)},
       "moderator/moderator/session"},
      {"another scheme: the cookie decides",
       {"Authorization: Basic YWRtaW46eA==", CookieHeader(mod)},
       "moderator/moderator/session"},
      {"two spaces after Bearer", {"Authorization: Bearer  " + admin_token}, ""},
      {"an unknown session id", {CookieHeader("no-such-session")}, ""},
      {"the first session cookie counts",
       {"Cookie: tidewatch_session=" + mod + "; tidewatch_session=nope"},
       "moderator/moderator/session"},
      {"the first session cookie counts even when it is wrong",
       {"Cookie: tidewatch_session=nope; tidewatch_session=" + mod},
       ""},
      {"among other cookies",
       {"Cookie: theme=dark; tidewatch_session=" + mod + "; x=1"},
       "moderator/moderator/session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sends no dashboard header, which the session cases can do without because the call is a GET.
    WebReply r = env_->Do({.path = "/api/test/viewer", .headers = c.headers});
    if (c.caller.empty()) {
      EXPECT_EQ(r.status, 401) << r.body;
      EXPECT_EQ(ErrorOf(r), "Sign in required");
    } else {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(callerOf(r), c.caller);
    }
  }
}

// Uses one session and one token throughout, both made before the configuration changes. The role
// is therefore looked up at each request and not fixed at sign-in.
TEST_F(AuthTest, TheConfigurationOfTheMomentDecides) {
  const std::string viewer = env_->SignIn("viewer");
  // A changed role applies from the next request on, to sessions and tokens.
  env_->Configure([](config::Config& c) {
    for (auto& u : c.users) {
      if (u.name == "viewer") u.role = config::kAdmin;
    }
    for (auto& t : c.tokens) {
      if (t.name == "viewer-token") t.role = config::kModerator;
    }
  });
  // The same session that signed in as a viewer now passes the admin check, and {} is enough for
  // the route to decode.
  WebReply r = env_->AsSession(viewer, {.method = "PUT", .path = "/api/test/admin", .body = "{}"});
  EXPECT_EQ(r.status, 200) << r.body;
  r = env_->AsToken("viewer", {.path = "/api/test/viewer"});
  EXPECT_EQ(callerOf(r), "token:viewer-token/moderator/api");

  // A deleted user's session and a deleted token stop working at once; the
  // session entry stays until it expires.
  env_->Configure([](config::Config& c) {
    std::erase_if(c.users, [](const config::User& u) { return u.name == "viewer"; });
    std::erase_if(c.tokens, [](const config::Token& t) { return t.name == "viewer-token"; });
  });
  EXPECT_EQ(env_->AsSession(viewer, {.path = "/api/test/viewer"}).status, 401);
  // The fixture still sends the old token text; it is refused because the configuration no longer
  // lists it.
  EXPECT_EQ(env_->AsToken("viewer", {.path = "/api/test/viewer"}).status, 401);
  // Here viewer is the session id, not the user's name. The 401 above came from the missing user,
  // not from a removed entry, unlike an expired session, which the refusal does remove.
  EXPECT_TRUE(env_->server().SessionTable().User(viewer).has_value());
}

TEST_F(AuthTest, ASessionOlderThanTwelveHoursIsRefusedAndRemoved) {
  const std::string admin = env_->SignIn("admin");
  const size_t before = env_->server().SessionTable().Count();
  // The limit is inclusive: a session exactly 12 hours old still works, and one second more ends
  // it. The successful call in between does not extend it, so age counts from sign-in and not from
  // the last use.
  env_->clock().Advance(12h);
  EXPECT_EQ(env_->AsSession(admin, {.path = "/api/me"}).status, 200);
  env_->clock().Advance(1s);
  WebReply r = env_->AsSession(admin, {.path = "/api/me"});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(ErrorOf(r), "Sign in required");
  // The refused request itself took the entry out, and only that one.
  EXPECT_EQ(env_->server().SessionTable().Count(), before - 1);
}

TEST_F(AuthTest, TheBodyLimitAndDecode) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string answer;  // the body, or the error's start
  };
  // The limit counts every byte of the body, blanks included. (1 << 20) - 2 spaces and {} make
  // 1048576 bytes, which pass; (1 << 20) + 1 spaces and {} make 1048579, which do not. JSON skips
  // leading blanks, so the padded body still decodes as an empty object.
  const Case cases[] = {
      {"a record", R"({"name":"a","count":2})", 200, "{\"name\":\"a\",\"count\":2}\n"},
      {"keys without regard to case", R"({"NAME":"a","Count":3})", 200,
       "{\"name\":\"a\",\"count\":3}\n"},
      {"unknown keys are ignored", R"({"name":"a","colour":"red"})", 200,
       "{\"name\":\"a\",\"count\":0}\n"},
      {"only the first value is read", R"({"name":"a"} {"name":"b"} garbage)", 200,
       "{\"name\":\"a\",\"count\":0}\n"},
      {"a wrong type", R"({"count":"two"})", 400, "Bad request: "},
      {"not JSON", "name=a", 400, "Bad request: "},
      {"cut short", R"({"name":"a")", 400, "Bad request: "},
      {"empty", "", 400, "Bad request: "},
      {"a list instead of an object", "[1]", 400, "Bad request: "},
      {"2 MiB", R"({"name":")" + std::string(2 << 20, 'a') + "\"}", 413, "Request too large"},
      {"just over 1 MiB", std::string((1 << 20) + 1, ' ') + "{}", 413, "Request too large"},
      {"exactly 1 MiB", std::string((1 << 20) - 2, ' ') + "{}", 200,
       "{\"name\":\"\",\"count\":0}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebReply r =
        env_->AsToken("admin", {.method = "PUT", .path = "/api/test/admin", .body = c.body});
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.answer);
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    } else {
      // Only the start is compared, because the decode errors go on with details after "Bad
      // request: ".
      EXPECT_TRUE(ErrorOf(r).starts_with(c.answer)) << r.body;
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
  }
}

TEST_F(AuthTest, EveryAnswerCarriesTheSecurityHeadersAndOnlyApiAnswersNoStore) {
  // Compared as one string, so a change in the order or spacing of the directives fails the test
  // as much as a change in their meaning.
  const std::string kPolicy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
  struct Case {
    std::string method;
    std::string path;
    bool token;
    int status;
    bool no_store;
  };
  // Whether no-store is expected depends on the path and not on the outcome: 401, 403, 404 and 405
  // under /api/ carry it, while /metrics does not even when it needs a sign-in.
  const Case cases[] = {
      {"GET", "/", false, 200, false},
      {"GET", "/app.js", false, 200, false},
      {"GET", "/style.css", false, 200, false},
      {"GET", "/healthz", false, 200, false},
      {"GET", "/metrics", true, 200, false},
      {"GET", "/metrics", false, 401, false},
      {"GET", "/no-such-file", false, 404, false},
      {"DELETE", "/healthz", false, 405, false},
      {"GET", "/api/me", true, 200, true},
      {"GET", "/api/me", false, 401, true},
      {"GET", "/api/no-such-route", false, 404, true},
      {"GET", "/api/login", false, 405, true},
      {"POST", "/api/login", false, 403, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    WebCall call{.method = c.method, .path = c.path};
    WebReply r = c.token ? env_->AsToken("viewer", call) : env_->Do(call);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Header("Content-Security-Policy"), kPolicy);
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.Header("Referrer-Policy"), "no-referrer");
    if (c.no_store) {
      EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    } else {
      // Asks for the header to be absent, since an empty value would look the same through Header.
      EXPECT_FALSE(r.Has("Cache-Control")) << r.Header("Cache-Control");
    }
  }
}

TEST_F(AuthTest, HealthAndMetrics) {
  WebReply r = env_->Get("/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok\n");

  r = env_->Get("/metrics");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"error\":\"Sign in required\"}\n");

  r = env_->AsToken("viewer", {.path = "/metrics"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4");
  // The counters (this very request among them) and the process's own
  // numbers move from one scrape to the next; the gauges before them do not.
  const std::string now = env_->manager().Metrics("v0.1.1");
  const std::string counters = "# HELP tidewatch_polls_total";
  EXPECT_EQ(r.body.substr(0, r.body.find(counters)), now.substr(0, now.find(counters)));
  EXPECT_NE(r.body.find("tidewatch_build_info{version=\"v0.1.1\"} 1\n"), std::string::npos);
  // The answers so far, counted by status: /healthz and the first scrape
  // (200) and the refused one (401); this scrape counts once it is answered.
  r = env_->AsToken("viewer", {.path = "/metrics"});
  EXPECT_NE(r.body.find("tidewatch_http_requests_total{code=\"200\"} 2\n"), std::string::npos)
      << r.body;
  // These totals cover every request the test has made, so a call added anywhere above changes the
  // expected numbers.
  EXPECT_NE(r.body.find("tidewatch_http_requests_total{code=\"401\"} 1\n"), std::string::npos);
  // The HTTP server's own numbers follow the fleet's.
  EXPECT_NE(r.body.find("\n# TYPE tidewatch_http_connections_refused_total counter\n"
                        "tidewatch_http_connections_refused_total 0\n"),
            std::string::npos)
      << r.body;
}

// Length is part of the comparison: a digest missing its last character and one with an extra 0
// both differ from the full one, and an empty string equals only another empty string.
TEST(AuthDigestTest, SameDigest) {
  const std::string a = config::HashToken("twk_a");
  EXPECT_TRUE(SameDigest(a, a));
  EXPECT_FALSE(SameDigest(a, config::HashToken("twk_b")));
  EXPECT_FALSE(SameDigest(a, a.substr(0, 63)));
  EXPECT_FALSE(SameDigest(a, a + "0"));
  EXPECT_FALSE(SameDigest("", a));
  EXPECT_TRUE(SameDigest("", ""));
}

// Checks what a request presents, before anyone asks whether it is valid: no server or
// configuration is involved. A token is carried as its hash, a session id as it came. "Bearer "
// with nothing after it still counts as a token, the hash of an empty string, while "Bearer"
// without the space leaves the decision to the cookie.
TEST(AuthPresentedGrantTest, BearerThenCookie) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<Grant> want;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"bearer",
       {{"Authorization", "Bearer twk_x"}},
       Grant{Grant::Kind::kToken, config::HashToken("twk_x")}},
      {"bearer with an empty token",
       {{"Authorization", "Bearer "}},
       Grant{Grant::Kind::kToken, config::HashToken("")}},
      {"bearer hides the cookie",
       {{"Authorization", "Bearer t"}, {"Cookie", "tidewatch_session=abc"}},
       Grant{Grant::Kind::kToken, config::HashToken("t")}},
      {"cookie", {{"Cookie", "tidewatch_session=abc"}}, Grant{Grant::Kind::kSession, "abc"}},
      {"short header",
       {{"Authorization", "Bearer"}, {"Cookie", "tidewatch_session=abc"}},
       Grant{Grant::Kind::kSession, "abc"}},
      {"other cookies only", {{"Cookie", "a=b; tidewatch=c"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.headers = c.headers;
    EXPECT_EQ(PresentedGrant(r), c.want);
  }
}

}  // namespace
}  // namespace tw::web
