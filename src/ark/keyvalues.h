#pragma once

// Valve's KeyValues text, the format of Steam's manifests
// (steamapps/appmanifest_APPID.acf, the Workshop's appworkshop_APPID.acf) and
// of steamcmd's app_info_print: keys followed by a value or by a section of
// keys in braces.
//
//   "AppState"
//   {
//     "appid"    "376030"
//     "buildid"  "18190011"
//     "InstalledDepots" { "376031" { "manifest" "1234" } }
//   }
//
// Keys and values are quoted ("with \" \\ \n \t escapes") or bare words that
// end at white space, a quote or a brace; `//` starts a comment that runs to
// the end of the line; CRLF line ends read as LF. Keys compare without regard
// to ASCII case, as Steam compares them. The text is outside input (files of
// a game's folder, a program's output), so its size and its nesting are
// bounded and every error names its line.
//
// Plain functions and values without shared state; any thread may call them.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tw::ark {

// Sections may be nested this deep, the outermost counting 1.
inline constexpr int kMaxKeyValuesDepth = 32;
// Longer texts are refused unread.
inline constexpr size_t kMaxKeyValuesBytes = 4 * 1024 * 1024;

// One key with its value, or one section with its keys in the order written.
struct KeyValue {
  std::string key;
  std::string value;               // Empty for a section.
  std::vector<KeyValue> children;  // The keys of a section.
  bool section = false;

  // The first key of this section called `name` (ASCII case ignored), or
  // nullptr when there is none.
  const KeyValue* Find(std::string_view name) const;
  // Find applied along `path`, section by section; nullptr when a step is
  // missing.
  const KeyValue* FindPath(std::initializer_list<std::string_view> path) const;
  // The value of the key at `path` when that is a value, not a section.
  const std::string* ValueAt(std::initializer_list<std::string_view> path) const;
};

// Whether two keys are the same as Steam compares them: ASCII case ignored.
bool SameKey(std::string_view a, std::string_view b);

// Parses a whole text into a section without a key holding its top-level
// keys. Errors read "line N: WHAT": "unterminated quoted text", "unexpected
// \"}\"", "\"{\" without a key", "key \"K\" has no value", "section \"K\" is
// not closed" (N being the line of its key), "sections nested deeper than 32",
// or "text larger than 4194304 bytes" without a line.
Result<KeyValue> ParseKeyValues(std::string_view text);

// Parses the key and value or section at the start of `text` (after white
// space and comments), ignoring whatever follows them: a block inside a
// program's output. `first_line` is the number of the text's first line in
// the output, so that errors name the output's lines. Errors as
// ParseKeyValues's, and "line N: no key" for a text without one.
Result<KeyValue> ParseLeadingKeyValue(std::string_view text, int first_line = 1);

}  // namespace tw::ark
