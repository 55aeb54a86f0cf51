#include "base/errno_text.h"

#include <string.h>

namespace tw {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be `buf`.
  return LowerFirst(strerror_r(err, buf, sizeof buf));
}

}  // namespace tw
