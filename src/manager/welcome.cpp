/*
 * Builds the text in one pass over the template, trying each placeholder wherever a brace opens.
 */
#include "manager/welcome.h"

#include <string>

namespace tw::manager {

std::string FillWelcome(std::string_view tmpl, std::string_view name, std::string_view server,
                        int players) {
  // Kept in a named string because `fills` holds only a view of it.
  const std::string count = std::to_string(players);
  const struct {
    std::string_view placeholder;
    std::string_view value;
  } fills[] = {{"{name}", name}, {"{server}", server}, {"{players}", count}};

  std::string out;
  out.reserve(tmpl.size() + name.size() + server.size());
  size_t i = 0;
  while (i < tmpl.size()) {
    bool filled = false;
    if (tmpl[i] == '{') {
      for (const auto& f : fills) {
        if (tmpl.substr(i).starts_with(f.placeholder)) {
          out += f.value;
          i += f.placeholder.size();
          filled = true;
          break;
        }
      }
    }
    // An unmatched brace is copied like any other byte, so "{x}" takes three passes.
    if (!filled) out += tmpl[i++];
  }
  return out;
}

}  // namespace tw::manager
