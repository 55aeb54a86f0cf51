#include "base/platform/command_words.h"

#include "base/quote.h"

namespace tw::platform {

Result<std::string> JoinCommandWords(const std::vector<std::string>& words) {
  std::string line = "\"";
  for (const std::string& word : words) {
    if (word.find('\0') != std::string::npos) return Error("command word holds a NUL byte");
    if (word.find_first_of("\"%\r\n") != std::string::npos) {
      return Errorf("command word {} holds a double quote, a percent sign or a line break",
                    Quote(word));
    }
    if (line.size() > 1) line += ' ';
    line += '"';
    line += word;
    // A backslash before the closing quote would escape it for the C runtime.
    const size_t last = word.find_last_not_of('\\');
    line.append(last == std::string::npos ? word.size() : word.size() - last - 1, '\\');
    line += '"';
  }
  line += '"';
  return line;
}

std::string ProgramFileName(std::string_view name) { return std::string(name) + ".exe"; }

}  // namespace tw::platform
