#include "fakeark/runtime.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

namespace tw::fakeark {

Runtime::Runtime(int threads) : work_(boost::asio::make_work_guard(io_)) {
  threads = std::max(threads, 1);
  threads_.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // A handler that throws must not take the whole simulator down; run
      // again until the context is stopped.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          fmt::print(stderr, "fakeark: {}\n", e.what());
        } catch (...) {
          fmt::print(stderr, "fakeark: unknown exception in an I/O handler\n");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

bool Runtime::InIoThread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [&](const std::jthread& t) { return t.get_id() == self; });
}

}  // namespace tw::fakeark
