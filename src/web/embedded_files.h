#pragma once

// The files of src/web/static as byte arrays, generated at build time
// (cmake/embed_files.cmake writes the definition). Used by static_files.

#include <span>
#include <string_view>

namespace tw::web {

struct EmbeddedFile {
  std::string_view name;   // The file's name, without directory.
  std::string_view bytes;  // Its contents.
};

// Every embedded file, in the order the build lists them. Constant data.
std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace tw::web
