#pragma once

// Random bytes from OpenSSL's generator, for everything Tidewatch makes
// secret or unguessable: password salts, API tokens, session ids, job ids
// and the ban list key.
//
// Thread-safe: call from any thread.

#include <cstddef>
#include <string>

#include "base/status.h"

namespace tw {

// `n` bytes from the generator, or the error "the random source failed".
Result<std::string> RandomBytes(size_t n);

}  // namespace tw
