/*
 * Maps a method and path to a handler through a tree with one level per path segment. Handle grows
 * the tree from patterns; match walks it for a request and collects the route, its parameter
 * values and the methods the path allows. Plan and Serve both go through match, so the options
 * chosen from a request's head belong to the same route that later handles it, as long as method,
 * path and routes stay the same.
 */
#include "web/router.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <set>

#include <fmt/format.h>

namespace tw::web {
namespace {

// The segments of a path after its leading '/': "/" has one empty segment,
// "/a/b/" has "a", "b" and "".
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  // Needs a non-empty path; both callers check for the leading '/' first.
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool isParam(std::string_view segment) {
  // The size test also keeps front() and back() off an empty segment.
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// One segment position of the patterns. A route ends at the node reached by
// its last segment.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;  // The child for a "{name}" segment.
  struct Entry {
    Route route;
    // Kept per method, because "/a/{x}" and "/a/{y}" share one node and may name the parameter
    // differently.
    std::vector<std::string> param_names;  // In the order of the path.
  };
  std::map<std::string, Entry, std::less<>> methods;
};

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler,
                    RouteOptions options) {
  assert(!method.empty() && !pattern.empty() && pattern.front() == '/');
  Node* node = root_.get();
  std::vector<std::string> names;
  for (std::string_view segment : splitPath(pattern)) {
    if (isParam(segment)) {
      names.emplace_back(segment.substr(1, segment.size() - 2));
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
      continue;
    }
    assert(segment.find_first_of("{}") == std::string_view::npos);
    auto it = node->literals.find(segment);
    if (it == node->literals.end()) {
      it = node->literals.emplace(std::string(segment), std::make_unique<Node>()).first;
    }
    node = it->second.get();
  }
  auto [entry, added] = node->methods.insert_or_assign(
      std::string(method), Node::Entry{Route{std::move(handler), options}, std::move(names)});
  // Registering the same method and pattern shape again replaces the handler and adds no second
  // line to the list.
  if (added) routes_.push_back(fmt::format("{} {}", method, pattern));
}

Router::Match Router::match(const Request& req) const {
  Match m;
  if (req.path.empty() || req.path.front() != '/') return m;
  std::vector<std::string> segments;
  for (std::string_view raw : splitPath(req.path)) {
    // Decoded only after splitting, so "%2F" stays inside its segment: "/a%2Fb" is the single
    // segment "a/b".
    auto decoded = PercentDecode(raw);
    if (!decoded) {
      m.bad_path = true;
      return m;
    }
    segments.push_back(std::move(*decoded));
  }

  // Every node the path reaches, the most specific first: at each segment a
  // literal is tried before a parameter.
  struct Found {
    const Node* node;
    std::vector<std::string> values;
  };
  std::vector<Found> found;
  std::vector<std::string> values;
  // Collects all matches instead of stopping at the first. With "/a/{x}" and "/{y}/b", the path
  // "/a/b" finds the first pattern with x = "b", then the second with y = "a".
  std::function<void(const Node*, size_t)> walk = [&](const Node* node, size_t i) {
    if (i == segments.size()) {
      if (!node->methods.empty()) found.push_back({node, values});
      return;
    }
    if (auto it = node->literals.find(segments[i]); it != node->literals.end()) {
      walk(it->second.get(), i + 1);
    }
    // A parameter never matches an empty segment, so "/a/" does not reach "/a/{x}".
    if (node->param && !segments[i].empty()) {
      values.push_back(segments[i]);
      walk(node->param.get(), i + 1);
      values.pop_back();
    }
  };
  walk(root_.get(), 0);

  std::set<std::string> allowed;
  for (const Found& f : found) {
    for (const auto& [name, entry] : f.node->methods) allowed.insert(name);
    // The first node that has the method wins. A more specific node without it does not hide a
    // later one: if "/a/{x}" takes only POST, a GET of "/a/b" falls through to "/{y}/b".
    if (m.route) continue;
    auto it = f.node->methods.find(req.method);
    // A GET route answers HEAD too.
    if (it == f.node->methods.end() && req.method == "HEAD") it = f.node->methods.find("GET");
    if (it == f.node->methods.end()) continue;
    m.route = &it->second.route;
    for (size_t k = 0; k < f.values.size(); ++k) {
      // Names and values line up by index, as both gained one item per parameter step on the way
      // to this node.
      m.params.emplace_back(it->second.param_names[k], f.values[k]);
    }
  }
  // The set is sorted, so GET and POST routes give "GET, HEAD, POST".
  if (allowed.count("GET")) allowed.insert("HEAD");
  for (const std::string& name : allowed) {
    if (!m.allow.empty()) m.allow += ", ";
    m.allow += name;
  }
  return m;
}

RouteOptions Router::Plan(const Request& head) const {
  Match m = match(head);
  if (m.route && m.route->options.blocks_now) {
    // Works on copies: the decision for this request must not change the stored route, and the
    // head is const but the callback needs its path parameters.
    RouteOptions options = m.route->options;
    Request with_params = head;
    with_params.params = std::move(m.params);
    options.blocking = options.blocks_now(with_params);
    return options;
  }
  if (m.route) return m.route->options;
  // Bad paths and unmatched requests get the default body limit here; the error itself is written
  // by Serve.
  return RouteOptions{.max_body = kDefaultMaxBody, .blocking = false};
}

void Router::Serve(Request& req, Response& resp) const {
  Match m = match(req);
  if (m.bad_path) {
    WriteError(resp, 400, "bad request");
    return;
  }
  if (m.route) {
    req.params = std::move(m.params);
    m.route->handler(req, resp);
    return;
  }
  // A non-empty list means the path exists under other methods, which separates 405 from 404.
  if (!m.allow.empty()) {
    resp.Set("Allow", m.allow);
    WriteError(resp, 405, "method not allowed");
    return;
  }
  WriteError(resp, 404, "not found");
}

}  // namespace tw::web
