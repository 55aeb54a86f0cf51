#pragma once

// Links one stop to another: while a StopLink lives, a stop raised on its
// token is raised on `target` too. The watch loops and the manager use it to
// take a stop from the token they were started with into a stop source of
// their own, which their own Stop raises as well.

#include <stop_token>

namespace tw {

// Raises `target`'s stop; the callback of a StopLink.
struct ForwardStop {
  std::stop_source* target;
  void operator()() const { target->request_stop(); }
};

using StopLink = std::stop_callback<ForwardStop>;

}  // namespace tw
