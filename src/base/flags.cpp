/*
 * Matches command-line words against options defined beforehand and stores the results where the
 * caller already holds pointers. Each definition adds a record that points to its value in a
 * deque; Parse finds the record by name and writes the converted text through it. The integer and
 * boolean readers only report failure, and Parse turns that into a complaint, the option list and
 * status 2. Options must be defined before Parse runs, and values set ahead of a bad option stay
 * set.
 */
#include "base/flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "base/ascii.h"
#include "base/quote.h"

namespace tw {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Go's rule for digit separators in base-0 numbers: each underscore stands
// between digits, or between the base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' || AsciiLower(s[1]) == 'x')) {
    // The prefix counts as a digit, so "0x_1f" passes. A plain leading 0 is left for the loop,
    // which sees a digit, so "0_7" passes too.
    i = 2;
    saw = '0';
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // In "1__0" the second underscore finds saw at '_' and fails; an underscore at the very end
      // is caught by the final return.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Reads `text` as Go's strconv.ParseInt(text, 0, 64) does. Returns the reason
// on failure: "parse error" or "value out of range".
std::string_view parseInt(std::string_view text, int64_t& out) {
  std::string_view s = text;
  if (s.empty()) return kParseError;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kParseError;
  unsigned base = 10;
  // A prefix counts only with something after it. A bare "0x" falls to the octal branch, where x
  // has the digit value 33 and is refused; a bare "0" leaves nothing to loop over and gives 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && AsciiLower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits in 64 bits; for base 10 it is
  // 1844674407370955162.
  const uint64_t cutoff = kMax / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') {
      d = static_cast<unsigned>(AsciiLower(c) - 'a' + 10);
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    if (n >= cutoff) return kRangeError;
    n *= base;
    uint64_t n1 = n + d;
    // The addition can wrap even when the product fits: 18446744073709551610 + 6 comes out as 0,
    // which is less than n.
    if (n1 < n) return kRangeError;
    n = n1;
  }
  // Checks the whole text, because s has lost the prefix that an underscore may follow.
  if (underscores && !underscoreOK(text)) return kParseError;
  // The magnitude 2^63 is too large for a positive int64 but is exactly the lowest negative one,
  // hence >= in one test and > in the other.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!neg && n >= kLimit) return kRangeError;
  if (neg && n > kLimit) return kRangeError;
  // Negates while still unsigned, since 2^63 has no positive int64 to negate: 0 - 2^63 is 2^63
  // again, and the cast makes it the minimum.
  out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return {};
}

// Go's strconv.ParseBool.
bool parseBool(std::string_view s, bool& out) {
  // Only these spellings match, so "tRUE" and "yes" are refused, and a refusal leaves out as it
  // was.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return out = false, true;
  }
  return false;
}

}  // namespace

FlagSet::Flag& FlagSet::define(const std::string& name, Kind kind, const std::string& help) {
  if (find(name) != nullptr) {
    std::fprintf(stderr, "%s flag redefined: %s\n", name_.c_str(), name.c_str());
    std::abort();
  }
  // This reference holds only until the next definition, which may move the vector's elements. The
  // callers fill in the record at once and hand out pointers into the deques, not into the record.
  Flag& f = flags_.emplace_back();
  f.name = name;
  f.kind = kind;
  f.help = help;
  return f;
}

FlagSet::Flag* FlagSet::find(const std::string& name) {
  auto it =
      std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
  return it == flags_.end() ? nullptr : &*it;
}

std::string* FlagSet::String(const std::string& name, const std::string& def,
                             const std::string& help) {
  Flag& f = define(name, Kind::kString, help);
  f.str = &strings_.emplace_back(def);
  // An empty def_text tells PrintDefaults to show no default, so zero values leave it unset.
  if (!def.empty()) f.def_text = Quote(def);
  return f.str;
}

std::string* FlagSet::Password(const std::string& name, const std::string& def,
                               const std::string& help) {
  Flag& f = define(name, Kind::kPassword, help);
  f.str = &strings_.emplace_back(def);
  return f.str;  // def_text stays empty: the list never shows a password
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& help) {
  Flag& f = define(name, Kind::kBool, help);
  f.boolean = &bools_.emplace_back(def);
  if (def) f.def_text = "true";
  return f.boolean;
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, const std::string& help) {
  Flag& f = define(name, Kind::kInt, help);
  f.integer = &ints_.emplace_back(def);
  if (def != 0) f.def_text = std::to_string(def);
  return f.integer;
}

int FlagSet::fail(std::ostream& err, const std::string& complaint) const {
  err << complaint << '\n';
  PrintDefaults(err);
  return 2;
}

std::optional<int> FlagSet::Parse(std::span<const std::string> args, std::ostream& err) {
  args_.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i];
    // An empty word ends the options too. The index stays on the word that stopped the loop, so
    // that word becomes the first of args_.
    if (word.size() < 2 || word[0] != '-') break;
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(err, "bad flag syntax: " + word);
    }
    ++i;
    bool has_value = false;
    std::string value;
    // Splits at the first '=', so "-a=b=c" gives the name "a" and the value "b=c".
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name.resize(eq);
    }

    Flag* f = find(name);
    if (f == nullptr) {
      if (name == "help" || name == "h") {
        PrintDefaults(err);
        return 0;
      }
      return fail(err, "flag provided but not defined: -" + name);
    }
    // Handled before a following word can be taken as the value: in "-v false" the option becomes
    // true, and "false" ends the options.
    if (f->kind == Kind::kBool) {
      if (!has_value) {
        *f->boolean = true;
      } else if (!parseBool(value, *f->boolean)) {
        return fail(err, "invalid boolean value " + Quote(value) + " for -" + name + ": " +
                             std::string(kParseError));
      }
      continue;
    }
    // The next word is taken whatever it looks like, so "-name -x" stores "-x". "-name=" already
    // has a value, the empty one.
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return fail(err, "flag needs an argument: -" + name);
    if (f->kind == Kind::kInt) {
      int64_t n = 0;
      if (auto why = parseInt(value, n); !why.empty()) {
        return fail(
            err, "invalid value " + Quote(value) + " for flag -" + name + ": " + std::string(why));
      }
      *f->integer = n;
    } else {
      *f->str = value;
    }
  }
  // Reached only on success; after a complaint or the help list args_ stays empty, as cleared at
  // the top.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return std::nullopt;
}

void FlagSet::PrintDefaults(std::ostream& out) const {
  if (name_.empty()) {
    out << "Usage:\n";
  } else {
    out << "Usage of " << name_ << ":\n";
  }
  std::vector<const Flag*> sorted;
  // Sorts pointers, so flags_ keeps the order of definition.
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    switch (f->kind) {
      case Kind::kString:
      case Kind::kPassword:
        line += " string";
        break;
      case Kind::kInt:
        line += " int";
        break;
      case Kind::kBool:
        break;
    }
    // The help goes on the next line, after four spaces and a tab, which lines
    // up with both 4- and 8-column tab stops; so do its own later lines.
    line += "\n    \t";
    for (char c : f->help) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (!f->def_text.empty()) line += " (default " + f->def_text + ")";
    out << line << '\n';
  }
}

}  // namespace tw
