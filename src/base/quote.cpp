#include "base/quote.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace tw {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Printable as Go defines it: letters, marks, numbers, punctuation, symbols
// and the ASCII space. Other spaces, controls, format characters,
// surrogates, private-use and unassigned code points are not.
bool isPrint(char32_t cp) {
  if (cp == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kLowerHex[(value >> shift) & 0xF];
  }
}

void appendEscaped(std::string& out, char32_t cp) {
  if (cp == U'"' || cp == U'\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (isPrint(cp)) {
    utf8::Append(out, cp);
    return;
  }
  switch (cp) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (cp < U' ' || cp == 0x7F) {
    out += "\\x";
    appendHex(out, cp, 2);
  } else if (cp < 0x10000) {
    out += "\\u";
    appendHex(out, cp, 4);
  } else {
    out += "\\U";
    appendHex(out, cp, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = utf8::Next(text, pos);
    // A lone byte read as U+FFFD is a byte that is not UTF-8; an encoded
    // U+FFFD takes three bytes and is printed as the character it is.
    if (cp == utf8::kReplacement && pos - start == 1) {
      auto byte = static_cast<unsigned char>(text[start]);
      out += "\\x";
      appendHex(out, byte, 2);
      continue;
    }
    appendEscaped(out, cp);
  }
  out += '"';
  return out;
}

}  // namespace tw
