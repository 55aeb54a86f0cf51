#pragma once

// The whole web stack on 127.0.0.1 for integration tests: simulated ARK
// servers (fakeark), a configuration file in a fresh temporary directory
// with one user and one API token of each role, a started Manager over it,
// the web Server on a ManualClock (session expiry and the sign-in throttle
// move only when the test steps it), and the HTTP server on a free port;
// plus a raw client for live event streams. Whole answers are read with the
// client of support/http_client.h.
//
// A WebEnv belongs to one test thread. The free functions may be called
// from any thread. Every wait is bounded by kWebWait so that a fault fails
// the test instead of hanging it, even on a loaded machine under sanitizers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "base/net.h"
#include "base/status.h"
#include "config/config.h"
#include "config/holder.h"
#include "manager/event.h"
#include "manager/manager.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "web/http_server.h"
#include "web/server.h"

namespace tw::fakeark {
class Server;
}  // namespace tw::fakeark

namespace tw::testing {

// The password of every user the fixture configures.
inline constexpr char kWebPassword[] = "correct horse battery";
// The fixture's users, by role: the user "admin" has the role admin, and so
// on; each role also has a token named after it ("admin-token", ...).
inline constexpr const char* kWebRoles[] = {"viewer", "moderator", "admin"};

// The header lines that present a credential.
std::string BearerHeader(std::string_view token);       // "Authorization: Bearer TOKEN"
std::string CookieHeader(std::string_view session_id);  // "Cookie: tidewatch_session=ID"
inline constexpr char kDashboardHeaderLine[] = "X-Tidewatch: 1";

// The value of the tidewatch_session cookie that an answer sets, or "".
std::string SessionIdOf(const WebReply& reply);

// The error text of a JSON error body ({"error":"..."}), or "" for another
// body.
std::string ErrorOf(const WebReply& reply);

// The body of an answer as JSON. A body that is not JSON fails the test and
// gives null.
boost::json::value BodyJSON(const WebReply& reply);

// A client of GET /api/stream on a raw connection: sends the request, reads
// the answer's head, then reads the body's chunks as they come.
class StreamClient {
 public:
  // Connects and sends GET /api/stream with these extra header lines.
  StreamClient(const std::string& address, const std::vector<std::string>& headers);
  ~StreamClient();

  // The status line and headers, up to the blank line; an error when they
  // do not come within kWebWait.
  Result<std::string> Head();
  // Reads until the body so far ends with `text` and returns the body read
  // since the last call. Fails with kTimeout after `limit`, kClosed when the
  // server ends the answer or closes first.
  Result<std::string> ReadUntil(std::string_view text, std::chrono::nanoseconds limit = kWebWait);
  // Reads until the server ends the answer or closes the connection; returns
  // what came before. Fails with kTimeout when it stays open past `limit`.
  Result<std::string> ReadToEnd(std::chrono::nanoseconds limit = kWebWait);
  // Closes the connection from the client side.
  void Close();

 private:
  Status fill(std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<net::TcpConn> conn_;
  Status dial_;
  std::string raw_;   // Bytes read and not yet decoded.
  std::string body_;  // Decoded body not yet returned.
  bool head_read_ = false;
  bool ended_ = false;  // The last chunk came.
};

struct WebOptions {
  // Simulated ARK servers, configured as "s1", "s2", ... in that order.
  size_t servers = 0;
  // The indexes (from 0) of the servers that play ARK: Survival Ascended,
  // configured with game "asa" and no query port; the others play ARK:
  // Survival Evolved.
  std::vector<size_t> asa = {};
  bool trust_proxy = false;
  bool cookie_secure = false;
  std::chrono::nanoseconds ping_period = web::kPingPeriod;
  // Runs on the configuration before the manager starts.
  std::function<void(config::Config&)> configure = {};
  // Adds routes to the web Server before the HTTP server starts.
  std::function<void(web::Server&)> routes = {};
};

class WebEnv {
 public:
  explicit WebEnv(WebOptions options = {});
  // Stops the HTTP server, the web Server and the manager, in that order,
  // then the simulated servers, and removes the directory.
  ~WebEnv();
  WebEnv(const WebEnv&) = delete;
  WebEnv& operator=(const WebEnv&) = delete;

  // Whether everything started; a failure has been reported to the test.
  bool ok() const { return http_ != nullptr; }

  const std::string& address() const { return address_; }
  const std::filesystem::path& root() const { return root_; }
  config::Holder& holder() { return *holder_; }
  manager::Manager& manager() { return *manager_; }
  web::Server& server() { return *server_; }
  ManualClock& clock() { return clock_; }
  fakeark::Server& game(size_t i) { return *games_.at(i); }

  // The text of the token of this role ("viewer", "moderator", "admin").
  const std::string& Token(std::string_view role) const;

  // One request.
  WebReply Do(const WebCall& call) const { return Fetch(address_, call); }
  WebReply Get(std::string path, std::vector<std::string> headers = {}) const;
  // A request with the token of `role`.
  WebReply AsToken(std::string_view role, WebCall call) const;
  // A request with the session `id`; with `dashboard`, also X-Tidewatch: 1.
  WebReply AsSession(std::string_view id, WebCall call, bool dashboard = true) const;

  // POST /api/login as the browser sends it (X-Tidewatch and a JSON body).
  WebReply Login(std::string_view user, std::string_view password,
                 std::vector<std::string> headers = {}) const;
  // Signs in with the fixture's password and returns the session id; a
  // failure fails the test and returns "".
  std::string SignIn(std::string_view user);

  // Changes the configuration through the holder; a failure fails the test
  // and returns false.
  bool Configure(const std::function<void(config::Config&)>& change);

  // The hub's events, oldest first.
  std::vector<manager::Event> Events() const;
  // Publishes an event on the hub as Tidewatch itself would.
  manager::Event Publish(manager::Event e);

 private:
  WebOptions options_;
  ManualClock clock_;
  std::filesystem::path root_;
  std::vector<std::unique_ptr<fakeark::Server>> games_;
  std::map<std::string, std::string, std::less<>> tokens_;  // role -> token text
  std::unique_ptr<config::Holder> holder_;
  std::stop_source stop_;
  std::unique_ptr<manager::Manager> manager_;
  std::unique_ptr<web::Server> server_;
  std::unique_ptr<web::HttpServer> http_;
  std::string address_;
};

// A password hash of Tidewatch's form with few iterations, so that test
// sign-ins are quick; CheckPassword accepts any count from 1 up.
std::string QuickHash(std::string_view password);

// One row of a role-gate table: a route, its least role, and the status a
// caller of that role or a higher one gets with this body.
struct RoleGate {
  std::string method;
  std::string path;
  std::string least;
  int allowed;
  std::string body = "";
};

// Checks every row against `env`, calling with an API token of each role:
// 401 without a caller, `allowed` from the least role up, and below it 403
// "Your role cannot do this".
void ExpectRoleGates(const WebEnv& env, const std::vector<RoleGate>& gates);

}  // namespace tw::testing
