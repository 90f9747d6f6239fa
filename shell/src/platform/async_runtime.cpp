#include "platform/async_runtime.hpp"

#include <algorithm>
#include <thread>

namespace vantorix::platform {

asio::thread_pool& async_runtime() {
  // Watches block on their companion's reports, so a few threads more than cores.
  // Never destroyed: the pool's destructor joins its threads, and a watch waits for a
  // companion that only dies with this process, so a process ending through exit() would
  // wait forever. Left alone, its threads end with the process.
  static asio::thread_pool* pool =
      new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency() + 2));
  return *pool;
}

}  // namespace vantorix::platform
