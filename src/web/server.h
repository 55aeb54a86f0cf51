#pragma once

// The web Server: the dashboard's single request handler. It holds the
// route table, wraps every answer in the security headers, signs callers in
// (sessions and API tokens) and hands each endpoint the caller. The endpoint
// groups add their routes while New builds the Server (routes.h); each API
// route goes through `Guard`:
//
//   1. Authenticate the request, or 401 "sign in required";
//   2. a browser session on any method but GET must send X-Tidewatch: 1, or
//      403 "missing X-Tidewatch header" (API tokens never need it);
//   3. the caller's role must allow the route's least role, or 403 "your
//      role cannot do this";
//   4. the body is limited to 1 MiB (Decode answers 413 beyond it);
//   5. the endpoint runs with the caller, on a worker thread, so it may
//      block (configuration reads and writes, RCON actions).
//
// The serve command makes one Server with New and gives RequestHandler() and
// RequestPlanner() to the HttpServer. Ownership and order: the holder and the
// manager outlive the Server, and the Server outlives the HttpServer that
// serves it (destroy the HttpServer first: open streams call back into it).
//
// Threads: routes are added only while New runs (or, in tests, before the
// HTTP server starts); afterwards every method may be called from any
// thread. The Server's own state is the Sessions object (one mutex, a leaf
// lock, guarding the session and failure tables together), the once-only
// dummy hash, the live streams, the gate of sign-ins in flight, the HTTP
// server's counters and the encoded ban list; the holder and the hub are
// always called without that mutex held.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "config/holder.h"
#include "config/role.h"
#include "manager/manager.h"
#include "web/answer.h"
#include "web/auth.h"
#include "web/ban_list_cache.h"
#include "web/http_counters.h"
#include "web/http_types.h"
#include "web/router.h"
#include "web/server_list.h"
#include "web/sessions.h"
#include "web/sign_in_gate.h"

namespace tw::web {

class LiveStreams;

// The period of the keep-alive comment on a live stream.
inline constexpr std::chrono::seconds kPingPeriod{20};

class Server;

// An endpoint: reads the request and returns its answer, knowing the caller.
using HandlerFunc = std::function<Answer(const Request& r, const Principal& caller)>;
// An endpoint function of a route group, named in its registration as it is:
// `s.Api("DELETE", "/api/servers/{id}", kAdmin, deleteServer)`. It gets the
// Server it was added to.
using Endpoint = Answer (*)(Server& s, const Request& r, const Principal& caller);
// The same for a route that `Guard` does not wrap (Route): no caller.
using OpenEndpoint = Answer (*)(Server& s, const Request& r);

struct ServerOptions {
  std::chrono::nanoseconds ping_period = kPingPeriod;
};

class Server {
 public:
  // Makes the Server with empty session and failure tables and every route
  // of the route groups. `clock` gives session expiry and the sign-in
  // throttle their time.
  static std::unique_ptr<Server> New(config::Holder& cfg, manager::Manager& m, std::string version,
                                     Clock& clock = Clock::Real(), ServerOptions options = {});
  // Waits for the live streams' pending work (their subscriptions end).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The request handler for the HTTP server: the router wrapped by the
  // security headers.
  tw::web::Handler RequestHandler();
  // The route options of a request whose body has not been read.
  tw::web::Planner RequestPlanner();

  // Adds a route wrapped by `Guard` with this least role. API routes block
  // unless told otherwise: pass RouteOptions{.blocking = false} only for an
  // endpoint that reads memory and takes no lock that is held across I/O.
  // The endpoint is a route group's function (Endpoint), named as it is, or
  // any HandlerFunc.
  void Api(std::string_view method, std::string_view pattern, const config::Role& least,
           HandlerFunc fn, RouteOptions options = {});
  void Api(std::string_view method, std::string_view pattern, const config::Role& least,
           Endpoint fn, RouteOptions options = {});
  // Adds a route that `Guard` does not wrap (the security headers still
  // apply): static files, /healthz, sign-in. The endpoint is a route
  // group's function (OpenEndpoint) or any AnswerFunc.
  void Route(std::string_view method, std::string_view pattern, AnswerFunc fn,
             RouteOptions options);
  void Route(std::string_view method, std::string_view pattern, OpenEndpoint fn,
             RouteOptions options);

  // The `Guard` wrapper around an endpoint (steps 1 to 3 and 5 above; the
  // body limit is the route's, see Api).
  tw::web::Handler Guard(config::Role least, HandlerFunc fn);

  // The caller of a request, or nullopt when nobody is signed in.
  std::optional<Principal> Authenticate(const Request& r);

  config::Holder& ConfigHolder() { return cfg_; }
  manager::Manager& FleetManager() { return m_; }
  const std::string& Version() const { return version_; }
  Clock& SessionClock() { return clock_; }
  const ServerOptions& Options() const { return options_; }
  Sessions& SessionTable() { return sessions_; }
  SignInGate& SignIns() { return sign_ins_; }
  // Filled by the HTTP server (HttpServer::Options::counters) and the ban
  // list's routes.
  HttpCounters& RequestCounters() { return http_counters_; }
  LiveStreams& Streams() { return *streams_; }
  ServerList& EncodedServerList() { return server_list_; }
  BanList& BanListCache() { return ban_list_; }
  // The router itself, for routes that Route does not describe (the static
  // files); same threading rules as Route.
  Router& RouteTable() { return router_; }

  // The password hash of a fixed throwaway text, checked when a sign-in
  // names no known user so that it takes as long as one that does. Made
  // once, by the first caller; later callers read it without a lock.
  const std::string& DummyHash();

 private:
  Server(config::Holder& cfg, manager::Manager& m, std::string version, Clock& clock,
         ServerOptions options);

  config::Holder& cfg_;
  manager::Manager& m_;
  const std::string version_;
  Clock& clock_;
  const ServerOptions options_;
  Router router_;  // Filled by New; only read afterwards.
  Sessions sessions_;
  SignInGate sign_ins_;
  HttpCounters http_counters_;
  std::once_flag dummy_once_;
  std::string dummy_hash_;  // Written once under dummy_once_.
  std::unique_ptr<LiveStreams> streams_;
  ServerList server_list_;
  BanList ban_list_;
};

}  // namespace tw::web
