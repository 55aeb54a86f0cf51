#include "ark/keyvalues.h"

#include <utility>

#include "base/ascii.h"
#include "base/quote.h"

namespace tw::ark {

namespace {

// Keys shown in errors are cut to this many bytes: the text is outside input.
constexpr size_t kMaxKeyShown = 64;

std::string shownKey(std::string_view key) { return Quote(key.substr(0, kMaxKeyShown)); }

// A recursive-descent reader over one text. Each section's reading goes one
// call deeper, bounded by kMaxKeyValuesDepth.
class Reader {
 public:
  Reader(std::string_view text, int first_line) : text_(text), line_(first_line) {}

  // Every key and section up to the end of the text, into `root`.
  Status ReadAll(KeyValue& root) {
    for (;;) {
      skipBlanks();
      if (atEnd()) return Status();
      if (peek() == '}') return errorAt(line_, "unexpected \"}\"");
      KeyValue kv;
      if (Status st = readPair(1, kv); !st.ok()) return st;
      root.children.push_back(std::move(kv));
    }
  }

  // The first key and its value or section.
  Status ReadOne(KeyValue& out) {
    skipBlanks();
    if (atEnd()) return errorAt(line_, "no key");
    if (peek() == '}') return errorAt(line_, "unexpected \"}\"");
    return readPair(1, out);
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  static Status errorAt(int line, std::string_view what) {
    return Errorf("line {}: {}", line, what);
  }

  // Skips white space and `//` comments, counting lines.
  void skipBlanks() {
    while (!atEnd()) {
      char c = peek();
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (!atEnd() && peek() != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  // One key or value, quoted or bare; the caller has skipped the blanks and
  // seen neither a brace nor the end.
  Status readText(std::string& out) {
    if (peek() == '"') return readQuoted(out);
    size_t start = pos_;
    while (!atEnd()) {
      char c = peek();
      if (c == '"' || c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
          c == '\f' || c == '\v') {
        break;
      }
      ++pos_;
    }
    out.assign(text_.substr(start, pos_ - start));
    return Status();
  }

  Status readQuoted(std::string& out) {
    const int start_line = line_;
    ++pos_;  // the opening quote
    while (!atEnd()) {
      char c = text_[pos_++];
      if (c == '"') return Status();
      if (c == '\n') ++line_;
      if (c != '\\' || atEnd()) {
        out.push_back(c);
        continue;
      }
      char next = text_[pos_];
      switch (next) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          // Any other backslash is kept as written, as in a Windows path.
          out.push_back('\\');
          continue;
      }
      ++pos_;
    }
    return errorAt(start_line, "unterminated quoted text");
  }

  // A key and what follows it: a value, or a section at `depth`.
  Status readPair(int depth, KeyValue& out) {
    if (peek() == '{') return errorAt(line_, "\"{\" without a key");
    const int key_line = line_;
    if (Status st = readText(out.key); !st.ok()) return st;
    skipBlanks();
    if (atEnd() || peek() == '}') {
      return errorAt(key_line, fmt::format("key {} has no value", shownKey(out.key)));
    }
    if (peek() != '{') return readText(out.value);
    if (depth > kMaxKeyValuesDepth) {
      return errorAt(key_line, fmt::format("sections nested deeper than {}", kMaxKeyValuesDepth));
    }
    ++pos_;  // the opening brace
    out.section = true;
    for (;;) {
      skipBlanks();
      if (atEnd()) {
        return errorAt(key_line, fmt::format("section {} is not closed", shownKey(out.key)));
      }
      if (peek() == '}') {
        ++pos_;
        return Status();
      }
      KeyValue child;
      if (Status st = readPair(depth + 1, child); !st.ok()) return st;
      out.children.push_back(std::move(child));
    }
  }

  const std::string_view text_;
  size_t pos_ = 0;
  int line_;
};

Status checkSize(std::string_view text) {
  if (text.size() > kMaxKeyValuesBytes) {
    return Errorf("text larger than {} bytes", kMaxKeyValuesBytes);
  }
  return Status();
}

}  // namespace

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

const KeyValue* KeyValue::Find(std::string_view name) const {
  for (const KeyValue& child : children) {
    if (SameKey(child.key, name)) return &child;
  }
  return nullptr;
}

const KeyValue* KeyValue::FindPath(std::initializer_list<std::string_view> path) const {
  const KeyValue* at = this;
  for (std::string_view step : path) {
    at = at->Find(step);
    if (at == nullptr) return nullptr;
  }
  return at;
}

const std::string* KeyValue::ValueAt(std::initializer_list<std::string_view> path) const {
  const KeyValue* at = FindPath(path);
  return at != nullptr && !at->section ? &at->value : nullptr;
}

Result<KeyValue> ParseKeyValues(std::string_view text) {
  if (Status st = checkSize(text); !st.ok()) return st;
  KeyValue root;
  root.section = true;
  if (Status st = Reader(text, 1).ReadAll(root); !st.ok()) return st;
  return root;
}

Result<KeyValue> ParseLeadingKeyValue(std::string_view text, int first_line) {
  if (Status st = checkSize(text); !st.ok()) return st;
  KeyValue kv;
  if (Status st = Reader(text, first_line).ReadOne(kv); !st.ok()) return st;
  return kv;
}

}  // namespace tw::ark
