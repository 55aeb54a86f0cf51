#pragma once

// The whole-file JSON routines of the data directory, shared by the player
// and ban stores.
//
// SaveJSON encodes any value that base/json_record.h can code (a record, a
// list of records, a boost::json::value) with an indentation of one space
// per level, no final line feed, and <, > and & escaped, and writes it
// atomically: the bytes go to the path with ".tmp" appended (mode 0600) and
// are renamed over the path, so the target always holds either the old or
// the new complete text. It returns the first error of the write or the
// rename.
//
// LoadJSON reads a whole file and decodes it into `out`. A file that does
// not exist is no error and leaves `out` as it was; any other read error and
// any decoding error is returned as it is.
//
// Plain functions without shared state; any thread may call them, but two
// concurrent saves of the same path race for the one temporary file, so each
// store saves under its own lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/status.h"

namespace tw::manager {

// Writes already encoded text the way SaveJSON does.
Status SaveJSONText(const std::filesystem::path& path, std::string_view text);

// Reads the whole file; a missing file gives nullopt.
Result<std::optional<std::string>> LoadJSONText(const std::filesystem::path& path);

template <typename T>
Status SaveJSON(const std::filesystem::path& path, const T& value) {
  return SaveJSONText(path, json::Marshal(value, json::Indent::kOne));
}

template <typename T>
Status LoadJSON(const std::filesystem::path& path, T& out) {
  TW_ASSIGN_OR_RETURN(const auto loaded, LoadJSONText(path));
  if (!loaded.has_value()) return Status();
  return json::Unmarshal(*loaded, out);
}

}  // namespace tw::manager
