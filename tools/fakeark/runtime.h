#pragma once

// The I/O engine shared by simulated servers: one io_context run by a few
// threads. Internal to tools/fakeark (it brings in Asio).
//
// Owned through shared_ptr by a lone Server or by a Fleet; every server of it
// holds it too. The destructor stops the threads and joins them; callers
// close their sockets first.

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tw::fakeark {

class Runtime {
 public:
  explicit Runtime(int threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& IoContext() { return io_; }
  // True on one of this runtime's I/O threads.
  bool InIoThread() const;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::jthread> threads_;  // Constant after construction.
};

}  // namespace tw::fakeark
