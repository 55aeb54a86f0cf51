#include "base/platform/command_words.h"

namespace tw::platform {

namespace {

bool safeBare(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("+-./_:=@,").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

Result<std::string> JoinCommandWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (word.find('\0') != std::string::npos) return Error("command word holds a NUL byte");
    if (!line.empty()) line += ' ';
    if (safeBare(word)) {
      line += word;
      continue;
    }
    line += '\'';
    for (char c : word) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

std::string ProgramFileName(std::string_view name) { return std::string(name); }

}  // namespace tw::platform
