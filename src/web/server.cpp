/*
 * Builds the dashboard's Server and turns endpoint functions into router handlers. New constructs
 * the object, then runs the route groups, which register through Api or Route; Api wraps the
 * function in Guard, Route only in Answering. A request later passes the security headers, the
 * router and, on Api routes, Guard before its endpoint. These handlers capture the Server's
 * address, so it must outlive them.
 */
#include "web/server.h"

#include <utility>

#include "config/credentials.h"
#include "web/live_stream.h"
#include "web/routes.h"
#include "web/secure_headers.h"
#include "web/static_files.h"

namespace tw::web {
namespace {

// The throwaway text behind the dummy hash; no user can have it, since the
// hash is only ever checked for names that no user has.
constexpr std::string_view kDummyPassword = "tidewatch-no-such-user";

// Adds every endpoint group's routes and the dashboard's files.
void registerRoutes(Server& s) {
#define TW_WEB_ADD_ROUTE_GROUP(name) name(s);
  TW_WEB_ROUTE_GROUPS(TW_WEB_ADD_ROUTE_GROUP)
#undef TW_WEB_ADD_ROUTE_GROUP
  AddStaticRoutes(s.RouteTable());
}

}  // namespace

// Members are initialized in the order server.h declares them: sessions_ must stay declared before
// streams_, which receives it by reference and is destroyed first.
Server::Server(config::Holder& cfg, manager::Manager& m, std::string version, Clock& clock,
               ServerOptions options)
    : cfg_(cfg),
      m_(m),
      version_(std::move(version)),
      clock_(clock),
      options_(options),
      sessions_(clock),
      streams_(std::make_unique<LiveStreams>(cfg, sessions_, m.EventHub(), options.ping_period)),
      server_list_(m),
      ban_list_(m.Bans(), clock) {}

// Defined here because the header only forward-declares LiveStreams, and the unique_ptr needs the
// complete type to delete it.
Server::~Server() = default;

std::unique_ptr<Server> Server::New(config::Holder& cfg, manager::Manager& m, std::string version,
                                    Clock& clock, ServerOptions options) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Server> s(new Server(cfg, m, std::move(version), clock, options));
  registerRoutes(*s);
  return s;
}

tw::web::Handler Server::RequestHandler() {
  tw::web::Handler secured =
      Secure([this](Request& req, Response& resp) { router_.Serve(req, resp); });
  // Every answer counts, the ones the security checks give included.
  return [this, secured = std::move(secured)](Request& req, Response& resp) {
    secured(req, resp);
    // Runs after the handler, since resp.status is settled only then.
    m_.EventHub().Counts().CountHttpRequest(resp.status);
  };
}

tw::web::Planner Server::RequestPlanner() {
  return [this](const Request& head) { return router_.Plan(head); };
}

void Server::Api(std::string_view method, std::string_view pattern, const config::Role& least,
                 HandlerFunc fn, RouteOptions options) {
  router_.Handle(method, pattern, Guard(least, std::move(fn)), options);
}

void Server::Api(std::string_view method, std::string_view pattern, const config::Role& least,
                 Endpoint fn, RouteOptions options) {
  // The capturing lambda cannot convert to a function pointer, so this picks the HandlerFunc
  // overload rather than calling itself.
  Api(
      method, pattern, least,
      [this, fn](const Request& r, const Principal& caller) { return fn(*this, r, caller); },
      options);
}

void Server::Route(std::string_view method, std::string_view pattern, AnswerFunc fn,
                   RouteOptions options) {
  router_.Handle(method, pattern, Answering(std::move(fn)), options);
}

void Server::Route(std::string_view method, std::string_view pattern, OpenEndpoint fn,
                   RouteOptions options) {
  Route(
      method, pattern, [this, fn](const Request& r) { return fn(*this, r); }, options);
}

// Takes `least` by value because the returned handler keeps it long after registration. The checks
// run from identity to role, so an unknown caller gets 401 and never learns which role the route
// needs.
tw::web::Handler Server::Guard(config::Role least, HandlerFunc fn) {
  return Answering([this, least = std::move(least), fn = std::move(fn)](const Request& req) {
    std::optional<Principal> caller = Authenticate(req);
    if (!caller) return Answer::Fail(401, "sign in required");
    if (!caller->api && req.method != "GET") {
      // A plain cross-site form cannot set a custom header, so another site's page cannot make a
      // change through a signed-in browser with one.
      const std::string* header = req.FindHeader(kDashboardHeader);
      if (header == nullptr || *header != "1") {
        return Answer::Fail(403, "missing X-Tidewatch header");
      }
    }
    if (!config::Allows(caller->role, least)) return Answer::Fail(403, "your role cannot do this");
    return fn(req, *caller);
  });
}

std::optional<Principal> Server::Authenticate(const Request& r) {
  return tw::web::Authenticate(r, cfg_, sessions_);
}

const std::string& Server::DummyHash() {
  // Callers arriving during the first hashing wait here until it ends, so none reads a
  // half-written string.
  std::call_once(dummy_once_, [this] {
    // Should the random source fail, the empty hash matches no password,
    // which is still the right answer for a user who does not exist.
    auto hash = config::HashPassword(kDummyPassword);
    // A failure still completes the once_flag: the hash then stays empty and is not tried again.
    if (hash.ok()) dummy_hash_ = std::move(*hash);
  });
  return dummy_hash_;
}

}  // namespace tw::web
