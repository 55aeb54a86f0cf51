#pragma once

// Helpers that the readers of src/ark share for text from a game server:
// RE2 options that match any bytes, and the split of a reply into lines.
// Internal to src/ark; pure, any thread.

#include <string_view>

#include <re2/re2.h>

namespace tw::ark {

// Replies and logs may hold bytes that are not UTF-8, and a player's name must
// still match "." there. The patterns are plain ASCII, and RE2's \d and \s are
// ASCII classes in either encoding, so matching bytes as Latin-1 changes
// nothing for valid UTF-8 while keeping every other byte matchable.
inline RE2::Options BytePatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

inline std::string_view ToView(re2::StringPiece piece) { return {piece.data(), piece.size()}; }

// Calls `fn` for each piece of `text` between line feeds (the last piece
// included, even when empty).
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, lf - start));
    start = lf + 1;
  }
}

}  // namespace tw::ark
