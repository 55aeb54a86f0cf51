/*
 * Gives the header's templates their file access, apart from encoding and decoding.
 */
#include "manager/save_json.h"

#include "base/atomic_file.h"

namespace tw::manager {

Status SaveJSONText(const std::filesystem::path& path, std::string_view text) {
  return WriteFileAtomic(path, text);
}

Result<std::optional<std::string>> LoadJSONText(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  if (!text) {
    // Absence is a success holding nullopt, distinct from an empty file's empty string.
    if (text.error().IsNotFound()) return std::optional<std::string>();
    return text.error();
  }
  return std::optional<std::string>(std::move(*text));
}

}  // namespace tw::manager
