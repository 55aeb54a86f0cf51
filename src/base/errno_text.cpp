#include "base/errno_text.h"

// ErrnoText is the platform layer's: base/platform/*/errno_text.cpp.

namespace tw {

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tw
