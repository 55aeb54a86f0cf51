/*
 * Fills a string from RAND_bytes, refusing sizes above INT_MAX before allocating because that call
 * takes an int length.
 */
#include "base/random_bytes.h"

#include <climits>

#include <openssl/rand.h>

namespace tw {

Result<std::string> RandomBytes(size_t n) {
  if (n > INT_MAX) return Error("the random source failed");
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Error("the random source failed");
  }
  return out;
}

}  // namespace tw
