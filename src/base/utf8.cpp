#include "base/utf8.h"

#include <utf8proc.h>

namespace tw::utf8 {
namespace {

// Decodes one code point at `pos`. Returns the number of bytes it takes, or 0
// when the byte at `pos` does not start a valid sequence (overlong forms,
// surrogates, values above U+10FFFF and cut-off sequences included).
size_t decode(std::string_view text, size_t pos, char32_t& cp) {
  utf8proc_int32_t c = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
  if (n <= 0) return 0;
  cp = static_cast<char32_t>(c);
  return static_cast<size_t>(n);
}

// Applies a per-code-point mapping, writing each invalid byte as U+FFFD so
// that the result is always valid UTF-8.
template <typename Map>
std::string mapEach(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = Next(text, pos);
    map(out, cp);
  }
  return out;
}

// Unicode's simple upper-case mapping. utf8proc maps ß (U+00DF) to ẞ
// (U+1E9E), which the Unicode character data does not: ß has no simple upper
// case and stays as it is.
char32_t simpleUpper(char32_t cp) {
  if (cp == 0xDF) return cp;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

}  // namespace

bool Valid(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    size_t n = decode(text, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string Repair(std::string_view text) {
  if (Valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  bool in_invalid_run = false;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    size_t n = decode(text, pos, cp);
    if (n == 0) {
      if (!in_invalid_run) Append(out, kReplacement);
      in_invalid_run = true;
      ++pos;
      continue;
    }
    in_invalid_run = false;
    out.append(text.substr(pos, n));
    pos += n;
  }
  return out;
}

char32_t Next(std::string_view text, size_t& pos) {
  char32_t cp;
  size_t n = decode(text, pos, cp);
  if (n == 0) {
    ++pos;
    return kReplacement;
  }
  pos += n;
  return cp;
}

void Append(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(cp))) cp = kReplacement;
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

size_t Count(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    Next(text, pos);
    ++count;
  }
  return count;
}

std::string_view Prefix(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) Next(text, pos);
  return text.substr(0, pos);
}

std::string UpperFirst(std::string_view text) {
  if (text.empty()) return std::string();
  char32_t cp;
  size_t n = decode(text, 0, cp);
  // An invalid first byte has no upper case; the text stays as it is.
  if (n == 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  Append(out, simpleUpper(cp));
  out.append(text.substr(n));
  return out;
}

std::string Lower(std::string_view text) {
  return mapEach(text, [](std::string& out, char32_t cp) {
    Append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  });
}

std::string Fold(std::string_view text) {
  return mapEach(text, [](std::string& out, char32_t cp) {
    // The longest full case folding is three code points; the buffer leaves
    // room to spare. A failure cannot happen for a valid code point, but if it
    // did the code point is kept unchanged.
    utf8proc_int32_t buf[8];
    int boundclass = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buf, 8,
                                                 UTF8PROC_CASEFOLD, &boundclass);
    if (n <= 0 || n > 8) {
      Append(out, cp);
      return;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) Append(out, static_cast<char32_t>(buf[i]));
  });
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return Fold(a) == Fold(b);
}

bool IsSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  if (cp == 0x85) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    if (!IsSpace(Next(text, pos))) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace tw::utf8
