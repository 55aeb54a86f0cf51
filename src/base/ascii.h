#pragma once

// ASCII case and blank helpers for protocol words (header names, console
// command words, option values): only A-Z and the six ASCII blanks count, so
// the result never depends on the locale. Text shown to people is folded by
// utf8.h instead.

#include <string>
#include <string_view>

namespace tw {

// The ASCII blanks: space, tab, carriage return, line feed, form feed and
// vertical tab.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n\f\v";

// `c` with A-Z lowered; every other byte as it is.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z lowered.
std::string AsciiLower(std::string_view text);

// `text` without the bytes of `blanks` at either end (the ASCII blanks
// unless told; HTTP's optional white space is " \t").
std::string_view TrimAscii(std::string_view text, std::string_view blanks = kAsciiBlanks);

}  // namespace tw
