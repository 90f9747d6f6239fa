#include "webshell/async_runtime.hpp"

#include <algorithm>
#include <thread>

namespace vantorix::platform {

asio::thread_pool& async_runtime() {
  // Never destroyed: its destructor joins the threads, and a task may be waiting for
  // something that ends only with this process (a child's reports), so a process ending
  // through exit() would wait forever. Left alone, the threads end with the process.
  static asio::thread_pool* pool =
      new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency() + 2));
  return *pool;
}

}  // namespace vantorix::platform
