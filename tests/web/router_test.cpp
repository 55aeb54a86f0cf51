/*
 * Tests Router first in memory, then over real connections. The in-memory tests build a Request
 * with Req, pass it to Serve or Plan and read the result, with Named handlers echoing which route
 * ran and with what parameters. Serve produces the answer, while Plan only reports the options a
 * request would run under, so both have to match paths in the same way. The wire test at the end
 * checks the headers a client receives, on errors as well as successes.
 */
#include "web/router.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/secure_headers.h"
#include "web_test_util.h"

namespace tw::web {
namespace {

// A handler that names itself and the parameters it was given.
Handler Named(std::string name) {
  // The name is captured by copy because the handler outlives this call. The body shows route and
  // parameters together: PUT /api/servers/ark-1 gives "change id=ark-1", so one comparison catches
  // a wrong route, a wrong parameter name or a wrong value.
  return [name](Request& req, Response& resp) {
    resp.body = name;
    for (const auto& [k, v] : req.params) resp.body += " " + k + "=" + v;
  };
}

Request Req(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  // The target has to be copied before the next line moves path away.
  r.target = path;
  r.path = std::move(path);
  return r;
}

class RouterTest : public ::testing::Test {
 protected:
  // The routes overlap on purpose: "new" and {id} compete for the same segment, and several paths
  // carry more than one method. Adding a route here can change the Allow lists expected below.
  void SetUp() override {
    r_.Handle("GET", "/healthz", Named("health"));
    r_.Handle("GET", "/api/servers", Named("list"));
    r_.Handle("POST", "/api/servers", Named("add"));
    r_.Handle("PUT", "/api/servers/{id}", Named("change"));
    r_.Handle("DELETE", "/api/servers/{id}", Named("remove"));
    r_.Handle("GET", "/api/servers/{id}/samples", Named("samples"));
    r_.Handle("POST", "/api/servers/{id}/action", Named("action"));
    r_.Handle("GET", "/api/servers/new", Named("new-form"));
    r_.Handle("DELETE", "/api/users/{name}", Named("user-remove"));
    r_.Handle("POST", "/api/jobs/{id}/run", Named("job-run"));
    r_.Handle("GET", "/", Named("root"));
  }

  Router r_;
};

TEST_F(RouterTest, PicksRoutesByMethodAndPath) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;  // The handler's text, or the router's error body.
    // Left empty for every case other than a 405, so those cases also check that no Allow value is
    // sent.
    std::string allow = "";
  };
  const Case cases[] = {
      {"GET", "/healthz", 200, "health"},
      {"GET", "/api/servers", 200, "list"},
      {"POST", "/api/servers", 200, "add"},
      {"PUT", "/api/servers/ark-1", 200, "change id=ark-1"},
      {"DELETE", "/api/servers/ark-1", 200, "remove id=ark-1"},
      {"GET", "/api/servers/ark-1/samples", 200, "samples id=ark-1"},
      {"POST", "/api/servers/ark-1/action", 200, "action id=ark-1"},
      {"POST", "/api/jobs/0a1b2c3d/run", 200, "job-run id=0a1b2c3d"},
      // Parameters are percent-decoded; an encoded slash stays in its segment.
      {"PUT", "/api/servers/a%20b", 200, "change id=a b"},
      {"PUT", "/api/servers/a%2Fb", 200, "change id=a/b"},
      {"PUT", "/api/servers/a+b", 200, "change id=a+b"},
      {"DELETE", "/api/users/J%C3%B6rg", 200, "user-remove name=J\xC3\xB6rg"},
      // Literal segments compare decoded too.
      {"GET", "/api/%73ervers", 200, "list"},
      // A literal segment wins over a parameter; failing further on, the
      // parameter is tried.
      {"GET", "/api/servers/new", 200, "new-form"},
      {"POST", "/api/servers/new/action", 200, "action id=new"},
      // HEAD is answered by the GET route.
      {"HEAD", "/api/servers", 200, "list"},
      {"HEAD", "/api/servers/x/samples", 200, "samples id=x"},
      // Known paths with other methods.
      {"PATCH", "/api/servers/ark-1", 405, "{\"error\":\"Method not allowed\"}\n", "DELETE, PUT"},
      {"POST", "/healthz", 405, "{\"error\":\"Method not allowed\"}\n", "GET, HEAD"},
      {"DELETE", "/api/servers", 405, "{\"error\":\"Method not allowed\"}\n", "GET, HEAD, POST"},
      {"get", "/api/servers", 405, "{\"error\":\"Method not allowed\"}\n", "GET, HEAD, POST"},
      {"GET", "/api/servers/x/action", 405, "{\"error\":\"Method not allowed\"}\n", "POST"},
      {"POST", "/", 405, "{\"error\":\"Method not allowed\"}\n", "GET, HEAD"},
      // Unknown paths, whatever the method.
      {"GET", "/nothing", 404, "{\"error\":\"Not found\"}\n"},
      {"POST", "/nothing", 404, "{\"error\":\"Not found\"}\n"},
      {"GET", "/api/servers/", 404, "{\"error\":\"Not found\"}\n"},
      {"PUT", "/api/servers/", 404, "{\"error\":\"Not found\"}\n"},
      {"GET", "/api/servers//samples", 404, "{\"error\":\"Not found\"}\n"},
      {"GET", "/api/servers/a/b/samples", 404, "{\"error\":\"Not found\"}\n"},
      {"GET", "/healthz/", 404, "{\"error\":\"Not found\"}\n"},
      {"GET", "/HEALTHZ", 404, "{\"error\":\"Not found\"}\n"},
      {"GET", "*", 404, "{\"error\":\"Not found\"}\n"},
      {"GET", "", 404, "{\"error\":\"Not found\"}\n"},
      // A malformed escape.
      {"GET", "/api/servers/%zz/samples", 400, "{\"error\":\"Bad request\"}\n"},
      {"PUT", "/api/servers/50%", 400, "{\"error\":\"Bad request\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request req = Req(c.method, c.path);
    Response resp;
    // Serve fills the body for HEAD too: the HEAD cases expect the same text as GET.
    r_.Serve(req, resp);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, c.body);
    // The list is in alphabetical order, and HEAD appears wherever GET does. For PATCH
    // /api/servers/ark-1 it is "DELETE, PUT": the GET route for "new" does not match ark-1, so GET
    // is not offered.
    EXPECT_EQ(resp.Header("Allow"), c.allow);
    if (c.status != 200) {
      EXPECT_EQ(resp.Header("Content-Type"), "application/json");
    }
  }
}

TEST_F(RouterTest, ParametersReachTheHandlerByName) {
  Router r;
  std::string seen;
  // A parameter the route does not have reads as empty, which is why the expected text ends in a
  // bare "|".
  r.Handle("GET", "/a/{first}/b/{second}", [&](Request& req, Response&) {
    seen = std::string(req.Param("first")) + "|" + std::string(req.Param("second")) + "|" +
           std::string(req.Param("missing"));
  });
  // The escaped question mark reaches the handler as part of the value "x?y", and the three
  // escapes after /b/ become the three bytes of one UTF-8 character.
  Request req = Req("GET", "/a/x%3Fy/b/%E2%86%92");
  Response resp;
  r.Serve(req, resp);
  EXPECT_EQ(seen, "x?y|\xE2\x86\x92|");
}

TEST_F(RouterTest, RoutesOfDifferentShapesKeepTheirOwnParameterNames) {
  // Both patterns have a parameter in the second segment but name it differently. The name must
  // come from the route that finally matches, not from whichever was added first: /x/2/y gives
  // name=2, never id=2.
  Router r;
  r.Handle("GET", "/x/{id}", Named("by-id"));
  r.Handle("POST", "/x/{name}/y", Named("by-name"));
  struct Case {
    std::string method, path, body;
  };
  const Case cases[] = {{"GET", "/x/1", "by-id id=1"}, {"POST", "/x/2/y", "by-name name=2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request req = Req(c.method, c.path);
    Response resp;
    r.Serve(req, resp);
    EXPECT_EQ(resp.body, c.body);
  }
}

TEST_F(RouterTest, AddingARouteAgainReplacesIt) {
  Router r;
  r.Handle("GET", "/a", Named("old"));
  // Same method and same pattern, so the later handler takes over and the earlier one no longer
  // runs.
  r.Handle("GET", "/a", Named("new"));
  Request req = Req("GET", "/a");
  Response resp;
  r.Serve(req, resp);
  EXPECT_EQ(resp.body, "new");
}

TEST_F(RouterTest, PlanGivesTheRouteOptions) {
  Router r;
  r.Handle("POST", "/api/login", Named("login"), RouteOptions{.max_body = 4096, .blocking = true});
  r.Handle("GET", "/healthz", Named("health"), RouteOptions{.max_body = 0, .blocking = false});
  // Added without options, so its row below pins the defaults: kDefaultMaxBody and blocking.
  r.Handle("PUT", "/api/settings", Named("settings"));
  struct Case {
    std::string method, path;
    size_t max_body;
    bool blocking;
  };
  const Case cases[] = {
      {"POST", "/api/login", 4096, true},
      {"GET", "/healthz", 0, false},
      {"HEAD", "/healthz", 0, false},
      {"PUT", "/api/settings", kDefaultMaxBody, true},
      // The router's own answers never block.
      {"GET", "/api/login", kDefaultMaxBody, false},
      {"POST", "/unknown", kDefaultMaxBody, false},
      {"GET", "/%zz", kDefaultMaxBody, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // HEAD gets the options of the GET route. A wrong method, an unknown path and a malformed
    // escape all yield the default body limit with blocking off, even where the path has a route
    // with other options, as /api/login does.
    RouteOptions o = r.Plan(Req(c.method, c.path));
    EXPECT_EQ(o.max_body, c.max_body);
    EXPECT_EQ(o.blocking, c.blocking);
  }
}

TEST_F(RouterTest, PlanAsksARoutesBlocksNowWithTheParameters) {
  Router r;
  std::vector<std::string> asked;
  r.Handle(
      "GET", "/lists/{name}", Named("list"),
      RouteOptions{.max_body = 0, .blocking = false, .blocks_now = [&asked](const Request& head) {
                     // Req leaves the parameters empty, so the name seen here can only come from
                     // Plan's own matching. The result decides blocking: "stale" turns it on
                     // although the route says false.
                     asked.emplace_back(head.Param("name"));
                     return head.Param("name") == "stale";
                   }});
  EXPECT_TRUE(r.Plan(Req("GET", "/lists/stale")).blocking);
  EXPECT_FALSE(r.Plan(Req("HEAD", "/lists/fresh")).blocking);
  EXPECT_EQ(r.Plan(Req("GET", "/lists/fresh")).max_body, 0u);
  // Three calls to Plan leave three entries. The callback is asked anew each time, for HEAD as for
  // GET, and also when the caller reads only max_body.
  EXPECT_EQ(asked, (std::vector<std::string>{"stale", "fresh", "fresh"}));
}

// Over real connections, with the security wrapper in front as the
// dashboard has it: the router's own answers carry the headers too.
class RouterWireTest : public testing::ServerFixture {};

TEST_F(RouterWireTest, EveryAnswerCarriesTheSecurityHeaders) {
  router_.Handle("GET", "/healthz", [](Request&, Response& resp) { resp.body = "ok\n"; });
  router_.Handle("GET", "/api/servers", [](Request&, Response& resp) { resp.body = "[]\n"; });
  router_.Handle("GET", "/metrics", [](Request&, Response& resp) { resp.body = "m\n"; });
  StartServer();
  struct Case {
    std::string method, path;
    int status;
    bool no_store;
  };
  // Whether no-store is expected depends on the path, not on the outcome: /api/nothing and the
  // malformed /api/%zz have it on their errors, while /nothing does not.
  const Case cases[] = {
      {"GET", "/healthz", 200, false},       {"GET", "/metrics", 200, false},
      {"GET", "/api/servers", 200, true},    {"GET", "/nothing", 404, false},
      {"GET", "/api/nothing", 404, true},    {"POST", "/healthz", 405, false},
      {"DELETE", "/api/servers", 405, true}, {"GET", "/api/%zz", 400, true},
      {"HEAD", "/api/servers", 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    testing::WebReply reply = testing::Fetch(address_, {.method = c.method, .path = c.path});
    // A failed fetch ends the test here, before the checks below compare fields of a reply that
    // never came.
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("Content-Security-Policy"), kContentSecurityPolicy);
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.Header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(reply.Header("Cache-Control"), c.no_store ? "no-store" : "");
    // Presence is enough here; the exact lists are compared in PicksRoutesByMethodAndPath.
    if (c.status == 405) {
      EXPECT_NE(reply.Header("Allow"), "");
    }
  }
}

}  // namespace
}  // namespace tw::web
