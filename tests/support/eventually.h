#pragma once

// Waiting in tests for something another thread or process brings about:
// Eventually asks a predicate again and again, with a short sleep between,
// until it holds or a deadline passes. It prints nothing; the caller asserts
// on its answer, so that the failure names what was awaited.
//
// Any thread may call it; the predicate runs on the calling thread only.

#include <algorithm>
#include <chrono>
#include <concepts>
#include <thread>
#include <utility>

namespace tw::testing {

// How long Eventually sleeps between two asks: short next to every bound a
// test sets, long enough not to starve the threads it waits for.
inline constexpr std::chrono::milliseconds kEventuallyPoll{5};

// Asks `holds` until it returns true or `deadline` passes. It is asked at
// least once, and once more when the deadline is reached, so a condition that
// comes just in time still counts. Returns whether it held.
template <std::predicate P>
[[nodiscard]] bool Eventually(P&& holds, std::chrono::steady_clock::time_point deadline) {
  using Steady = std::chrono::steady_clock;
  for (;;) {
    if (holds()) return true;
    const Steady::time_point now = Steady::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Steady::duration>(deadline - now, kEventuallyPoll));
  }
}

// The same, with the deadline `within` from now.
template <std::predicate P>
[[nodiscard]] bool Eventually(P&& holds, std::chrono::steady_clock::duration within) {
  return Eventually(std::forward<P>(holds), std::chrono::steady_clock::now() + within);
}

}  // namespace tw::testing
