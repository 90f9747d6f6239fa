#include "platform/async_runtime.hpp"

#include <algorithm>
#include <thread>

namespace vantorix::platform {

asio::thread_pool& async_runtime() {
  // Watches block on their companion's reports, so a few threads more than cores.
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency() + 2));
  return pool;
}

}  // namespace vantorix::platform
