#pragma once

// UTF-8 helpers on utf8proc. Texts are std::string holding UTF-8 bytes that
// may be invalid; every helper treats invalid bytes as U+FFFD as described.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// True when the whole text is valid UTF-8.
bool Valid(std::string_view text);

// Each run of bytes that is not valid UTF-8 becomes one U+FFFD (EF BF BD).
// Returns the text unchanged (no copy beyond the result) when it is valid.
std::string Repair(std::string_view text);

// Decodes the code point at `pos`, advancing `pos`. An invalid byte decodes
// as U+FFFD and advances by exactly one byte. Requires pos < text.size().
char32_t Next(std::string_view text, size_t& pos);

// Appends the UTF-8 encoding of `cp` to `out`.
void Append(std::string& out, char32_t cp);

// The number of code points, each invalid byte counting as one.
size_t Count(std::string_view text);

// The first `n` code points of the text (invalid bytes count as one each and
// are kept as they are).
std::string_view Prefix(std::string_view text, size_t n);

// The text with its first code point upper-cased (Unicode simple mapping).
std::string UpperFirst(std::string_view text);

// Unicode white space as Go's unicode.IsSpace sees it: the ASCII blanks TAB to
// CR and space, NEL, and every space, line or paragraph separator.
bool IsSpace(char32_t cp);

// The text without white space at either end. Invalid bytes count as U+FFFD,
// which is not white space.
std::string_view TrimSpace(std::string_view text);

// Unicode lower-casing of every code point (simple mapping).
std::string Lower(std::string_view text);

// Unicode case folding, for case-insensitive comparison.
std::string Fold(std::string_view text);

// True when a and b are equal under Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tw::utf8
