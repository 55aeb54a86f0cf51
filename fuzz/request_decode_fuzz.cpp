// Feeds arbitrary bodies to `decode`, the reader every endpoint uses, into
// each record a request body is read as: a server, an action, the settings
// document, and the small bodies of sign-in, users, tokens, player notes,
// named macros and notifications and a server edit's kept keys (those are
// local to their endpoint files, so their field tables are repeated here,
// key for key and type for type).
//
// The first byte chooses whether the body counts as over its route's limit.
// Checks: a refused body gets 413 "Request too large" or 400 "Bad request: "
// and the decoder's text, as JSON; an accepted one leaves the answer as it
// was, and its record encodes to a body that decodes to the same record.
// Numbers with a fraction or an exponent are compared to within a few units
// in the last place: the JSON library's reader (Boost 1.81) rounds long
// decimal texts imprecisely, so a double may move by one unit when written
// and read again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/json/value.hpp>

#include "config/config.h"
#include "web/answer.h"
#include "manager/action.h"
#include "web/api_admin.h"
#include "web/http_types.h"
#include "web/json_io.h"

namespace fuzzbody {

using tw::json::Opt;
using tw::json::Req;

struct Login {
  std::string username;
  std::string password;
  friend bool operator==(const Login&, const Login&) = default;
};
inline auto JsonFields(const Login*) {
  return std::make_tuple(Req("username", &Login::username), Req("password", &Login::password));
}

struct User {
  std::string name;
  tw::config::Role role;
  std::string password;
  friend bool operator==(const User&, const User&) = default;
};
inline auto JsonFields(const User*) {
  return std::make_tuple(Req("name", &User::name), Req("role", &User::role),
                         Req("password", &User::password));
}

struct Token {
  std::string name;
  tw::config::Role role;
  friend bool operator==(const Token&, const Token&) = default;
};
inline auto JsonFields(const Token*) {
  return std::make_tuple(Req("name", &Token::name), Req("role", &Token::role));
}

struct Annotate {
  std::string notes;
  bool watch = false;
  friend bool operator==(const Annotate&, const Annotate&) = default;
};
inline auto JsonFields(const Annotate*) {
  return std::make_tuple(Req("notes", &Annotate::notes), Req("watch", &Annotate::watch));
}

struct Name {
  std::string name;
  friend bool operator==(const Name&, const Name&) = default;
};
inline auto JsonFields(const Name*) { return std::make_tuple(Req("name", &Name::name)); }

struct Named {
  std::optional<std::string> start_command;
  std::optional<int64_t> auto_start_after;
  friend bool operator==(const Named&, const Named&) = default;
};
inline auto JsonFields(const Named*) {
  return std::make_tuple(Opt("start_command", &Named::start_command),
                         Opt("auto_start_after", &Named::auto_start_after));
}

}  // namespace fuzzbody

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Equal JSON values, doubles within a relative 1e-15.
bool nearlyEqual(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_double() && b.is_double()) {
    const double x = a.get_double();
    const double y = b.get_double();
    return x == y || std::fabs(x - y) <= 1e-15 * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.get_array();
    const auto& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!nearlyEqual(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_object();
    const auto& y = b.get_object();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->key() != j->key() || !nearlyEqual(i->value(), j->value())) return false;
    }
    return true;
  }
  return a == b;
}

template <typename T>
void decodeInto(const tw::web::Request& req) {
  tw::web::AnswerOr<T> record = tw::web::Decode<T>(req);
  if (!record.ok()) {
    tw::web::Response resp;
    std::move(record).error().WriteTo(resp);
    check(resp.Header("Content-Type") == "application/json");
    if (req.body_too_large) {
      check(resp.status == 413 && resp.body == "{\"error\":\"Request too large\"}\n");
    } else {
      check(resp.status == 400 && startsWith(resp.body, "{\"error\":\"Bad request: "));
    }
    return;
  }
  check(!req.body_too_large);
  tw::web::Request again;
  again.body = tw::web::JsonBytes(*record);
  tw::web::AnswerOr<T> back = tw::web::Decode<T>(again);
  check(back.ok());
  auto first = tw::json::Parse(again.body);
  auto second = tw::json::Parse(tw::web::JsonBytes(*back));
  check(first.ok() && second.ok() && nearlyEqual(*first, *second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tw::web::Request req;
  req.method = "POST";
  req.body_too_large = data[0] == 0xff;
  if (!req.body_too_large) req.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  decodeInto<tw::config::Server>(req);
  decodeInto<tw::manager::Action>(req);
  decodeInto<tw::web::Settings>(req);
  decodeInto<fuzzbody::Login>(req);
  decodeInto<fuzzbody::User>(req);
  decodeInto<fuzzbody::Token>(req);
  decodeInto<fuzzbody::Annotate>(req);
  decodeInto<fuzzbody::Name>(req);
  decodeInto<fuzzbody::Named>(req);
  return 0;
}
