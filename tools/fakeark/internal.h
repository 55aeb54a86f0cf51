#pragma once

// What fleet.cpp needs from server.cpp: making a server on a shared runtime.
// Internal to tools/fakeark.

#include <memory>

#include "fakeark/fakeark.h"

namespace tw::fakeark {

// Binds the options' ports and starts serving on `runtime`, which must
// outlive the Server returned (the Fleet keeps both).
Result<std::unique_ptr<Server>> StartOn(Runtime& runtime, Options options);

}  // namespace tw::fakeark
