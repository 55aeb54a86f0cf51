#include "base/json_record.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parser.hpp>

#include "base/utf8.h"

namespace tw::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

// A double as Go's encoding/json writes it: the shortest digits that read
// back exactly, in plain decimal for magnitudes from 1e-6 up to 1e21 and with
// an exponent of at least one digit ("1e-7", "1e+21") outside that range.
void appendDouble(std::string& out, double d) {
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision to_chars gives the shortest digits that read back exactly, at most 24
  // characters for a double, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // "-1.25e+02"
  double a = std::fabs(d);
  // Zero is kept out of this branch, where it would be written "0e+00"; the decimal path below
  // gives "0", or "-0" for negative zero.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // to_chars writes at least two exponent digits ("1e-07"); Go drops the
    // leading zero of a negative two-digit exponent.
    size_t n = sci.size();
    // For "1e-07" this copies "1e-" and then the 7. In "1e-100" the fourth character from the end
    // is '-', not 'e', so three-digit exponents stay whole.
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out.push_back(sci[n - 1]);
    } else {
      out.append(sci);
    }
    return;
  }
  // Plain decimal from the same shortest digits. Fixed-format to_chars would
  // print every digit of the exact binary value instead
  // (123456789012345683968 where Go writes 123456789012345680000).
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but not a plus sign, so a '+' has to be skipped first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  if (exp < 0) {
    out += "0.";
    // For 1.25e-05 the digits are "125" and exp is -5, so four zeros go in front: 0.0000125.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // The integer part has exp + 1 digits. 1.5e+03 has digits "15" and int_len 4, so two zeros fill
  // it up to 1500; 1.25e+01 has "125" and int_len 2, which gives 12.5.
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out.push_back('.');
    out.append(digits, int_len);
  }
}

// Serves both int64 and uint64, whose longest texts are 20 characters, so 24 bytes are enough.
void appendInt(std::string& out, auto i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // Start of the bytes not yet copied.
  size_t i = 0;
  auto flush = [&](size_t end) { out.append(s.substr(start, end - start)); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    size_t next = i;
    char32_t cp = utf8::Next(s, next);
    if (cp == utf8::kReplacement && next - i == 1) {
      flush(i);
      out += "\\ufffd";
      start = next;
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON, but line terminators to JavaScript.
      flush(i);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = next;
    }
    i = next;
  }
  flush(i);
  out.push_back('"');
}

void newline(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

void appendValue(std::string& out, const boost::json::value& v, int indent, int depth) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64:
      appendInt(out, v.get_int64());
      return;
    case boost::json::kind::uint64:
      appendInt(out, v.get_uint64());
      return;
    case boost::json::kind::double_:
      appendDouble(out, v.get_double());
      return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      appendQuoted(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array: {
      const auto& arr = v.get_array();
      out.push_back('[');
      bool first = true;
      for (const auto& e : arr) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline(out, indent, depth + 1);
        appendValue(out, e, indent, depth + 1);
      }
      if (indent > 0 && !arr.empty()) newline(out, indent, depth);
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      out.push_back('{');
      bool first = true;
      for (const auto& kv : obj) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline(out, indent, depth + 1);
        appendQuoted(out, std::string_view(kv.key().data(), kv.key().size()));
        out.push_back(':');
        if (indent > 0) out.push_back(' ');
        appendValue(out, kv.value(), indent, depth + 1);
      }
      if (indent > 0 && !obj.empty()) newline(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

// Each byte that is not part of valid UTF-8 becomes U+FFFD, as Go's decoder
// reads strings.
std::string repairText(std::string_view s) {
  std::string out;
  // A bad byte grows from one byte to three, so the spare eight make room for four of them before
  // the string has to grow.
  out.reserve(s.size() + 8);
  size_t pos = 0;
  while (pos < s.size()) utf8::Append(out, utf8::Next(s, pos));
  return out;
}

// Builds a new tree instead of changing v; strings that are already valid are copied as they are.
boost::json::value repairValue(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      std::string_view text(s.data(), s.size());
      if (utf8::Valid(text)) return v;
      std::string fixed = repairText(text);
      return boost::json::string(fixed.data(), fixed.size());
    }
    case boost::json::kind::array: {
      boost::json::array arr;
      arr.reserve(v.get_array().size());
      for (const auto& e : v.get_array()) arr.push_back(repairValue(e));
      return arr;
    }
    case boost::json::kind::object: {
      // Repairing keys can make two keys equal; the later one wins, as it
      // would for repeated keys in the text.
      boost::json::object obj;
      obj.reserve(v.get_object().size());
      for (const auto& kv : v.get_object()) {
        std::string_view key(kv.key().data(), kv.key().size());
        std::string fixed = utf8::Valid(key) ? std::string(key) : repairText(key);
        // For example, the one-byte keys \xe8 and \xe9 both turn into U+FFFD, and a plain insert
        // would keep the value of the first.
        obj.insert_or_assign(fixed, repairValue(kv.value()));
      }
      return obj;
    }
    default:
      // Null, booleans and numbers hold no text to repair.
      return v;
  }
}

// "line 2, column 7" for a byte offset into the text, both counted from 1.
std::string position(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {}, column {}", line, offset - line_start + 1);
}

// The number as it reads in messages; Boost.JSON keeps no literal text.
std::string numberText(const boost::json::value& v) {
  std::string out;
  // appendValue would write "null" here, which is misleading in a message about a number. The
  // callers see the empty text and leave out the space before it as well.
  if (v.is_double() && !std::isfinite(v.get_double())) return out;
  appendValue(out, v, 0, 0);
  return out;
}

std::string intoText(const detail::Path* path) {
  if (path == nullptr) return "value";
  return fmt::format("field \"{}\"", detail::PathText(path));
}

}  // namespace

namespace detail {

std::string PathText(const Path* path) {
  // Collect the chain from the top down.
  std::vector<const Path*> chain;
  // The links lead only upwards, so the walk meets the innermost field first and the loop below
  // reads the chain backwards.
  for (const Path* p = path; p != nullptr; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Path* p = *it;
    // An index follows its parent without a dot: the key "servers", the index 2 and the key "name"
    // give "servers[2].name".
    if (p->is_index) {
      out += fmt::format("[{}]", p->index);
    } else {
      if (!out.empty()) out.push_back('.');
      out.append(p->key);
    }
  }
  return out;
}

Status TypeError(const boost::json::value& got, std::string_view expected, const Path* path) {
  return Errorf("json: cannot unmarshal {} into {} of type {}", KindName(got), intoText(path),
                expected);
}

Status NotIntegerError(const boost::json::value& got, const Path* path) {
  std::string num = numberText(got);
  return Errorf("json: cannot unmarshal number{}{} into {} of type integer", num.empty() ? "" : " ",
                num, intoText(path));
}

Status RangeError(const boost::json::value& got, const Path* path) {
  std::string num = numberText(got);
  return Errorf("json: number{}{} is out of range for {}", num.empty() ? "" : " ", num,
                intoText(path));
}

Status FieldError(const Path* path, const Status& inner) {
  // A good status passes through unchanged, so a caller may hand over any result without testing
  // it first.
  if (inner.ok()) return inner;
  if (path == nullptr) return Wrap("json", inner);
  return Wrap(fmt::format("json: field \"{}\"", PathText(path)), inner);
}

bool KeyEqualFold(std::string_view a, std::string_view b) { return utf8::EqualFold(a, b); }

}  // namespace detail

std::string Write(const boost::json::value& v, Indent indent) {
  std::string out;
  // The value of the Indent constant is itself the number of spaces per level, which newline
  // multiplies by the depth.
  appendValue(out, v, static_cast<int>(indent), 0);
  return out;
}

boost::json::parse_options ParseOptions(bool allow_invalid_utf8) {
  boost::json::parse_options opts;
  opts.max_depth = kMaxDepth;
  opts.allow_invalid_utf8 = allow_invalid_utf8;
  return opts;
}

Result<boost::json::value> Parse(std::string_view text) {
  // Go reads invalid UTF-8 in strings as U+FFFD rather than refusing the
  // document; a configuration file saved in another encoding still loads.
  boost::json::parser parser(boost::json::storage_ptr(), ParseOptions(true));
  boost::system::error_code ec;
  // write expects one complete document, so text that is cut short or followed by more than white
  // space is an error; used is how far the parser got.
  size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) return Errorf("json: {} at {}", ec.message(), position(text, used));
  // release needs a completely parsed value, so it must come after the error check.
  boost::json::value v = parser.release();
  // One scan of the text spares valid documents the rebuilding of the whole tree.
  if (!utf8::Valid(text)) return repairValue(v);
  return v;
}

}  // namespace tw::json
