#pragma once

// The router: picks the handler of a request by its method and path.
//
// Patterns are paths whose segments are literal texts or parameters written
// "{name}"; a parameter matches exactly one non-empty segment and is handed
// to the handler percent-decoded (Request::Param). Literal segments are
// compared with the request's segments after decoding, so "/api/%73ervers"
// is "/api/servers", and an encoded slash ("%2F") stays inside its segment.
// Where several patterns match a path, a literal segment wins over a
// parameter, segment by segment from the left. Methods are case-sensitive; a
// GET route also answers HEAD (the server sends no body for HEAD).
//
// The router's own answers, all JSON errors (WriteError):
//   404 "not found"           no route has this path;
//   405 "method not allowed"  routes have this path but none this method,
//                             with an Allow header listing theirs;
//   400 "bad request"         the path has a malformed percent escape.
//
// Routes are added while the application is put together, before serving;
// after that the router is only read and may be used from any thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_types.h"

namespace tw::web {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds a route. `pattern` starts with '/'; "{name}" must fill a whole
  // segment. Adding the same method and pattern again replaces the route. A
  // malformed pattern is a programming error (checked by assert).
  void Handle(std::string_view method, std::string_view pattern, Handler handler,
              RouteOptions options = {});

  // Every route added, as "METHOD PATTERN", in the order first added; the
  // operator's manual is checked against it.
  const std::vector<std::string>& Routes() const { return routes_; }

  // The options of the route that will answer this request, with
  // `blocking` as the route's blocks_now says if it has one; for the
  // router's own answers, the default body limit and no blocking.
  RouteOptions Plan(const Request& head) const;

  // Finds the route, fills req.params and runs its handler, or writes the
  // router's own answer.
  void Serve(Request& req, Response& resp) const;

 private:
  struct Node;
  struct Route {
    Handler handler;
    RouteOptions options;
  };
  struct Match {
    const Route* route = nullptr;  // nullptr when no route fits the method.
    std::vector<std::pair<std::string, std::string>> params;
    std::string allow;  // The Allow header when the path is known; else empty.
    bool bad_path = false;
  };

  Match match(const Request& req) const;

  std::unique_ptr<Node> root_;
  std::vector<std::string> routes_;
};

}  // namespace tw::web
