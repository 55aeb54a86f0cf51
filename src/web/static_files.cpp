/*
 * Joins a fixed list of URL paths to the embedded file contents and answers from the result. The
 * table is built once, on first use. The lookup and the routes both refer to its elements, so it
 * must stay in place and unchanged while the program serves requests.
 */
#include "web/static_files.h"

#include <array>
#include <memory>
#include <string>

#include "web/embedded_files.h"

namespace tw::web {
namespace {

struct Served {
  std::string_view path;
  std::string_view name;
  std::string_view content_type;
};

constexpr std::array<Served, 3> kServed = {{
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
}};

std::array<StaticFile, kServed.size()> buildTable() {
  std::array<StaticFile, kServed.size()> table{};
  for (size_t i = 0; i < kServed.size(); ++i) {
    table[i] = {kServed[i].path, kServed[i].name, kServed[i].content_type, {}};
    for (const EmbeddedFile& f : EmbeddedFiles()) {
      // When no embedded file has this name, bytes stays empty.
      if (f.name == kServed[i].name) table[i].bytes = f.bytes;
    }
  }
  return table;
}

}  // namespace

std::span<const StaticFile> StaticFiles() {
  // The first caller builds the table; threads that arrive meanwhile wait until it is done.
  static const std::array<StaticFile, kServed.size()> table = buildTable();
  return table;
}

const StaticFile* FindStaticFile(std::string_view path) {
  for (const StaticFile& f : StaticFiles()) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

void AddStaticRoutes(Router& router) {
  for (const StaticFile& f : StaticFiles()) {
    // The captured f refers to an element of the static table, so it outlives this loop. The
    // contents are copied once per route, and every response then shares that copy.
    router.Handle(
        "GET", f.path,
        [&f, bytes = std::make_shared<const std::string>(f.bytes)](Request&, Response& resp) {
          resp.Set("Content-Type", std::string(f.content_type));
          resp.shared_body = bytes;
        },
        RouteOptions{.max_body = kDefaultMaxBody, .blocking = false});
  }
}

}  // namespace tw::web
