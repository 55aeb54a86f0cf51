#pragma once

// The dashboard's three files, carried inside the program (built from
// src/web/static) and served from the site root: "/" answers index.html,
// "/app.js" and "/style.css" answer those files. Nothing is read from disk.
//
// The table is constant; call these from any thread.

#include <span>
#include <string_view>

#include "web/router.h"

namespace tw::web {

struct StaticFile {
  std::string_view path;          // The URL path: "/", "/app.js", "/style.css".
  std::string_view name;          // The file's name in src/web/static.
  std::string_view content_type;  // From the extension, UTF-8.
  std::string_view bytes;         // The file's contents.
};

// The three files, in the order above.
std::span<const StaticFile> StaticFiles();

// The file served at this URL path (compared as sent), or nullptr.
const StaticFile* FindStaticFile(std::string_view path);

// Adds a GET route for each file to the router. The routes do not block and
// answer with the file's bytes and content type.
void AddStaticRoutes(Router& router);

}  // namespace tw::web
