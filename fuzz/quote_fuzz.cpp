// Feeds arbitrary bytes to Quote and checks that the result is valid UTF-8
// in double quotes, holds no raw control character and no non-printable
// code point, and reads back to exactly the input.
#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // Quote writes lower-case hex digits only.
}

uint32_t readHex(std::string_view q, size_t& pos, int digits) {
  check(pos + digits <= q.size());
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int h = hexValue(q[pos++]);
    check(h >= 0);
    v = v * 16 + static_cast<uint32_t>(h);
  }
  return v;
}

// Undoes Quote, refusing anything that Quote never writes.
std::string unquote(std::string_view q) {
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  q = q.substr(1, q.size() - 2);
  std::string out;
  size_t pos = 0;
  while (pos < q.size()) {
    char c = q[pos++];
    check(c != '"');
    if (c != '\\') {
      out += c;
      continue;
    }
    check(pos < q.size());
    char e = q[pos++];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
        out += static_cast<char>(readHex(q, pos, 2));
        break;
      case 'u':
        tw::utf8::Append(out, readHex(q, pos, 4));
        break;
      case 'U':
        tw::utf8::Append(out, readHex(q, pos, 8));
        break;
      default:
        check(false);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string q = tw::Quote(text);
  check(tw::utf8::Valid(q));
  size_t pos = 0;
  while (pos < q.size()) {
    char32_t cp = tw::utf8::Next(q, pos);
    check(cp >= 0x20 && cp != 0x7f);
    if (cp >= 0x80) {
      auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
      check(cat != UTF8PROC_CATEGORY_CN && cat < UTF8PROC_CATEGORY_ZS);
    }
  }
  check(unquote(q) == text);
  return 0;
}
