/*
 * Brings up a whole Tidewatch web server inside the test process and gives tests the means to talk
 * to it. WebEnv starts simulated game servers, writes a configuration with one user and one token
 * per role, then starts the manager and the HTTP server on top; each layer uses the ones before
 * it, so the destructor takes them down in reverse. Requests go out through Do, with the token or
 * session header added by the As... helpers. StreamClient instead holds its own connection to
 * /api/stream and decodes the chunked answer as it arrives.
 */
#include "support/web_fixture.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <system_error>

#include <boost/json/value.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "config/base64.h"
#include "config/credentials.h"
#include "config/role.h"
#include "fakeark/fakeark.h"
#include "support/scratch.h"
#include "web/auth.h"

namespace tw::testing {
namespace fs = std::filesystem;

std::string BearerHeader(std::string_view token) {
  return fmt::format("Authorization: Bearer {}", token);
}

std::string CookieHeader(std::string_view session_id) {
  return fmt::format("Cookie: {}={}", web::kSessionCookie, session_id);
}

// Takes the text between "=" and the first ";". For a cookie without attributes find gives npos,
// the length becomes huge, and substr cuts it at the end of the text. The first matching cookie
// wins; without one the result is empty.
std::string SessionIdOf(const WebReply& reply) {
  const std::string prefix = std::string(web::kSessionCookie) + "=";
  for (const std::string& c : reply.All("Set-Cookie")) {
    if (!c.starts_with(prefix)) continue;
    return c.substr(prefix.size(), c.find(';') - prefix.size());
  }
  return "";
}

// Strict about the shape: the body must be an object whose single member is a string "error".
// Anything else gives "", so comparing the text also checks the shape.
std::string ErrorOf(const WebReply& reply) {
  auto v = json::Parse(reply.body);
  if (!v.ok() || !v->is_object()) return "";
  const auto& obj = v->get_object();
  auto it = obj.find("error");
  if (obj.size() != 1 || it == obj.end() || !it->value().is_string()) return "";
  return std::string(it->value().get_string());
}

// A body that is not JSON fails the test without ending it, and the caller goes on with a JSON
// null.
boost::json::value BodyJSON(const WebReply& reply) {
  auto v = json::Parse(reply.body);
  EXPECT_TRUE(v.ok()) << reply.body;
  return v.ok() ? *v : boost::json::value();
}

// A constructor cannot return an error, so a failed dial or write is kept in dial_ and comes back
// from the first read that needs more bytes.
StreamClient::StreamClient(const std::string& address, const std::vector<std::string>& headers) {
  auto conn = net::TcpConn::Dial(address, kWebWait);
  if (!conn.ok()) {
    dial_ = conn.error();
    return;
  }
  conn_ = std::move(*conn);
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: test\r\n";
  for (const std::string& h : headers) req += h + "\r\n";
  req += "\r\n";
  conn_->SetWriteDeadline(net::Clock::now() + kWebWait);
  dial_ = conn_->WriteAll(req);
}

StreamClient::~StreamClient() = default;

// Adds one byte to raw_. The deadline is a point in time shared by all calls of one read, so a
// server that trickles bytes cannot stretch the wait.
Status StreamClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (!dial_.ok()) return dial_;
  if (!conn_) return Status(Status::Code::kClosed, "closed by the client");
  conn_->SetReadDeadline(deadline);
  char c;
  Status st = conn_->ReadFull(&c, 1);
  if (st.ok()) raw_ += c;
  return st;
}

Result<std::string> StreamClient::Head() {
  const auto deadline = net::Clock::now() + kWebWait;
  size_t end;
  while ((end = raw_.find("\r\n\r\n")) == std::string::npos) {
    if (Status st = fill(deadline); !st.ok()) return Wrap("head", st);
  }
  // The head includes its blank line. Erasing it leaves raw_ at the first chunk size, where
  // ReadUntil expects to start.
  std::string head = raw_.substr(0, end + 4);
  raw_.erase(0, end + 4);
  head_read_ = true;
  return head;
}

Result<std::string> StreamClient::ReadUntil(std::string_view text, std::chrono::nanoseconds limit) {
  const auto deadline = net::Clock::now() + limit;
  // A test that wants to look at the head must call Head first; here it is read and dropped. It
  // has kWebWait as its own bound, and the time it takes also counts against `limit`.
  if (!head_read_) {
    auto head = Head();
    if (!head.ok()) return head.error();
  }
  for (;;) {
    // Decode every whole chunk read so far.
    for (;;) {
      size_t line_end = raw_.find("\r\n");
      if (ended_ || line_end == std::string::npos) break;
      // A chunk is its size in hex, a line break, the data and a line break. For "5\r\nhello\r\n"
      // line_end is 1 and size 5, so 1 + 2 + 5 + 2 = 10 bytes must be there before "hello" moves
      // to body_. A shorter raw_ waits for more bytes.
      size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
      if (raw_.size() < line_end + 2 + size + 2) break;
      body_ += raw_.substr(line_end + 2, size);
      raw_.erase(0, line_end + 2 + size + 2);
      // A chunk of size 0 ends the answer; nothing after it is decoded.
      if (size == 0) ended_ = true;
    }
    // The search runs over the joined data, so a text split between two chunks is found. What
    // follows the match stays in body_ for the next call.
    if (size_t at = body_.find(text); !text.empty() && at != std::string::npos) {
      std::string out = body_.substr(0, at + text.size());
      body_.erase(0, at + text.size());
      return out;
    }
    // Checked after the search, so a text that came with the last chunks is still returned.
    if (ended_) return Status(Status::Code::kClosed, "the answer ended after \"" + body_ + "\"");
    if (Status st = fill(deadline); !st.ok()) return Wrap("after \"" + body_ + "\"", st);
  }
}

Result<std::string> StreamClient::ReadToEnd(std::chrono::nanoseconds limit) {
  // Nothing can match an empty text, so this reads until the end.
  auto got = ReadUntil("", limit);
  // A closed answer is the expected end here; other errors, such as a time-out, are passed on.
  // ReadUntil leaves body_ in place when it fails, so the data is still there to return.
  if (got.ok() || !got.error().IsClosed()) return got;
  std::string rest = std::move(body_);
  body_.clear();
  return rest;
}

void StreamClient::Close() { conn_.reset(); }

// Gives "pbkdf2$1000$salt$key" with salt and key in base64. The salt is fixed, so the same
// password gives the same text each time.
std::string QuickHash(std::string_view password) {
  constexpr int kIterations = 1000;
  const std::string salt = "tidewatch-tests!";  // 16 bytes
  unsigned char key[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kIterations, EVP_sha256(), sizeof key, key);
  return fmt::format(
      "pbkdf2${}${}${}", kIterations, config::EncodeBase64(salt, config::Base64Alphabet::kStd),
      config::EncodeBase64(std::string_view(reinterpret_cast<const char*>(key), sizeof key),
                           config::Base64Alphabet::kStd));
}

// Stops at the first step that fails, after adding a test failure, and leaves the later members
// null. GoogleTest's ASSERT macros return from the function and cannot be used in a constructor.
WebEnv::WebEnv(WebOptions options) : options_(std::move(options)) {
  // options_.asa holds indexes from 0, so 0 stands for the server with the id "s1".
  auto ascended = [this](size_t i) {
    return std::find(options_.asa.begin(), options_.asa.end(), i) != options_.asa.end();
  };
  std::string tmpl = (fs::temp_directory_path() / "tw-web-XXXXXX").string();
  if (!MakeTempDir(tmpl)) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  // Set only once the directory exists: the destructor takes an empty root_ to mean there is
  // nothing to remove.
  root_ = tmpl;

  // The games start before the configuration is written, because it needs the ports they were
  // given.
  for (size_t i = 0; i < options_.servers; ++i) {
    fakeark::Options opt;
    opt.name = fmt::format("Test Server {}", i + 1);
    if (ascended(i)) {
      opt.game = fakeark::Game::kAsa;
      opt.query_port = fakeark::kNoQuery;
    }
    auto game = fakeark::Server::Start(opt);
    if (!game.ok()) {
      ADD_FAILURE() << game.error().message();
      return;
    }
    games_.push_back(std::move(*game));
  }

  auto holder = config::Holder::Load((root_ / "tidewatch.json").string());
  if (!holder.ok()) {
    ADD_FAILURE() << holder.error().message();
    return;
  }
  holder_ = std::move(*holder);
  std::vector<config::Token> tokens;
  for (const char* role : kWebRoles) {
    auto t = config::NewToken();
    if (!t.ok()) {
      ADD_FAILURE() << t.error().message();
      return;
    }
    // The plain token is kept only here, for Token(); the configuration gets its digest.
    tokens_[role] = t->token;
    tokens.push_back({.name = std::string(role) + "-token", .role = role, .hash = t->digest});
  }
  const bool configured = Configure([&](config::Config& c) {
    c.data_dir = (root_ / "data").string();
    c.trust_proxy = options_.trust_proxy;
    c.cookie_secure = options_.cookie_secure;
    for (size_t i = 0; i < games_.size(); ++i) {
      c.servers.push_back({.id = fmt::format("s{}", i + 1),
                           .name = "",
                           .host = "127.0.0.1",
                           .rcon_port = games_[i]->RconPort(),
                           .password = "secret",
                           .query_port = ascended(i) ? 0 : games_[i]->QueryPort(),
                           .game = ascended(i) ? "asa" : ""});
    }
    for (const char* role : kWebRoles) {
      c.users.push_back({.name = role, .role = role, .hash = QuickHash(kWebPassword)});
    }
    c.tokens = tokens;
    // Runs last, so a test can change or remove anything set above, servers and users included.
    if (options_.configure) options_.configure(c);
  });
  if (!configured) return;

  auto m = manager::Manager::New(*holder_);
  if (!m.ok()) {
    ADD_FAILURE() << m.error().message();
    return;
  }
  manager_ = std::move(*m);
  manager_->Start(stop_.get_token());

  web::ServerOptions so;
  so.ping_period = options_.ping_period;
  server_ = web::Server::New(*holder_, *manager_, "v0.1.1", clock_, so);
  if (options_.routes) options_.routes(*server_);

  web::HttpServer::Options ho;
  // Port 0 lets the operating system choose a free one; the real address is known only after
  // Start.
  ho.listen = "127.0.0.1:0";
  ho.shutdown_grace = std::chrono::seconds(1);
  ho.planner = server_->RequestPlanner();
  // The HTTP server keeps using server_ through this pointer and the handler, so http_ must be
  // gone before server_ is.
  ho.counters = &server_->RequestCounters();
  auto http = std::make_unique<web::HttpServer>(ho, server_->RequestHandler());
  if (Status st = http->Start(); !st.ok()) {
    ADD_FAILURE() << st.message();
    return;
  }
  address_ = http->LocalAddress();
  http_ = std::move(http);
}

// Works for a half-built environment too, hence the null checks. Requests stop first, then the web
// server goes, then the manager is told to stop and waited for while its configuration and the
// games still exist.
WebEnv::~WebEnv() {
  if (http_) http_->Shutdown(std::chrono::seconds(1));
  http_.reset();
  server_.reset();
  if (manager_) {
    stop_.request_stop();
    manager_->Wait();
  }
  manager_.reset();
  holder_.reset();
  games_.clear();
  if (!root_.empty()) {
    // With an error code remove_all reports a failed removal there instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

// An unknown role, or one whose token was never made, gives an empty text. It is static so that
// the returned reference stays valid.
const std::string& WebEnv::Token(std::string_view role) const {
  static const std::string kNone;
  auto it = tokens_.find(role);
  return it == tokens_.end() ? kNone : it->second;
}

WebReply WebEnv::Get(std::string path, std::vector<std::string> headers) const {
  return Do(WebCall{.path = std::move(path), .headers = std::move(headers)});
}

// `call` is a copy, so the added header does not pile up when a caller sends the same call for
// several roles.
WebReply WebEnv::AsToken(std::string_view role, WebCall call) const {
  call.headers.push_back(BearerHeader(Token(role)));
  return Do(call);
}

WebReply WebEnv::AsSession(std::string_view id, WebCall call, bool dashboard) const {
  call.headers.push_back(CookieHeader(id));
  // With `dashboard` false the request carries the session cookie but not the dashboard header, to
  // test how the server treats that.
  if (dashboard) call.headers.push_back(kDashboardHeaderLine);
  return Do(call);
}

WebReply WebEnv::Login(std::string_view user, std::string_view password,
                       std::vector<std::string> headers) const {
  boost::json::object body;
  body["username"] = user;
  body["password"] = password;
  headers.push_back(kDashboardHeaderLine);
  headers.push_back("Content-Type: application/json");
  return Do(WebCall{.method = "POST",
                    .path = "/api/login",
                    .body = json::Write(body),
                    .headers = std::move(headers)});
}

// Users are named after their roles and share kWebPassword, so `user` is a role name unless the
// test added others.
std::string WebEnv::SignIn(std::string_view user) {
  WebReply r = Login(user, kWebPassword);
  EXPECT_EQ(r.status, 200) << r.error << r.body;
  std::string id = SessionIdOf(r);
  EXPECT_FALSE(id.empty()) << "no session cookie for " << user;
  return id;
}

bool WebEnv::Configure(const std::function<void(config::Config&)>& change) {
  Status st = holder_->Update([&](config::Config& c) {
    change(c);
    // The change itself cannot refuse, so a failure comes from Update.
    return Status();
  });
  EXPECT_TRUE(st.ok()) << st.message();
  return st.ok();
}

std::vector<manager::Event> WebEnv::Events() const {
  std::vector<manager::Event> list =
      manager_->EventHub().Recent("", {}, "", 0, manager::kRecentMax);
  // Returns the events in the reverse of the order Recent gives them.
  return {list.rbegin(), list.rend()};
}

manager::Event WebEnv::Publish(manager::Event e) {
  return manager_->EventHub().Publish(std::move(e));
}

// Sends each request once without credentials and once per role. Roles ranked at or above `least`
// must get `allowed`, the others 403 with the fixed text. The request is really carried out for
// every permitted role, so it must give the same status when repeated.
void ExpectRoleGates(const WebEnv& env, const std::vector<RoleGate>& gates) {
  for (const RoleGate& g : gates) {
    SCOPED_TRACE(g.method + " " + g.path);
    const WebCall call{.method = g.method, .path = g.path, .body = g.body};
    WebReply anon = env.Do(call);
    EXPECT_EQ(anon.status, 401);
    for (const char* role : kWebRoles) {
      SCOPED_TRACE(role);
      WebReply r = env.AsToken(role, call);
      if (config::Rank(role) >= config::Rank(g.least)) {
        EXPECT_EQ(r.status, g.allowed) << r.body;
      } else {
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(ErrorOf(r), "Your role cannot do this");
      }
    }
  }
}

}  // namespace tw::testing
